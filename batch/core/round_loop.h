// The rounds of a batch: warm-up rounds, counted rounds, a run done again
// when the window was disturbed during it, extra rounds for the rounds the
// machine slowed, and leaving those out. The window is reached only through
// the hooks, so the loop is exercised without a display.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "progress.h"
#include "results.h"
#include "rounds.h"

namespace batch {

// What one click of a test gave.
struct RunReading {
  int64_t ms = 0;  // what the result label showed
  double us = 0;   // the same interval from the precise clock readings
  PaintMethod painted_method = PaintMethod::NoCompositor;
  std::optional<double> painted_us;  // nothing: no compositor, or not painted within the bound
  // On Wayland, how often the run waited for the compositor to give a buffer
  // back; nothing on X11.
  std::optional<int64_t> release_waits = std::nullopt;
};

struct RoundHooks {
  // Runs test `test` (an index into kTests) once with `cycles`; throws what
  // the test raises.
  std::function<RunReading(size_t test, int32_t cycles)> click;
  // Before each click: has the window shown and starts watching it.
  std::function<void()> ready;
  // After a click: why the window was not shown in full during it; empty
  // when it was.
  std::function<std::string()> disturbance;
};

struct RoundPlan {
  int warmup = 0;   // rounds run first and not counted
  int repeat = 0;   // counted rounds asked for
  int retries = 0;  // runs done again after a disturbed one before the test is invalid
};

struct RoundsDone {
  int rounds_run = 0;  // counted rounds, extra ones included
  RoundScreen screen;  // which of them the machine slowed
};

// Runs every test of `results` once per round, in their order, each with its
// own `cycles`, and fills in their samples, `repeated`, `invalid` and
// `error`; a test that raised or became invalid runs no more. Rounds the
// machine slowed as a whole are run again, up to `repeat` more, until
// `repeat` clean ones are in; when at least kMinCleanRounds are clean, the
// slowed rounds' samples move to each result's `excluded`.
RoundsDone RunRounds(std::vector<TestResult>& results, const RoundPlan& plan, const RoundHooks& hooks,
                     Progress& progress);

}  // namespace batch
