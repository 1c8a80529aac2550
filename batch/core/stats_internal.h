// What the comparisons of runs share, written once: medians and quantiles of
// sorted values, the seeded bootstrap, the sign test and the rule that turns
// a p-value and a ratio with its interval into a verdict. For the statistics
// sources only; the promises to callers are in stats.h and paired.h.
#pragma once

#include <cstddef>
#include <cstdint>
#include <random>
#include <vector>

#include "stats.h"

namespace batch::stats_internal {

// Median of values already sorted (mean of the middle two for an even count).
double SortedMedian(const std::vector<double>& sorted);
// Linear interpolation between order statistics (the usual default of
// statistics packages).
double SortedQuantile(const std::vector<double>& sorted, double p);

inline constexpr int kResamples = 2000;
inline constexpr uint64_t kBootstrapSeed = 0x6472617762656e63;  // any constant; fixed so reports repeat

// Indices below a count, two from each 64-bit draw (the engine is most of a
// resample's cost). std::uniform_int_distribution is not the same on every
// standard library; this is, so the same samples give the same interval
// everywhere. Multiply-shift: the bias is count / 2^32, nothing for our counts.
class IndexDraws {
 public:
  explicit IndexDraws(uint64_t seed) : engine_(seed) {}
  size_t Next(size_t count);

 private:
  std::mt19937_64 engine_;
  uint64_t bits_ = 0;
  bool spare_ = false;
};

// The median of a resample of `sorted`, drawn with replacement. Order
// statistics of the drawn indices are those of the drawn values, since the
// samples are sorted: counting the indices replaces a sort per resample.
// `counts` is scratch space, kept by the caller across resamples.
double ResampledMedian(IndexDraws& draws, const std::vector<double>& sorted, std::vector<size_t>& counts);

bool AllPositiveTimes(const std::vector<double>& samples);

// Two-sided sign test: the chance that at least `k` of `n` fall on one side
// when each side is as likely as the other; 1 for n == 0.
double SignTestP(size_t k, size_t n);

// A change counts only when p < 0.05, the ratio's interval lies entirely on
// one side of 1, and |ratio - 1| >= min_effect; otherwise no change.
Verdict Judge(double p_value, double ratio, double ratio_low, double ratio_high, double min_effect);

}  // namespace batch::stats_internal
