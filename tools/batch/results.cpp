/*
 * Turns raw per-run times into per-cycle figures, converts paint methods to and from their names,
 * and splits painted samples into measured values and timeouts.
 */
#include "results.h"

#include <algorithm>

namespace batch {

// Gives one figure per sample in the same order: 12 us at 3 cycles becomes 12 / 4 = 3.
std::vector<double> PerCycle(const std::vector<double>& us, int32_t cycles) {
  if (cycles < 0) return {};
  const double n = static_cast<double>(cycles) + 1;  // 2147483647 + 1 must not wrap
  std::vector<double> per_cycle;
  per_cycle.reserve(us.size());
  for (double v : us) per_cycle.push_back(v / n);
  return per_cycle;
}

std::string_view PaintMethodName(PaintMethod method) {
  switch (method) {
    case PaintMethod::FrameSync: return "frame-sync";
    case PaintMethod::Observer: return "observer";
    case PaintMethod::NoCompositor: break;
  }
  return "none";
}

std::optional<PaintMethod> ParsePaintMethod(std::string_view name) {
  // Searches by PaintMethodName, so both directions share one spelling; the match is exact and
  // case-sensitive.
  for (PaintMethod m : {PaintMethod::NoCompositor, PaintMethod::FrameSync, PaintMethod::Observer})
    if (PaintMethodName(m) == name) return m;
  return std::nullopt;
}

std::vector<double> TestResult::PaintedUs() const {
  std::vector<double> figures;
  for (const std::optional<double>& p : painted)
    if (p) figures.push_back(*p);
  return figures;
}

int TestResult::PaintedTimeouts() const {
  // Together with the size of PaintedUs() this adds up to painted.size().
  return static_cast<int>(std::count(painted.begin(), painted.end(), std::nullopt));
}

}  // namespace batch
