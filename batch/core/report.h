// The report of a batch: the machine and display it ran on, where it ran,
// the settings, and one row per test. Its warnings are in warnings.h, the
// table, CSV and chart in formats.h.
#pragma once

#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "options.h"
#include "machine.h"
#include "results.h"
#include "rounds.h"

namespace batch {

// Bumped whenever a field changes meaning or goes away; docs/batch-report.schema.json describes it.
inline constexpr int kSchemaVersion = 2;

struct Report {
  std::string version;  // of the tool
  MachineInfo machine;
  Conditions conditions;
  std::vector<std::string> warnings;
  Settings settings;
  std::string started, finished;  // ISO 8601, UTC
  std::vector<TestResult> results;
  // Counted rounds run, extra ones included, and which of them the machine
  // slowed as a whole (their samples are in each result's `excluded`).
  int rounds_run = 0;
  RoundScreen screen;
  double rounds_limit = kDisturbedFactor;  // the factor above which a round was disturbed
  bool compared = false;  // comparisons present (--compare given)
  Figure compared_figure = Figure::Drawn;  // --figure: which figure the comparisons are of
  std::string compared_with;  // what --compare named
};

// How the report's painted figures were found: the method of its tests'
// readings (the first test that has one), NoCompositor when no run had a compositing
// manager to wait for.
PaintMethod PaintedMethod(const Report& report);
// What the header and the JSON say of it: "painted figure by frame-sync", or
// "no painted figure".
std::string PaintedText(const Report& report);

// Where the runner and the X server ran, as the header says it:
// "same: runner on CPU 1, X server (Xvfb, pid 42) on CPU 1".
// `server`: what the runner's peer is called, "X server" or "compositor".
std::string PlacementText(const Placement& placement, std::string_view server = "X server");

}  // namespace batch
