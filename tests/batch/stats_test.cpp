// Statistics of the timed runs: the median's interval, spread, outliers, the
// rank test and the verdict of a comparison, against values worked out
// independently (integer binomial sums, enumeration, hand arithmetic).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>

#include "stats.h"

namespace batch {
namespace {

// n samples around `median`, spread uniformly +-spread of it; mt19937's
// output is fixed by the standard, so these are the same everywhere.
std::vector<double> Noisy(size_t n, double median, double spread, uint32_t seed) {
  std::mt19937 engine(seed);
  std::vector<double> samples(n);
  for (double& v : samples) v = median * (1 + spread * (2.0 * engine() / 4294967295.0 - 1));
  return samples;
}

std::vector<double> Scaled(std::vector<double> samples, double factor) {
  for (double& v : samples) v *= factor;
  return samples;
}

TEST(Stats, MedianIntervalRanksAreTheBinomialOnes) {
  // Literal rows from published tables.
  struct Row {
    size_t n, low, high;
    double level;
  } rows[] = {{5, 1, 5, 0.9375}, {6, 1, 6, 0.96875}, {10, 2, 9, 0.978515625}, {20, 6, 15, 0.958610534667969}};
  for (const Row& row : rows) {
    std::vector<double> samples;
    for (size_t i = row.n; i >= 1; --i) samples.push_back(static_cast<double>(i));  // ranks as values, reversed
    const auto e = Describe(samples);
    ASSERT_TRUE(e);
    EXPECT_EQ(e->ci_low, row.low) << "n=" << row.n;
    EXPECT_EQ(e->ci_high, row.high) << "n=" << row.n;
    EXPECT_NEAR(e->ci_level, row.level, 1e-12) << "n=" << row.n;
  }

  // Every n up to 100 against exact integer sums: the largest k with
  // 2 * sum(C(n, i), i < k) <= 5% of 2^n.
  for (size_t n = 1; n <= 100; ++n) {
    const unsigned __int128 all = static_cast<unsigned __int128>(1) << n;
    unsigned __int128 binomial = 1, tail = 0;  // C(n, i), sum of C(n, j) for j < i
    size_t k = 0;
    unsigned __int128 tail_at_k = 0;
    for (size_t i = 0; i < n; ++i) {
      tail += binomial;
      if (tail * 40 > all) break;
      k = i + 1;
      tail_at_k = tail;
      binomial = binomial * (n - i) / (i + 1);
    }
    const double expected_level = k ? 1 - 2 * static_cast<double>(tail_at_k) / static_cast<double>(all)
                                     : 1 - 2.0 / static_cast<double>(all);  // min..max
    if (k == 0) k = 1;

    std::vector<double> samples;
    for (size_t i = 0; i < n; ++i) samples.push_back(static_cast<double>((i + n / 2) % n + 1));  // 1..n, rotated
    const auto e = Describe(samples);
    ASSERT_TRUE(e);
    EXPECT_EQ(e->ci_low, static_cast<double>(k)) << "n=" << n;
    EXPECT_EQ(e->ci_high, static_cast<double>(n + 1 - k)) << "n=" << n;
    EXPECT_NEAR(e->ci_level, expected_level, 1e-12) << "n=" << n;
    if (n >= 6) {
      EXPECT_GE(e->ci_level, 0.95) << "n=" << n;
    }
  }

  // Large n, 2^-n below the smallest double at 2000: the rank is close to
  // n/2 - 1.96 sqrt(n)/2 and the coverage just above 95%.
  for (size_t n : {1000u, 2000u}) {
    std::vector<double> samples;
    for (size_t i = 1; i <= n; ++i) samples.push_back(static_cast<double>(i));
    const auto e = Describe(samples);
    ASSERT_TRUE(e);
    const double approx = n / 2.0 - 1.96 * std::sqrt(static_cast<double>(n)) / 2;
    EXPECT_NEAR(e->ci_low, approx, 1.5) << "n=" << n;
    EXPECT_EQ(e->ci_high, n + 1 - e->ci_low) << "n=" << n;
    EXPECT_GE(e->ci_level, 0.95) << "n=" << n;
    EXPECT_LT(e->ci_level, 0.96) << "n=" << n;
  }
}

TEST(Stats, DescribeGivesMomentsAndNothingForNoOrBrokenSamples) {
  struct Row {
    std::vector<double> samples;
    double median, mean, sd, min, max;
  } rows[] = {
      {{5}, 5, 5, 0, 5, 5},
      {{4, 1, 3, 2}, 2.5, 2.5, std::sqrt(5.0 / 3), 1, 4},
      {{2, 4, 4, 4, 5, 5, 7, 9}, 4.5, 5, std::sqrt(32.0 / 7), 2, 9},
      {{-1, 1}, 0, 0, std::sqrt(2.0), -1, 1},  // mean 0: cv is 0, not a division by zero
  };
  for (const Row& row : rows) {
    const auto e = Describe(row.samples);
    ASSERT_TRUE(e);
    EXPECT_EQ(e->n, row.samples.size());
    EXPECT_DOUBLE_EQ(e->median, row.median);
    EXPECT_DOUBLE_EQ(e->mean, row.mean);
    EXPECT_DOUBLE_EQ(e->sd, row.sd);
    EXPECT_DOUBLE_EQ(e->cv, row.mean ? row.sd / row.mean : 0);
    EXPECT_EQ(e->min, row.min);
    EXPECT_EQ(e->max, row.max);
  }
  const double nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();
  EXPECT_FALSE(Describe({}));
  EXPECT_FALSE(Describe({1, nan, 2}));
  EXPECT_FALSE(Describe({1, inf, 2}));
  EXPECT_FALSE(Describe({-inf}));
}

TEST(Stats, OutliersAreOutsideTukeysFencesInTheOrderGiven) {
  struct Row {
    std::vector<double> samples;
    std::vector<size_t> outliers;
  } rows[] = {
      {{10, 11, 12, 11, 10, 50}, {5}},          // Q1 10.25, Q3 11.75: fences 8, 14
      {{1, 10, 11, 12, 11, 10}, {0}},           // below
      {{100, 10, 11, 12, 11, 10, 1}, {0, 6}},   // both sides, indices as given
      {{1, 2, 3, 4, 5, 6, 7, 8, 9, 10}, {}},
      {{10, 10, 10, 10, 11}, {4}},              // no spread at all: any other value is out
      {{7}, {}},
      {{10, 11, 12, 11, 10, 14}, {}},           // on the fence is in
  };
  for (const Row& row : rows) {
    const auto e = Describe(row.samples);
    ASSERT_TRUE(e);
    EXPECT_EQ(e->outliers, row.outliers) << ::testing::PrintToString(row.samples);
  }
}

TEST(Stats, SpreadWarningWhenTheIntervalIsWideOrUnreached) {
  // n = 10: the interval runs from the 2nd to the 9th value, median 100.
  auto ten = [](double second, double ninth) {
    return std::vector<double>{120, ninth, 100, 100, 100, 100, 100, second, 100, 80};
  };
  struct Row {
    std::vector<double> samples;
    const char* warning;  // nullptr: none
  } rows[] = {
      {ten(95, 104.9), nullptr},   // 9.9% of the median
      {ten(95, 105.1), "10.1%"},  // just over 10%
      {Noisy(30, 2, 0.02, 1), nullptr},
      {Noisy(30, 2, 0.5, 1), "interval"},
      {{1, 1, 1, 1, 1}, "too few"},  // 5 runs reach only 93.75%
      {{2}, "(1 run)"},
      {{-3, -2, -2, -2, -1, -1}, "not a positive"},
  };
  for (const Row& row : rows) {
    const auto e = Describe(row.samples);
    ASSERT_TRUE(e);
    const auto warning = SpreadWarning(*e);
    if (!row.warning) {
      EXPECT_FALSE(warning) << warning->what;
    } else {
      ASSERT_TRUE(warning) << "expected: " << row.warning;
      const std::string text = "(" + warning->detail + "): " + warning->what;
      EXPECT_NE(text.find(row.warning), std::string::npos) << text;
    }
  }
}

TEST(Stats, VerdictNames) {
  EXPECT_EQ(VerdictName(Verdict::Faster), "faster");
  EXPECT_EQ(VerdictName(Verdict::Slower), "slower");
  EXPECT_EQ(VerdictName(Verdict::NoChange), "no significant change");
  EXPECT_EQ(VerdictName(Verdict::Unknown), "unknown");
}

// Two-sided exact p by enumerating every way to pick which of the values
// 1..n+m are the old ones.
double EnumeratedP(const std::vector<double>& old_samples, const std::vector<double>& new_samples) {
  const size_t n = old_samples.size(), m = new_samples.size();
  auto u_of = [](const std::vector<double>& a, const std::vector<double>& b) {
    size_t u = 0;
    for (double x : a)
      for (double y : b) u += x > y;
    return u;
  };
  const size_t u = u_of(old_samples, new_samples);
  const size_t low = std::min(u, n * m - u);
  size_t at_most = 0, total = 0;
  for (uint32_t mask = 0; mask < (1u << (n + m)); ++mask) {
    if (static_cast<size_t>(__builtin_popcount(mask)) != n) continue;
    std::vector<double> a, b;
    for (size_t i = 0; i < n + m; ++i) (mask >> i & 1 ? a : b).push_back(static_cast<double>(i + 1));
    ++total;
    at_most += u_of(a, b) <= low;
  }
  return std::min(1.0, 2.0 * static_cast<double>(at_most) / static_cast<double>(total));
}

TEST(Stats, MannWhitneyPMatchesKnownValues) {
  // Completely separated 5 vs 5: only 1 of C(10,5) = 252 orders on each side.
  EXPECT_NEAR(Compare({1, 2, 3, 4, 5}, {6, 7, 8, 9, 10}).p_value, 2.0 / 252, 1e-12);
  EXPECT_NEAR(Compare({6, 7, 8, 9, 10}, {1, 2, 3, 4, 5}).p_value, 2.0 / 252, 1e-12);

  // Exact distribution against enumeration, values without ties.
  const std::vector<std::pair<std::vector<double>, std::vector<double>>> exact = {
      {{1, 3, 5, 7}, {2, 4, 6, 8, 9}},
      {{1, 2, 4, 9}, {3, 5, 6, 7, 8}},
      {{2, 3, 9}, {1, 4, 5, 6, 7, 8, 10}},
      {{1, 2, 3, 5, 8, 13}, {4, 6, 7, 9, 10, 11, 12, 14, 15, 16}},
      {{12, 11, 10, 9, 8, 1}, {7, 6, 5, 4, 3, 2}},
  };
  for (const auto& [a, b] : exact)
    EXPECT_NEAR(Compare(a, b).p_value, EnumeratedP(a, b), 1e-12) << ::testing::PrintToString(a);

  // With ties: the normal approximation with tie and continuity corrections.
  // U = 8 (old 3s tie new 3s: 2, old 4s beat new 3s: 4, tie new 4s: 2);
  // tie groups 2,2,4,4,2,2 give sum(t^3 - t) = 144; var = 64/12 * (17 - 144/240)
  // = 87.4667; z = (32 - 8 - 0.5) / 9.35236 = 2.51273; p = erfc(z / sqrt 2).
  EXPECT_NEAR(Compare({1, 1, 2, 2, 3, 3, 4, 4}, {3, 3, 4, 4, 5, 5, 6, 6}).p_value, 0.0119800, 1e-6);

  // 60 vs 60 (3600 pairs, past the exact bound), no ties: odd 1..119 against
  // even 42..160. U = 780, var = 3600 * 121 / 12, z = 1019.5 / 190.526 = 5.35099.
  std::vector<double> odd, even;
  for (int i = 0; i < 60; ++i) {
    odd.push_back(2 * i + 1);
    even.push_back(42 + 2 * i);
  }
  EXPECT_NEAR(Compare(odd, even).p_value / 8.74757e-8, 1, 1e-4);

  // Every value equal: no evidence at all.
  EXPECT_EQ(Compare({5, 5, 5, 5}, {5, 5, 5}).p_value, 1);
}

TEST(Stats, VerdictNeedsSignificanceAnIntervalClearOfOneAndAMinimumEffect) {
  const std::vector<double> base = Noisy(30, 2.0, 0.02, 11);
  struct Row {
    const char* what;
    std::vector<double> old_samples, new_samples;
    double min_effect;
    Verdict verdict;
  } rows[] = {
      {"same distribution", base, Noisy(30, 2.0, 0.02, 12), kMinEffect, Verdict::NoChange},
      {"the same samples", base, base, kMinEffect, Verdict::NoChange},
      {"20% slower", base, Scaled(Noisy(30, 2.0, 0.02, 13), 1.2), kMinEffect, Verdict::Slower},
      {"20% faster", base, Scaled(Noisy(30, 2.0, 0.02, 13), 0.8), kMinEffect, Verdict::Faster},
      {"1% slower, below the minimum", Noisy(50, 2.0, 0.003, 21), Noisy(50, 2.02, 0.003, 22), kMinEffect,
       Verdict::NoChange},
      {"1% slower, minimum lowered", Noisy(50, 2.0, 0.003, 21), Noisy(50, 2.02, 0.003, 22), 0.005, Verdict::Slower},
      {"noisy, overlapping", Noisy(10, 2.0, 0.5, 31), Noisy(10, 2.1, 0.5, 32), kMinEffect, Verdict::NoChange},
      {"separated but 3 vs 3 cannot reach p < 0.05", {1, 1.01, 1.02}, {2, 2.01, 2.02}, kMinEffect,
       Verdict::NoChange},
      {"2 old samples", {2, 2}, base, kMinEffect, Verdict::Unknown},
      {"2 new samples", base, {3, 3}, kMinEffect, Verdict::Unknown},
      {"no samples", {}, {}, kMinEffect, Verdict::Unknown},
      {"a zero time", {0, 2, 2, 2}, base, kMinEffect, Verdict::Unknown},
      {"a negative time", base, {2, 2, -2, 2}, kMinEffect, Verdict::Unknown},
      {"NaN", base, {2, 2, std::numeric_limits<double>::quiet_NaN()}, kMinEffect, Verdict::Unknown},
  };
  for (const Row& row : rows) {
    const Comparison c = Compare(row.old_samples, row.new_samples, row.min_effect);
    EXPECT_EQ(VerdictName(c.verdict), VerdictName(row.verdict)) << row.what;
    if (c.verdict == Verdict::Unknown) {
      EXPECT_EQ(c.ratio, 0) << row.what;
      EXPECT_EQ(c.p_value, 1) << row.what;
      continue;
    }
    EXPECT_LE(c.ratio_low, c.ratio) << row.what;
    EXPECT_GE(c.ratio_high, c.ratio) << row.what;
  }

  // The 1% shift is a real one, told apart from noise: only its size keeps it out.
  const Comparison small = Compare(Noisy(50, 2.0, 0.003, 21), Noisy(50, 2.02, 0.003, 22));
  EXPECT_LT(small.p_value, 1e-6);
  EXPECT_GT(small.ratio_low, 1.0);
  EXPECT_NEAR(small.ratio, 1.01, 0.002);

  // The 20% shift: its interval holds 1.2 and not 1.
  const Comparison slower = Compare(base, Scaled(base, 1.2));
  EXPECT_EQ(slower.verdict, Verdict::Slower);
  EXPECT_DOUBLE_EQ(slower.ratio, 1.2);
  EXPECT_LT(slower.ratio_low, 1.2 + 1e-12);
  EXPECT_GT(slower.ratio_high, 1.2 - 1e-12);
  EXPECT_GT(slower.ratio_low, 1.1);
}

TEST(Stats, SameSamplesGiveTheSameInterval) {
  const std::vector<double> a = Noisy(40, 2.0, 0.3, 41), b = Noisy(40, 2.1, 0.3, 42);
  const Comparison first = Compare(a, b), second = Compare(a, b);
  EXPECT_EQ(first.ratio_low, second.ratio_low);
  EXPECT_EQ(first.ratio_high, second.ratio_high);
  EXPECT_EQ(first.p_value, second.p_value);
  // A real bootstrap: the interval is neither a point nor min..max of the ratios.
  EXPECT_LT(first.ratio_low, first.ratio);
  EXPECT_GT(first.ratio_high, first.ratio);
}

TEST(Stats, CommonShiftNamesTestsThatMovedTogetherAndNotOneTestsChange) {
  const auto c = [](Verdict v, double ratio) {
    Comparison out;
    out.verdict = v;
    out.ratio = ratio;
    return out;
  };
  const Comparison slow = c(Verdict::Slower, 1.8), fast = c(Verdict::Faster, 0.6), same = c(Verdict::NoChange, 1.0),
                   unknown = c(Verdict::Unknown, 0);
  // Fifteen tests whose ratios run from `low` by `step`; past 5% a verdict.
  const auto spread = [&](double low, double step, std::vector<double> flipped = {}) {
    std::vector<Comparison> out;
    for (int i = 0; i < 15; ++i) {
      double r = low + i * step;
      if (std::find(flipped.begin(), flipped.end(), i) != flipped.end()) r = 2 - r;
      out.push_back(c(r > 1.05 ? Verdict::Slower : r < 0.95 ? Verdict::Faster : Verdict::NoChange, r));
    }
    return out;
  };
  struct Case {
    const char* what;
    std::vector<Comparison> comparisons;
    std::optional<double> shift;
  };
  const Case cases[] = {
      {"all slower", {slow, slow, c(Verdict::Slower, 1.7), c(Verdict::Slower, 1.9), slow}, 1.8},
      {"4 of 5 faster", {fast, fast, fast, fast, same}, 0.6},
      {"3 of 5 slower", {slow, slow, slow, same, same}, std::nullopt},
      {"one test changed", {slow, same, same, same, same, same}, std::nullopt},
      {"mixed directions", {slow, slow, fast, fast}, std::nullopt},
      {"too few compared", {slow, slow, slow, unknown, unknown}, std::nullopt},
      {"nothing changed", {same, same, same, same}, std::nullopt},
      // Seen between two runs of one build: every test 1.6% to 6.7% slower,
      // six of them past the minimum effect.
      {"every ratio a few percent up", spread(1.016, 0.00364), 1.016 + 7 * 0.00364},
      {"every ratio up, by less than noise", spread(1.001, 0.0006), std::nullopt},
      {"most ratios up, as chance has it", spread(1.016, 0.00364, {0, 1, 2, 3, 4}), std::nullopt},
  };
  for (const Case& k : cases) {
    const auto shift = CommonShift(k.comparisons);
    ASSERT_EQ(shift.has_value(), k.shift.has_value()) << k.what;
    if (shift) {
      EXPECT_DOUBLE_EQ(*shift, *k.shift) << k.what;
    }
  }
}

}  // namespace
}  // namespace batch
