#include "paired.h"

#include <algorithm>
#include <cmath>
#include <numeric>

#include "stats_internal.h"

namespace batch {
using namespace stats_internal;
namespace {

struct SignedRank {
  double rank;  // mid-rank among all |differences|, zeros included
  bool positive;
};

// Ranks of |d| over all differences, ties at their mid-rank; only the
// non-zero ones are returned, since a zero has no sign to count.
std::vector<SignedRank> PrattRanks(const std::vector<double>& differences) {
  const size_t n = differences.size();
  std::vector<size_t> order(n);
  std::iota(order.begin(), order.end(), size_t{0});
  std::sort(order.begin(), order.end(),
            [&](size_t a, size_t b) { return std::abs(differences[a]) < std::abs(differences[b]); });
  std::vector<SignedRank> ranks;
  for (size_t first = 0; first < n;) {
    size_t last = first;
    const double magnitude = std::abs(differences[order[first]]);
    while (last + 1 < n && std::abs(differences[order[last + 1]]) == magnitude) ++last;
    const double mid_rank = (static_cast<double>(first + last) + 2) / 2;
    for (size_t i = first; i <= last; ++i)
      if (differences[order[i]] != 0) ranks.push_back({mid_rank, differences[order[i]] > 0});
    first = last + 1;
  }
  return ranks;
}

// Every sign pattern of the ranks is equally likely when the differences
// are centred on 0. Mid-ranks are halves, so doubled ranks are integers and
// the distribution of the doubled positive sum is built one rank at a time
// (the number of patterns with each sum); 2^25 patterns fit a double exactly.
double ExactSignedRankP(const std::vector<SignedRank>& ranks) {
  size_t total = 0, positive = 0;
  for (const SignedRank& r : ranks) {
    const auto doubled = static_cast<size_t>(std::llround(2 * r.rank));
    total += doubled;
    if (r.positive) positive += doubled;
  }
  std::vector<double> patterns(total + 1, 0.0);
  patterns[0] = 1;
  size_t reached = 0;
  for (const SignedRank& r : ranks) {
    const auto doubled = static_cast<size_t>(std::llround(2 * r.rank));
    reached += doubled;
    for (size_t sum = reached; sum >= doubled; --sum) patterns[sum] += patterns[sum - doubled];
  }
  const size_t low = std::min(positive, total - positive);  // the distribution is symmetric
  double at_most = 0;
  for (size_t sum = 0; sum <= low; ++sum) at_most += patterns[sum];
  return std::min(1.0, 2 * std::ldexp(at_most, -static_cast<int>(ranks.size())));
}

// Mean and variance of the positive sum given the observed ranks: half the
// sum of the ranks, a quarter of the sum of their squares. With mid-ranks
// and the zeros' ranks left out this is the textbook variance with its tie
// and zero corrections, in one expression.
double NormalSignedRankP(const std::vector<SignedRank>& ranks) {
  double total = 0, positive = 0, squares = 0;
  for (const SignedRank& r : ranks) {
    total += r.rank;
    squares += r.rank * r.rank;
    if (r.positive) positive += r.rank;
  }
  const double variance = squares / 4;
  if (!(variance > 0)) return 1;  // every difference 0
  const double z = std::max(0.0, (std::abs(positive - total / 2) - 0.5) / std::sqrt(variance));
  return std::min(1.0, std::erfc(z / std::sqrt(2.0)));
}

PairedComparison FromLogRatios(std::vector<double> log_ratios, double min_effect) {
  PairedComparison c;
  c.pairs = log_ratios.size();
  if (c.pairs < kMinPairs) return c;
  c.test = c.pairs < kMinSignedRankPairs         ? PairedTest::Sign
           : c.pairs <= kMaxExactSignedRankPairs ? PairedTest::SignedRankExact
                                                 : PairedTest::SignedRankNormal;
  c.p_value = PairedP(log_ratios, c.test);

  // Resampling pairs is resampling their log-ratios: the pairing is already
  // in each one, so they can be sorted.
  std::sort(log_ratios.begin(), log_ratios.end());
  c.ratio = std::exp(SortedMedian(log_ratios));
  IndexDraws draws(kBootstrapSeed);
  std::vector<size_t> counts;
  std::vector<double> medians(kResamples);
  for (double& m : medians) m = ResampledMedian(draws, log_ratios, counts);
  std::sort(medians.begin(), medians.end());
  c.ratio_low = std::exp(SortedQuantile(medians, 0.025));
  c.ratio_high = std::exp(SortedQuantile(medians, 0.975));

  c.verdict = Judge(c.p_value, c.ratio, c.ratio_low, c.ratio_high, min_effect);
  return c;
}

}  // namespace

std::string_view PairedTestName(PairedTest test) {
  switch (test) {
    case PairedTest::Sign: return "sign test";
    case PairedTest::SignedRankExact: return "Wilcoxon signed-rank (exact)";
    case PairedTest::SignedRankNormal: break;
  }
  return "Wilcoxon signed-rank (normal approximation)";
}

double PairedP(const std::vector<double>& differences, PairedTest test) {
  if (test == PairedTest::Sign) {
    const auto above = static_cast<size_t>(std::count_if(differences.begin(), differences.end(),
                                                         [](double d) { return d > 0; }));
    const auto below = static_cast<size_t>(std::count_if(differences.begin(), differences.end(),
                                                         [](double d) { return d < 0; }));
    return SignTestP(std::max(above, below), above + below);
  }
  const std::vector<SignedRank> ranks = PrattRanks(differences);
  return test == PairedTest::SignedRankExact ? ExactSignedRankP(ranks) : NormalSignedRankP(ranks);
}

PairedComparison ComparePaired(const std::vector<double>& reference, const std::vector<double>& other,
                               double min_effect) {
  const size_t pairs = std::min(reference.size(), other.size());
  if (!AllPositiveTimes(reference) || !AllPositiveTimes(other)) {
    PairedComparison unknown;
    unknown.pairs = pairs;
    return unknown;
  }
  std::vector<double> log_ratios(pairs);
  for (size_t i = 0; i < pairs; ++i) log_ratios[i] = std::log(other[i] / reference[i]);
  return FromLogRatios(std::move(log_ratios), min_effect);
}

std::vector<PairedComparison> CompareWithReference(const std::vector<std::vector<std::optional<double>>>& samples,
                                                   double min_effect) {
  std::vector<PairedComparison> comparisons;
  if (samples.size() < 2) return comparisons;
  const std::vector<std::optional<double>>& reference = samples[0];
  for (size_t c = 1; c < samples.size(); ++c) {
    const std::vector<std::optional<double>>& other = samples[c];
    std::vector<double> reference_paired, other_paired;
    for (size_t round = 0; round < std::min(reference.size(), other.size()); ++round) {
      if (!reference[round] || !other[round]) continue;
      reference_paired.push_back(*reference[round]);
      other_paired.push_back(*other[round]);
    }
    comparisons.push_back(ComparePaired(reference_paired, other_paired, min_effect));
  }
  return comparisons;
}

}  // namespace batch
