/*
 * Turns a test's raw run times into per-cycle figures, translates paint methods to and from their
 * names, and moves the runs of disturbed rounds out of a result. A result holds parallel vectors
 * in which one index means one run, so Exclude shifts them together. Figures read after Exclude
 * cover just the kept runs.
 */
#include "results.h"

#include <algorithm>

namespace batch {

// The divisor is cycles + 1, so 10 µs at a counter of 4 gives 2 µs; a negative counter gives no
// figures.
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
    case PaintMethod::Presentation: return "presentation-time";
    case PaintMethod::NoCompositor: break;
  }
  return "none";
}

// Matches against PaintMethodName, so "none" parses to NoCompositor, while an unknown name gives
// nullopt.
std::optional<PaintMethod> ParsePaintMethod(std::string_view name) {
  for (PaintMethod m : {PaintMethod::NoCompositor, PaintMethod::FrameSync, PaintMethod::Observer,
                        PaintMethod::Presentation})
    if (PaintMethodName(m) == name) return m;
  return std::nullopt;
}

// Skips runs without a reading, so positions here need not match those in `us` or `rounds`.
std::vector<double> TestResult::PaintedUs() const {
  std::vector<double> figures;
  for (const std::optional<double>& p : painted)
    if (p) figures.push_back(*p);
  return figures;
}

int TestResult::PaintedTimeouts() const {
  return static_cast<int>(std::count(painted.begin(), painted.end(), std::nullopt));
}

}  // namespace batch

namespace batch {

void TestResult::Exclude(const std::vector<bool>& disturbed) {
  size_t kept = 0;
  for (size_t i = 0; i < us.size(); ++i) {
    // A run with no recorded round gets -1 and is kept.
    const int round = i < rounds.size() ? rounds[i] : -1;
    const bool has_painted = i < painted.size();
    const bool has_waits = i < release_waits.size();
    if (round >= 0 && static_cast<size_t>(round) < disturbed.size() && disturbed[static_cast<size_t>(round)]) {
      excluded.rounds.push_back(round);
      excluded.ms.push_back(ms[i]);
      excluded.us.push_back(us[i]);
      if (has_painted) excluded.painted.push_back(painted[i]);
      if (has_waits) excluded.release_waits.push_back(release_waits[i]);
      continue;
    }
    // Kept runs slide down in order: with round 1 of 0, 1, 2 disturbed, run 2 lands in slot 1.
    ms[kept] = ms[i];
    us[kept] = us[i];
    if (i < rounds.size()) rounds[kept] = round;
    if (has_painted) painted[kept] = painted[i];
    if (has_waits) release_waits[kept] = release_waits[i];
    ++kept;
  }
  ms.resize(kept);
  us.resize(kept);
  if (rounds.size() > kept) rounds.resize(kept);
  if (painted.size() > kept) painted.resize(kept);
  if (release_waits.size() > kept) release_waits.resize(kept);
}

}  // namespace batch
