#include "rounds.h"

#include <algorithm>
#include <cmath>

namespace batch {

namespace {

// Linear interpolation between order statistics, as the quartiles elsewhere.
double Quantile(std::vector<double> values, double q) {
  std::sort(values.begin(), values.end());
  const double at = q * static_cast<double>(values.size() - 1);
  const size_t below = static_cast<size_t>(std::floor(at));
  const size_t above = std::min(below + 1, values.size() - 1);
  return values[below] + (values[above] - values[below]) * (at - static_cast<double>(below));
}

}  // namespace

int RoundScreen::Disturbed() const { return static_cast<int>(std::count(disturbed.begin(), disturbed.end(), true)); }

RoundScreen ScreenRounds(const std::vector<std::vector<RoundSample>>& tests, int rounds, double limit) {
  RoundScreen screen;
  screen.factors.assign(static_cast<size_t>(std::max(rounds, 0)), 0.0);
  screen.disturbed.assign(screen.factors.size(), false);
  std::vector<std::vector<double>> ratios(screen.factors.size());
  for (const std::vector<RoundSample>& samples : tests) {
    if (samples.size() < 3) continue;
    std::vector<double> values;
    for (const RoundSample& s : samples) values.push_back(s.value);
    // The lower quartile, not the median: when a spell covers most of a run
    // the median is the slow speed, and the clean rounds would look fast
    // instead of the slow ones slow.
    const double usual = Quantile(std::move(values), 0.25);
    if (!(usual > 0)) continue;
    for (const RoundSample& s : samples)
      if (s.round >= 0 && s.round < rounds) ratios[static_cast<size_t>(s.round)].push_back(s.value / usual);
  }
  for (size_t r = 0; r < ratios.size(); ++r) {
    if (ratios[r].size() < kMinTestsToJudge) continue;
    screen.judged = true;
    screen.factors[r] = Quantile(ratios[r], 0.5);
    screen.disturbed[r] = screen.factors[r] > limit;
  }
  return screen;
}

}  // namespace batch
