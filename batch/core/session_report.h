// A comparison session as reported and stored: each configuration's runs as
// a Report of its own (so every per-run figure, row and check applies to
// them as to a single run), and per test each configuration against the
// reference, paired by round. The writers are in session_formats.h.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "paired.h"
#include "report.h"
#include "session.h"

namespace batch {

// "random", "abba"; and back.
std::string_view SessionOrderName(SessionOrder order);
std::optional<SessionOrder> ParseSessionOrder(std::string_view name);

// One configuration of a session.
struct SessionEntry {
  std::string name;     // the short name the tables show: "A", "B"... or as given
  std::string display;  // as given; empty: the session's own $DISPLAY
  std::string build;    // the drawbench-batch it ran, as given; empty: the session's own
  std::string backend;  // the platform backend that drew ("x11")
  // Its runs as a run of its own: the tool version and machine its process
  // reported, its placement, and per test (in the session's test order) the
  // samples with the counted round each came from (TestResult::rounds), so
  // that pairing by round survives a round missing on one side.
  Report run;
};

struct SessionReport {
  std::string version;  // of the tool that drove the session
  std::string started, finished;  // ISO 8601, UTC
  Settings settings;    // the session's options (rounds, warm-up, cycles, tests)
  SessionOrder order = SessionOrder::Random;
  uint64_t seed = 0;    // the Random order's seed, recorded to replay the plan
  Figure figure = Figure::Drawn;  // which figure the comparisons are of
  std::vector<SessionEntry> configurations;  // [0] is the reference
  // comparisons[t][c - 1]: configuration c against the reference on the
  // session's test t (settings.tests order); see CompareEntries.
  std::vector<std::vector<PairedComparison>> comparisons;
  int rounds_run = 0;  // counted rounds begun
  // Set when a configuration was lost: what was measured until then is kept.
  std::optional<SessionResult::Lost> lost;
  std::vector<std::string> warnings;

  bool Complete() const { return !lost; }
  // Per configuration 1..k-1 (index c - 1): tests faster, slower, unchanged, unknown.
  std::vector<VerdictCounts> Counts() const { return CountVerdicts(comparisons); }
};

// The paired comparisons of the entries' runs, per test and configuration
// against configurations[0], from each sample's round: what the driver
// computes and what a session read back from the store is given again.
std::vector<std::vector<PairedComparison>> CompareEntries(const std::vector<SessionEntry>& configurations,
                                                          Figure figure, double min_effect = kMinEffect);

// Every warning of the session for a reader: the session's own, then those
// every configuration has (the same machine says the same of each) once,
// then each configuration's others, named ("B: ...").
std::vector<std::string> SessionWarnings(const SessionReport& report);

// The one-line summary per configuration against the reference, as the
// table and the HTML report print it:
//   "B against A: 2 faster, 11 slower, 2 unchanged"  (", 1 unknown" when any)
std::string CountsLine(const SessionReport& report, size_t configuration);

}  // namespace batch
