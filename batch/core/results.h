// What the runs of one test gave, and the figures drawn from them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "options.h"
#include "stats.h"

namespace batch {

// How a run's painted figure was found: no compositing manager ran (no
// figure), the compositor's frame-drawn answer, an observer reading the
// screen back, or a Wayland compositor's presentation feedback.
enum class PaintMethod { NoCompositor, FrameSync, Observer, Presentation };

// "none", "frame-sync", "observer", "presentation-time": the names the
// reports and the store use.
std::string_view PaintMethodName(PaintMethod method);
// The method a name stands for; nothing for another name.
std::optional<PaintMethod> ParsePaintMethod(std::string_view name);

// Microseconds per cycle of each run: a run of `cycles` makes cycles + 1 of
// them, and none at all when cycles < 0, which has no per-cycle figure.
std::vector<double> PerCycle(const std::vector<double>& us, int32_t cycles);

struct TestResult {
  size_t test = 0;  // index into kTests
  std::string caption;  // what the test's button says in the window
  int32_t cycles = 0;
  // One entry per counted run, in round order: what the result label showed,
  // and the same interval from the precise clock readings.
  std::vector<double> ms;
  std::vector<double> us;
  // The painted figure of each counted run, in the same order as `us`:
  // microseconds from the run's first clock reading until the compositor had
  // painted its last picture; nothing for a run whose picture was not
  // painted within the wait's bound (never a time). Empty when no run had a
  // compositing manager to wait for (painted_method NoCompositor).
  PaintMethod painted_method = PaintMethod::NoCompositor;
  std::vector<std::optional<double>> painted;
  std::vector<int> rounds;  // the counted round (0-based) each of them came from
  // On Wayland, the times each counted run waited for the compositor to give
  // a buffer back, in the same order as `us`; empty on X11, which lends none.
  std::vector<int64_t> release_waits;
  // Runs of rounds the machine slowed down as a whole: kept, not counted.
  struct Excluded {
    std::vector<int> rounds;
    std::vector<double> ms, us;
    std::vector<std::optional<double>> painted;  // as `painted`, empty when that is
    std::vector<int64_t> release_waits;          // as `release_waits`, empty when that is
  } excluded;
  int repeated = 0;  // runs done again because the window was not fully shown
  std::optional<std::string> invalid;  // why the row has no figures although it ran
  std::optional<std::string> error;    // the message of what a run raised
  // With --compare: the earlier run's per-cycle figure (of the figure
  // compared, drawn or painted), and new against old.
  std::optional<Estimate> baseline;
  std::optional<Comparison> comparison;

  // Moves the samples of the rounds marked in `disturbed` to `excluded`.
  void Exclude(const std::vector<bool>& disturbed);

  bool HasFigures() const { return !error && !invalid && !us.empty(); }
  std::optional<Estimate> Ms() const { return HasFigures() ? Describe(ms) : std::nullopt; }
  std::optional<Estimate> Us() const { return HasFigures() ? Describe(us) : std::nullopt; }
  std::vector<double> UsPerCycle() const { return HasFigures() ? PerCycle(us, cycles) : std::vector<double>{}; }
  std::optional<Estimate> UsPerCycleEstimate() const { return Describe(UsPerCycle()); }

  // The painted times that exist, and the runs that timed out instead.
  std::vector<double> PaintedUs() const;
  int PaintedTimeouts() const;
  std::optional<Estimate> PaintedUsEstimate() const { return HasFigures() ? Describe(PaintedUs()) : std::nullopt; }
  std::vector<double> PaintedPerCycle() const { return HasFigures() ? PerCycle(PaintedUs(), cycles) : std::vector<double>{}; }
  std::optional<Estimate> PaintedPerCycleEstimate() const { return Describe(PaintedPerCycle()); }
  // The per-cycle samples of either figure.
  std::vector<double> PerCycleOf(Figure figure) const {
    return figure == Figure::Painted ? PaintedPerCycle() : UsPerCycle();
  }
};

}  // namespace batch
