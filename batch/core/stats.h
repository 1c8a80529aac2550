// Statistics of the timed runs of one test, and whether two sets of runs
// differ by more than noise. Pure functions, no display.
//
// Why these methods: on a shared desktop the samples are skewed and carry
// outliers (another process, the scheduler moving the X server), so nothing
// here assumes normality. The median with a distribution-free interval
// describes a test; a rank test (Mann-Whitney U) tells whether two runs
// differ. Significance alone is not enough: with 30 samples a side, a 1% shift
// is "significant" but no desktop user would notice it, so a change must also
// be at least kMinEffect. The interval of the ratio comes from a bootstrap
// with a fixed seed, so the same samples always give the same report.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace batch {

struct Estimate {  // of one test's samples (e.g. us per cycle of each timed run)
  size_t n = 0;
  // The median (mean of the middle two for an even count) and its 95%
  // interval [x(k), x(n+1-k)] between order statistics, with the largest k
  // whose binomial coverage is at least 95%. Below 6 samples no pair reaches
  // 95%: the interval is min..max and ci_level the coverage it has
  // (1 - 2^(1-n), 0 for one sample).
  double median = 0, ci_low = 0, ci_high = 0;
  double ci_level = 0.95;  // coverage actually reached, >= 0.95 from 6 samples
  double mean = 0, sd = 0, cv = 0;  // sample sd (n - 1), 0 for n == 1; cv = sd / mean, 0 when mean is 0
  double min = 0, max = 0;
  // Indices into the samples as given (not sorted) outside Tukey's fences,
  // 1.5 IQR beyond the quartiles (linearly interpolated quartiles). Tukey
  // rather than a MAD rule: the runs of a quiet test are often nearly equal,
  // and a MAD of almost 0 would call every small wobble an outlier.
  std::vector<size_t> outliers;
};

// Nothing for no samples, or when any sample is NaN or infinite (a broken
// measurement has no statistics).
std::optional<Estimate> Describe(const std::vector<double>& samples);

// A spread too wide to trust the median: the 95% interval wider than this
// fraction of the median.
inline constexpr double kMaxRelativeSpread = 0.10;
// Why an estimate is too uncertain to trust, or nothing when it is fine: the
// interval is wider than kMaxRelativeSpread of the median, the median is not
// positive, or there are too few samples for a 95% interval at all. `what`
// reads alike for every test it concerns, so that one line can name them
// all; `detail` is this estimate's own figure ("3 runs", "12.3%"), or empty.
struct SpreadProblem {
  std::string detail, what;
};
std::optional<SpreadProblem> SpreadWarning(const Estimate& estimate);

enum class Verdict { Faster, Slower, NoChange, Unknown };  // Unknown: too few samples to tell
// "faster", "slower", "no significant change", "unknown".
std::string_view VerdictName(Verdict verdict);

struct Comparison {
  double ratio = 0;  // median(new) / median(old); > 1 means new is slower (these are times)
  double ratio_low = 0, ratio_high = 0;  // 95% interval of that ratio
  double p_value = 1;  // two-sided Mann-Whitney U
  Verdict verdict = Verdict::Unknown;
};

// The smallest change worth reporting, as a fraction of the old median: above
// what two runs of the same build differ by on a quiet shared machine (up to
// about 3.5% here), so that "slower" means the build, not the moment.
inline constexpr double kMinEffect = 0.05;

// New against old. A change counts only when p < 0.05, the ratio's interval
// lies entirely on one side of 1, and |ratio - 1| >= min_effect.
// p: exact Mann-Whitney distribution without ties when n * m <= 2500, else the
// normal approximation with tie and continuity corrections. Ratio interval:
// percentile bootstrap of the medians, 2000 resamples, fixed seed.
// Unknown (ratio, interval and p left at 0, 0, 0, 1) when either side has
// fewer than 3 samples or any sample is not a finite positive time.
Comparison Compare(const std::vector<double>& old_samples, const std::vector<double>& new_samples,
                   double min_effect = kMinEffect);

// Tests that changed together: when at least 4 tests were compared and
// either at least 80% of them came out slower, or faster, or their ratios
// lie on one side of 1 more often than chance allows (sign test, p <= 1%)
// with a median ratio at least half the minimum effect from 1, the median
// ratio of all of them. A change in one kind of control does not move them
// all; a machine in another state (this is seen for whole runs on shared
// hosts), another X server or another load does. Nothing otherwise.
std::optional<double> CommonShift(const std::vector<Comparison>& comparisons);

}  // namespace batch
