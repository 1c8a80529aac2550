// Paired comparison of configurations measured round by round: the tests'
// p-values against enumeration and hand arithmetic, the switch points, and
// sessions made up to show what pairing removes (a host that changes speed)
// and what it keeps (a real shift).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>

#include "paired.h"

namespace batch {
namespace {

// A session of `rounds`: in round r the host runs at host[r] (1 = its
// normal speed, 1.5 = half again as slow), both configurations alike; each
// sample also carries noise of its own, uniform +-noise. `other` is `shift`
// times the reference. mt19937's output is fixed by the standard, so these
// are the same everywhere.
struct Session {
  std::vector<double> reference, other;
};
Session MakeSession(const std::vector<double>& host, double shift, double noise, uint32_t seed) {
  std::mt19937 engine(seed);
  auto wobble = [&] { return 1 + noise * (2.0 * engine() / 4294967295.0 - 1); };
  Session s;
  for (double h : host) {
    s.reference.push_back(100 * h * wobble());
    s.other.push_back(100 * h * shift * wobble());
  }
  return s;
}

std::vector<double> SteadyHost(size_t rounds) { return std::vector<double>(rounds, 1.0); }

// Rising steadily by 50% from the first round to the last.
std::vector<double> RisingHost(size_t rounds) {
  std::vector<double> host;
  for (size_t r = 0; r < rounds; ++r)
    host.push_back(1 + 0.5 * static_cast<double>(r) / static_cast<double>(rounds - 1));
  return host;
}

// Anywhere from normal to 50% slower, changing from round to round.
std::vector<double> WanderingHost(size_t rounds, uint32_t seed) {
  std::mt19937 engine(seed);
  std::vector<double> host;
  for (size_t r = 0; r < rounds; ++r) host.push_back(1 + 0.5 * engine() / 4294967295.0);
  return host;
}

// Two-sided exact p of the signed ranks by listing every sign pattern:
// ranks by counting (zeros ranked too, ties at their mid-rank), then the
// share of patterns whose positive sum is at least as far into either tail.
double EnumeratedSignedRankP(const std::vector<double>& d) {
  std::vector<double> ranks;  // of the non-zero differences
  double observed = 0;
  for (double x : d) {
    if (x == 0) continue;
    double below = 0, equal = 0;
    for (double y : d) {
      below += std::abs(y) < std::abs(x);
      equal += std::abs(y) == std::abs(x);
    }
    const double rank = below + (equal + 1) / 2;
    ranks.push_back(rank);
    if (x > 0) observed += rank;
  }
  const uint32_t patterns = 1u << ranks.size();
  uint32_t low = 0, high = 0;
  for (uint32_t mask = 0; mask < patterns; ++mask) {
    double sum = 0;
    for (size_t i = 0; i < ranks.size(); ++i)
      if (mask >> i & 1) sum += ranks[i];
    low += sum <= observed;
    high += sum >= observed;
  }
  return std::min(1.0, 2.0 * std::min(low, high) / patterns);
}

TEST(Paired, PValuesMatchEnumerationAndHandArithmetic) {
  struct Row {
    const char* what;
    std::vector<double> differences;
    PairedTest test;
    double p;
  } rows[] = {
      // Sign test: 8 of 9 above, 2 * (C(9,9) + C(9,8)) / 2^9; zeros left out:
      // 7 of 7, 2 / 2^7.
      {"sign, 8 of 9", {1, 2, 3, 4, 5, 6, 7, 8, -9}, PairedTest::Sign, 2.0 * 10 / 512},
      {"sign, zeros left out", {1, 2, 3, 0, 5, 6, 7, 8, 0}, PairedTest::Sign, 2.0 / 128},
      {"sign, all zero", {0, 0, 0, 0, 0, 0}, PairedTest::Sign, 1},
      // Signed ranks, 10 pairs: the sums of ranks at most W- are {} and {1}
      // for W- = 1, {}, {1}, {2}, {3}, {1,2} for W- = 3; 2^10 patterns.
      {"exact, rank 1 against", {-1, 2, 3, 4, 5, 6, 7, 8, 9, 10}, PairedTest::SignedRankExact, 2.0 * 2 / 1024},
      {"exact, rank 3 against", {1, 2, -3, 4, 5, 6, 7, 8, 9, 10}, PairedTest::SignedRankExact, 2.0 * 5 / 1024},
      {"exact, all one way", {0.5, 0.1, 0.3, 0.2, 0.4, 0.6}, PairedTest::SignedRankExact, 2.0 / 64},
      // Normal approximation, ties and zeros. Ranks of |d|: the zeros 1.5,
      // +-1 3.5, the 2s 5.5, then 7..12. W+ = 3.5 + 11 + 57 = 71.5 of 75 (the
      // zeros' ranks left out), mean 37.5; variance (12*13*25 - 2*3*5) / 24
      // - (6 + 6) / 48 = 161; z = (34 - 0.5) / sqrt(161) = 2.640170,
      // p = erfc(z / sqrt 2) = 0.00828645.
      {"normal, ties and zeros", {0, 0, 1, -1, 2, 2, 3, 4, 5, 6, 7, 8}, PairedTest::SignedRankNormal, 0.00828645},
      {"normal, all zero", {0, 0, 0}, PairedTest::SignedRankNormal, 1},
  };
  for (const Row& row : rows) EXPECT_NEAR(PairedP(row.differences, row.test), row.p, 1e-8) << row.what;

  // The exact distribution against listing every pattern, with ties and
  // zeros among small whole numbers.
  std::mt19937 engine(7);
  for (size_t n = 1; n <= 14; ++n) {
    for (int trial = 0; trial < 5; ++trial) {
      std::vector<double> d(n);
      for (double& x : d) x = static_cast<double>(static_cast<int>(engine() % 9) - 3);  // -3..5
      EXPECT_NEAR(PairedP(d, PairedTest::SignedRankExact), EnumeratedSignedRankP(d), 1e-12)
          << ::testing::PrintToString(d);
    }
  }
}

TEST(Paired, ExactAndNormalSignedRanksAgreeAtTheSwitch) {
  // Around p = 0.05 with as many pairs as the exact count goes to and one
  // more: differences 1..n, the smallest few turned against the rest (12 to
  // 14 of 25 give exact p from 0.022 to 0.127). Beyond the switch the
  // approximation is within 0.002.
  for (size_t n : {kMaxExactSignedRankPairs, kMaxExactSignedRankPairs + 1}) {
    for (size_t against = 12; against <= 14; ++against) {
      std::vector<double> d;
      for (size_t i = 1; i <= n; ++i) d.push_back(i <= against ? -double(i) : double(i));
      const double exact = PairedP(d, PairedTest::SignedRankExact), normal = PairedP(d, PairedTest::SignedRankNormal);
      EXPECT_GT(exact, 0.01) << "n=" << n << " against=" << against;
      EXPECT_LT(exact, 0.15) << "n=" << n << " against=" << against;
      EXPECT_NEAR(normal, exact, 0.002) << "n=" << n << " against=" << against;
    }
  }

  // Which test a comparison uses, by the number of pairs.
  struct Row {
    size_t pairs;
    Verdict verdict;
    PairedTest test;
    double p;  // every pair 10% slower
  } rows[] = {
      {kMinPairs - 1, Verdict::Unknown, PairedTest::Sign, 1},
      {kMinPairs, Verdict::Slower, PairedTest::Sign, 2.0 / 64},
      {kMinSignedRankPairs - 1, Verdict::Slower, PairedTest::Sign, 2.0 / 512},
      {kMinSignedRankPairs, Verdict::Slower, PairedTest::SignedRankExact, 2.0 / 1024},
      {kMaxExactSignedRankPairs, Verdict::Slower, PairedTest::SignedRankExact, std::ldexp(2.0, -25)},
      // All 26 ranks one way: W+ = 351, mean 175.5, variance 26*27*53/24.
      {kMaxExactSignedRankPairs + 1, Verdict::Slower, PairedTest::SignedRankNormal,
       std::erfc(175 / std::sqrt(26.0 * 27 * 53 / 24) / std::sqrt(2.0))},
  };
  for (const Row& row : rows) {
    const Session s = MakeSession(SteadyHost(row.pairs), 1.1, 0.01, 3);
    const PairedComparison c = ComparePaired(s.reference, s.other);
    EXPECT_EQ(c.pairs, row.pairs);
    EXPECT_EQ(VerdictName(c.verdict), VerdictName(row.verdict)) << row.pairs << " pairs";
    if (c.verdict == Verdict::Unknown) {
      EXPECT_EQ(c.ratio, 0);
      EXPECT_EQ(c.p_value, 1);
      continue;
    }
    EXPECT_EQ(PairedTestName(c.test), PairedTestName(row.test)) << row.pairs << " pairs";
    EXPECT_NEAR(c.p_value / row.p, 1, 1e-9) << row.pairs << " pairs";
  }
}

TEST(Paired, VerdictsOnMadeUpSessions) {
  const size_t n = 30;
  const Session same = MakeSession(SteadyHost(n), 1.0, 0.02, 1);
  Session outlier = same;
  outlier.other[11] *= 5;  // one disturbed round
  Session half_broken = same;
  half_broken.other[4] = 0;
  struct Row {
    const char* what;
    Session session;
    Verdict verdict;
    double ratio;      // expected median ratio, within `tolerance`
    double tolerance;  // also how far the interval may reach from it
  } rows[] = {
      {"identical samples", {same.reference, same.reference}, Verdict::NoChange, 1, 0},
      {"same build, steady host", same, Verdict::NoChange, 1, 0.02},
      {"10% slower in every pair", MakeSession(SteadyHost(n), 1.1, 0, 2), Verdict::Slower, 1.1, 1e-12},
      {"10% slower, noisy", MakeSession(SteadyHost(n), 1.1, 0.02, 2), Verdict::Slower, 1.1, 0.025},
      {"10% faster, exact test", MakeSession(SteadyHost(20), 1 / 1.1, 0.02, 4), Verdict::Faster, 1 / 1.1, 0.025},
      // Told apart from noise, but smaller than the minimum effect: the
      // interval lies within it.
      {"2% slower", MakeSession(SteadyHost(n), 1.02, 0.003, 5), Verdict::NoChange, 1.02, 0.004},
      {"one round 5x", outlier, Verdict::NoChange, 1, 0.02},
      {"a zero time", half_broken, Verdict::Unknown, 0, 0},
      {"too few pairs", MakeSession(SteadyHost(kMinPairs - 1), 2.0, 0, 12), Verdict::Unknown, 0, 0},
      {"no pairs", {{}, {}}, Verdict::Unknown, 0, 0},
  };
  for (const Row& row : rows) {
    const PairedComparison c = ComparePaired(row.session.reference, row.session.other);
    EXPECT_EQ(VerdictName(c.verdict), VerdictName(row.verdict)) << row.what;
    EXPECT_NEAR(c.ratio, row.ratio, row.tolerance) << row.what;
    if (c.verdict == Verdict::Unknown) {
      EXPECT_EQ(c.p_value, 1) << row.what;
      continue;
    }
    EXPECT_LE(c.ratio_low, c.ratio) << row.what;
    EXPECT_GE(c.ratio_high, c.ratio) << row.what;
    EXPECT_NEAR(c.ratio_low, row.ratio, row.tolerance) << row.what;
    EXPECT_NEAR(c.ratio_high, row.ratio, row.tolerance) << row.what;
  }

  // Identical samples (ratio and interval exactly 1 above): no evidence at all.
  EXPECT_EQ(ComparePaired(same.reference, same.reference).p_value, 1);

  // Rounds past the shorter side's end have no pair.
  const std::vector<double> first_eight(same.other.begin(), same.other.begin() + 8);
  EXPECT_EQ(ComparePaired(same.reference, first_eight).pairs, 8u);

  // One disturbed round moves the interval by one pair's worth at most.
  const PairedComparison quiet = ComparePaired(same.reference, same.other),
                         disturbed = ComparePaired(outlier.reference, outlier.other);
  EXPECT_NEAR(disturbed.ratio_low, quiet.ratio_low, 0.005);
  EXPECT_NEAR(disturbed.ratio_high, quiet.ratio_high, 0.005);
}

TEST(Paired, PairingSeesThroughAHostThatChangesSpeed) {
  // The same sessions as two unordered sets of runs: the host's swings
  // widen both sides, so the unpaired interval is several times wider and
  // an 8% shift is lost in it.
  struct Row {
    const char* what;
    Session session;
    double shift;
    Verdict paired, unpaired;
  } rows[] = {
      {"host rises 50%, same build", MakeSession(RisingHost(30), 1.0, 0.02, 6), 1.0, Verdict::NoChange,
       Verdict::NoChange},
      {"host wanders, same build", MakeSession(WanderingHost(30, 7), 1.0, 0.02, 8), 1.0, Verdict::NoChange,
       Verdict::NoChange},
      {"host rises 50%, 8% slower", MakeSession(RisingHost(30), 1.08, 0.02, 9), 1.08, Verdict::Slower,
       Verdict::NoChange},
      {"host wanders, 8% slower", MakeSession(WanderingHost(30, 10), 1.08, 0.02, 11), 1.08, Verdict::Slower,
       Verdict::NoChange},
  };
  for (const Row& row : rows) {
    const PairedComparison paired = ComparePaired(row.session.reference, row.session.other);
    const Comparison unpaired = Compare(row.session.reference, row.session.other);
    EXPECT_EQ(VerdictName(paired.verdict), VerdictName(row.paired)) << row.what;
    EXPECT_NEAR(paired.ratio_low, row.shift, 0.025) << row.what;
    EXPECT_NEAR(paired.ratio_high, row.shift, 0.025) << row.what;
    EXPECT_EQ(VerdictName(unpaired.verdict), VerdictName(row.unpaired)) << row.what;
    EXPECT_GT(unpaired.ratio_high - unpaired.ratio_low, 3 * (paired.ratio_high - paired.ratio_low)) << row.what;
  }

  // Each round's own ratio, whatever the host did in it: 11 rounds at 1.1,
  // 10 at 1.0 and 10 at 1.2, so the median is 1.1 exactly. Rounds matched
  // by rank instead of by time would mix hosts and miss it.
  const std::vector<double> host = WanderingHost(31, 41);
  std::vector<double> reference, other;
  for (size_t r = 0; r < host.size(); ++r) {
    reference.push_back(100 * host[r]);
    other.push_back(100 * host[r] * (r % 3 == 0 ? 1.1 : r % 3 == 1 ? 1.0 : 1.2));
  }
  EXPECT_NEAR(ComparePaired(reference, other).ratio, 1.1, 1e-12);
}

TEST(Paired, EachConfigurationAgainstTheReferenceOnTheRoundsBothHave) {
  // The host doubles its time over 12 rounds, so pairing round r with round
  // r + 1 would be off by 6%: a pairing that slipped after a missing round
  // shows in the ratio.
  std::vector<double> host;
  for (int r = 0; r < 12; ++r) host.push_back(std::pow(2.0, r / 11.0));
  const Session b = MakeSession(host, 1.1, 0.002, 21), c = MakeSession(host, 1.0, 0.002, 22);
  auto rounds = [](const std::vector<double>& samples, std::vector<size_t> missing) {
    std::vector<std::optional<double>> out(samples.begin(), samples.end());
    for (size_t r : missing) out[r] = std::nullopt;
    return out;
  };
  // Configuration b reuses b's reference samples as the reference's; c is
  // made against the same host, its own samples.
  const std::vector<std::vector<std::optional<double>>> samples = {
      rounds(b.reference, {7}),  // the reference missed round 7
      rounds(b.other, {3}),      // b missed round 3
      rounds(c.other, {}),
      {b.reference[0], b.reference[1]},  // stopped after two rounds
  };
  const std::vector<PairedComparison> comparisons = CompareWithReference(samples);
  ASSERT_EQ(comparisons.size(), 3u);

  // b: rounds 3 and 7 dropped from both, the rest still round against round.
  std::vector<double> reference_kept, b_kept;
  for (size_t r = 0; r < 12; ++r)
    if (r != 3 && r != 7) {
      reference_kept.push_back(b.reference[r]);
      b_kept.push_back(b.other[r]);
    }
  const PairedComparison expected = ComparePaired(reference_kept, b_kept);
  EXPECT_EQ(comparisons[0].pairs, 10u);
  EXPECT_EQ(VerdictName(comparisons[0].verdict), "slower");
  EXPECT_NEAR(comparisons[0].ratio, 1.1, 0.005);
  EXPECT_NEAR(comparisons[0].ratio_low, 1.1, 0.005);
  EXPECT_NEAR(comparisons[0].ratio_high, 1.1, 0.005);
  EXPECT_EQ(comparisons[0].ratio, expected.ratio);
  EXPECT_EQ(comparisons[0].ratio_low, expected.ratio_low);
  EXPECT_EQ(comparisons[0].p_value, expected.p_value);

  // c: only the reference's round 7 is missing; same speed as the reference.
  EXPECT_EQ(comparisons[1].pairs, 11u);
  EXPECT_EQ(VerdictName(comparisons[1].verdict), "no significant change");
  EXPECT_NEAR(comparisons[1].ratio, 1.0, 0.005);

  // Two rounds are too few to tell.
  EXPECT_EQ(comparisons[2].pairs, 2u);
  EXPECT_EQ(VerdictName(comparisons[2].verdict), "unknown");

  EXPECT_TRUE(CompareWithReference({rounds(b.reference, {})}).empty());

  // A broken time in a compared round is no measurement to compare.
  auto broken = samples;
  broken[2][5] = std::numeric_limits<double>::quiet_NaN();
  EXPECT_EQ(VerdictName(CompareWithReference(broken)[1].verdict), "unknown");
}

TEST(Paired, SameSamplesGiveTheSameReport) {
  const Session s = MakeSession(WanderingHost(40, 31), 1.03, 0.05, 32);
  const PairedComparison first = ComparePaired(s.reference, s.other), second = ComparePaired(s.reference, s.other);
  EXPECT_EQ(first.ratio_low, second.ratio_low);
  EXPECT_EQ(first.ratio_high, second.ratio_high);
  EXPECT_EQ(first.p_value, second.p_value);
  // A real bootstrap: the interval is neither a point nor the range of the ratios.
  EXPECT_LT(first.ratio_low, first.ratio);
  EXPECT_GT(first.ratio_high, first.ratio);
  double lowest = 1e9, highest = 0;
  for (size_t i = 0; i < s.reference.size(); ++i) {
    lowest = std::min(lowest, s.other[i] / s.reference[i]);
    highest = std::max(highest, s.other[i] / s.reference[i]);
  }
  EXPECT_GT(first.ratio_low, lowest);
  EXPECT_LT(first.ratio_high, highest);
}

}  // namespace
}  // namespace batch
