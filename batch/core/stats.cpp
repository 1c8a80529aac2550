#include "stats.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>

#include "stats_internal.h"

namespace batch {
namespace stats_internal {

double SortedMedian(const std::vector<double>& sorted) {
  const size_t middle = sorted.size() / 2;
  return sorted.size() % 2 ? sorted[middle] : (sorted[middle - 1] + sorted[middle]) / 2;
}

double SortedQuantile(const std::vector<double>& sorted, double p) {
  const double h = static_cast<double>(sorted.size() - 1) * p;
  const size_t below = static_cast<size_t>(h);
  if (below + 1 >= sorted.size()) return sorted.back();
  return sorted[below] + (h - static_cast<double>(below)) * (sorted[below + 1] - sorted[below]);
}

}  // namespace stats_internal

using namespace stats_internal;

namespace {

struct MedianRanks {
  size_t k = 0;  // the interval is [x(k), x(n+1-k)], 1-based
  double coverage = 0;
};

// The interval [x(k), x(n+1-k)] holds the true median unless at most k-1
// samples fall below it or above it: coverage 1 - 2 P(B <= k-1) with
// B ~ Binomial(n, 1/2). Log-space terms, so that large n neither overflows the
// binomial coefficients nor underflows 2^-n into nonsense.
MedianRanks MedianInterval(size_t n) {
  const double n_d = static_cast<double>(n);
  double log_term = -n_d * std::log(2.0);  // P(B = 0)
  double below = 0;                        // P(B <= j)
  MedianRanks ranks{1, 1 - 2 * std::exp(log_term)};  // min..max
  for (size_t j = 0;; ++j) {
    below += std::exp(log_term);
    if (below > 0.025) break;
    ranks = {j + 1, 1 - 2 * below};
    log_term += std::log(n_d - static_cast<double>(j)) - std::log(static_cast<double>(j) + 1);
  }
  return ranks;
}

// C(n + m, n) as a double: 1e29 for 50 + 50, far inside its range.
double Arrangements(size_t n, size_t m) {
  double count = 1;
  for (size_t i = 1; i <= n; ++i) count = count * static_cast<double>(m + i) / static_cast<double>(i);
  return count;
}

// Beyond this n * m the normal approximation is within a fraction of a
// percent, and the exact count would cost more than it tells.
constexpr size_t kMaxExactPairs = 2500;

// P(U <= u) for U, the number of (a, b) pairs with a > b, when n values a and
// m values b without ties are put in random order. The number of orders with
// U = v is the coefficient of q^v in the Gaussian binomial
// [n+m choose n](q) = prod_{k=1..n} (1 - q^(m+k)) / (1 - q^k), built one
// factor at a time; each partial product is again a Gaussian binomial, so
// every coefficient stays a positive count. Only degrees up to u matter (a
// product's low coefficients depend only on low ones), and U's distribution
// is the same with n and m swapped: k runs over the smaller. Checked against
// a plain recursion over all n, m <= 50: the tail agrees to 1e-15.
double ExactLowerTail(size_t n, size_t m, size_t u) {
  if (n > m) std::swap(n, m);
  std::vector<double> counts(u + 1, 0.0);
  counts[0] = 1;
  for (size_t k = 1; k <= n; ++k) {
    for (size_t v = k; v <= u; ++v) counts[v] += counts[v - k];          // divide by 1 - q^k
    for (size_t v = u; v >= m + k; --v) counts[v] -= counts[v - m - k];  // times 1 - q^(m+k)
  }
  double at_most = 0;
  for (double c : counts) at_most += c;
  return at_most / Arrangements(n, m);
}

// Two-sided p of the Mann-Whitney U test.
double MannWhitneyP(const std::vector<double>& a, const std::vector<double>& b) {
  const size_t n = a.size(), m = b.size(), total = n + m;
  std::vector<std::pair<double, bool>> all;  // value, from a
  all.reserve(total);
  for (double v : a) all.emplace_back(v, true);
  for (double v : b) all.emplace_back(v, false);
  std::sort(all.begin(), all.end());

  // Mid-ranks for ties; the sum of t^3 - t over tie groups corrects the variance.
  double rank_sum_a = 0, ties = 0;
  for (size_t first = 0; first < total;) {
    size_t last = first;
    while (last + 1 < total && all[last + 1].first == all[first].first) ++last;
    const double t = static_cast<double>(last - first + 1);
    const double mid_rank = (static_cast<double>(first + last) + 2) / 2;
    for (size_t i = first; i <= last; ++i)
      if (all[i].second) rank_sum_a += mid_rank;
    ties += t * t * t - t;
    first = last + 1;
  }
  const double n_d = static_cast<double>(n), m_d = static_cast<double>(m), pairs = n_d * m_d;
  const double u = rank_sum_a - n_d * (n_d + 1) / 2;
  const double u_low = std::min(u, pairs - u);

  if (ties == 0 && n * m <= kMaxExactPairs)
    return std::min(1.0, 2 * ExactLowerTail(n, m, static_cast<size_t>(std::llround(u_low))));

  const double N = static_cast<double>(total);
  const double variance = pairs / 12 * ((N + 1) - ties / (N * (N - 1)));
  if (!(variance > 0)) return 1;  // every value equal
  const double z = std::max(0.0, (pairs / 2 - u_low - 0.5) / std::sqrt(variance));
  return std::min(1.0, std::erfc(z / std::sqrt(2.0)));
}

}  // namespace

namespace stats_internal {

size_t IndexDraws::Next(size_t count) {
  if (!spare_) {
    bits_ = engine_();
    spare_ = true;
  } else {
    bits_ >>= 32;
    spare_ = false;
  }
  return static_cast<size_t>(((bits_ & 0xffffffffu) * count) >> 32);
}

double ResampledMedian(IndexDraws& draws, const std::vector<double>& sorted, std::vector<size_t>& counts) {
  const size_t n = sorted.size();
  counts.assign(n, 0);
  for (size_t i = 0; i < n; ++i) ++counts[draws.Next(n)];
  const size_t low_rank = (n - 1) / 2, high_rank = n / 2;  // 0-based; equal for odd n
  size_t seen = 0, index = 0;
  while (seen + counts[index] <= low_rank) seen += counts[index++];
  const size_t low = index;
  while (seen + counts[index] <= high_rank) seen += counts[index++];
  return (sorted[low] + sorted[index]) / 2;
}

bool AllPositiveTimes(const std::vector<double>& samples) {
  return std::all_of(samples.begin(), samples.end(), [](double v) { return std::isfinite(v) && v > 0; });
}

double SignTestP(size_t k, size_t n) {
  if (n == 0) return 1;
  double tail = 0, term = std::ldexp(1.0, -static_cast<int>(n));  // C(n, n) / 2^n
  for (size_t i = n; i >= k && i > 0; --i) {
    tail += term;
    term = term * static_cast<double>(i) / static_cast<double>(n - i + 1);  // C(n, i-1) from C(n, i)
  }
  return std::min(1.0, 2 * tail);
}

Verdict Judge(double p_value, double ratio, double ratio_low, double ratio_high, double min_effect) {
  const bool significant = p_value < 0.05;
  if (significant && ratio_low > 1 && ratio - 1 >= min_effect) return Verdict::Slower;
  if (significant && ratio_high < 1 && 1 - ratio >= min_effect) return Verdict::Faster;
  return Verdict::NoChange;
}

}  // namespace stats_internal

std::optional<Estimate> Describe(const std::vector<double>& samples) {
  if (samples.empty()) return std::nullopt;
  if (!std::all_of(samples.begin(), samples.end(), [](double v) { return std::isfinite(v); })) return std::nullopt;
  std::vector<double> sorted = samples;
  std::sort(sorted.begin(), sorted.end());

  Estimate e;
  e.n = sorted.size();
  e.min = sorted.front();
  e.max = sorted.back();
  e.median = SortedMedian(sorted);
  const MedianRanks ranks = MedianInterval(e.n);
  e.ci_low = sorted[ranks.k - 1];
  e.ci_high = sorted[e.n - ranks.k];
  e.ci_level = ranks.coverage;

  double sum = 0;
  for (double v : samples) sum += v;
  e.mean = sum / static_cast<double>(e.n);
  if (e.n > 1) {
    double squares = 0;
    for (double v : samples) squares += (v - e.mean) * (v - e.mean);
    e.sd = std::sqrt(squares / static_cast<double>(e.n - 1));
  }
  e.cv = e.mean != 0 ? e.sd / e.mean : 0;

  const double q1 = SortedQuantile(sorted, 0.25), q3 = SortedQuantile(sorted, 0.75);
  const double fence_low = q1 - 1.5 * (q3 - q1), fence_high = q3 + 1.5 * (q3 - q1);
  for (size_t i = 0; i < samples.size(); ++i)
    if (samples[i] < fence_low || samples[i] > fence_high) e.outliers.push_back(i);
  return e;
}

std::optional<SpreadProblem> SpreadWarning(const Estimate& e) {
  if (e.ci_level < 0.95)
    return SpreadProblem{std::to_string(e.n) + (e.n == 1 ? " run" : " runs"),
                         "too few runs for a 95% interval of the median, so the interval shown is min–max"};
  if (!(e.median > 0)) return SpreadProblem{"", "the median is not a positive time"};
  const double spread = (e.ci_high - e.ci_low) / e.median;
  if (!(spread <= kMaxRelativeSpread)) {
    char detail[32], what[96];
    std::snprintf(detail, sizeof detail, "%.1f%%", spread * 100);
    std::snprintf(what, sizeof what, "the 95%% interval of the median spans more than %.0f%% of it",
                  kMaxRelativeSpread * 100);
    return SpreadProblem{detail, what};
  }
  return std::nullopt;
}

std::string_view VerdictName(Verdict verdict) {
  switch (verdict) {
    case Verdict::Faster: return "faster";
    case Verdict::Slower: return "slower";
    case Verdict::NoChange: return "no significant change";
    case Verdict::Unknown: break;
  }
  return "unknown";
}

Comparison Compare(const std::vector<double>& old_samples, const std::vector<double>& new_samples,
                   double min_effect) {
  Comparison c;
  if (old_samples.size() < 3 || new_samples.size() < 3 || !AllPositiveTimes(old_samples) ||
      !AllPositiveTimes(new_samples))
    return c;

  std::vector<double> old_sorted = old_samples, new_sorted = new_samples;
  std::sort(old_sorted.begin(), old_sorted.end());
  std::sort(new_sorted.begin(), new_sorted.end());
  c.ratio = SortedMedian(new_sorted) / SortedMedian(old_sorted);
  c.p_value = MannWhitneyP(old_samples, new_samples);

  // From the sorted samples, so the order they came in does not matter either.
  IndexDraws draws(kBootstrapSeed);
  std::vector<size_t> counts;
  std::vector<double> ratios(kResamples);
  for (double& r : ratios) {
    const double old_median = ResampledMedian(draws, old_sorted, counts);
    r = ResampledMedian(draws, new_sorted, counts) / old_median;
  }
  std::sort(ratios.begin(), ratios.end());
  c.ratio_low = SortedQuantile(ratios, 0.025);
  c.ratio_high = SortedQuantile(ratios, 0.975);

  c.verdict = Judge(c.p_value, c.ratio, c.ratio_low, c.ratio_high, min_effect);
  return c;
}

std::optional<double> CommonShift(const std::vector<Comparison>& comparisons) {
  std::vector<double> ratios;
  size_t slower = 0, faster = 0, above = 0, below = 0;
  for (const Comparison& c : comparisons) {
    if (c.verdict == Verdict::Unknown) continue;
    ratios.push_back(c.ratio);
    slower += c.verdict == Verdict::Slower;
    faster += c.verdict == Verdict::Faster;
    above += c.ratio > 1;
    below += c.ratio < 1;
  }
  if (ratios.size() < 4) return std::nullopt;
  std::sort(ratios.begin(), ratios.end());
  const double median = SortedMedian(ratios);
  const bool verdicts_agree = 5 * std::max(slower, faster) >= 4 * ratios.size();
  // A few verdicts, but every ratio on one side and by more than noise.
  const bool ratios_agree = SignTestP(std::max(above, below), above + below) <= 0.01 &&
                            std::abs(median - 1) >= kMinEffect / 2;
  if (!verdicts_agree && !ratios_agree) return std::nullopt;
  return median;
}

}  // namespace batch
