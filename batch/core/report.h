// The report of a batch: the machine and display it ran on, where it ran,
// the settings, and one row per test, as a table, CSV, JSON or an SVG chart.
#pragma once

#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "environment.h"
#include "options.h"
#include "placement.h"
#include "results.h"
#include "rounds.h"

namespace batch {

// Bumped whenever a field changes meaning or goes away; docs/batch-report.schema.json describes it.
inline constexpr int kSchemaVersion = 1;

struct MachineInfo {
  std::string host;
  std::string cpu;  // model name
  unsigned cpus = 0;
  std::string display;  // as the connection names it: ":0", "host:10.0"
  std::string vendor;   // of the X server
  int release = 0;
  int screen_width = 0, screen_height = 0, depth = 0;
  std::optional<std::string> window_manager;  // none running: nullopt
  std::optional<std::string> compositor;      // none running: nullopt; unnamed: "unnamed"
  std::string font_family;  // the face the window draws with
  double font_pixels = 0;
  bool fallback_font = false;  // not the face the layout was drawn for
  RendererInfo renderer;       // what draws: hardware, software or unknown
  std::string dri;             // the server's direct-rendering extensions and GL's driver (DriText)
  bool xwayland = false;       // the X server is a Wayland compositor's
};

// Where the runs ran and how busy the machine was.
struct Conditions {
  Placement placement;
  CpuClock clock;  // of the runner's CPU
  std::optional<LoadAverage> load_start, load_end;
};

// A display reached over the network: DISPLAY names a host (other than
// "unix", the local socket). SSH forwarding ("localhost:10") counts too.
bool IsRemoteDisplay(std::string_view display);

// One line per thing known to distort the results.
std::vector<std::string> Warnings(const MachineInfo& machine);
// The same for where the runs ran and the load.
std::vector<std::string> Warnings(const Conditions& conditions, unsigned cpus);
// What makes tests' figures less trustworthy (too few runs, too wide an
// interval, repeated or unpainted runs): one line per kind, naming the tests
// it concerns.
std::vector<std::string> Warnings(const std::vector<TestResult>& results);
// Lines about one test each ("Button3: what", "Button3 (detail): what")
// gathered into one line per `what`, at the place of its first: "what:
// Button3 (detail), Button5 (detail)", or "all N tests" when they are all
// `tests` of the run. Other lines stay as they are. Runs stored before
// warnings were gathered show alike.
std::vector<std::string> GatherWarnings(const std::vector<std::string>& lines, size_t tests);
// The rounds left out because the machine slowed down as a whole, or that
// it did so all through the run.
std::vector<std::string> Warnings(const RoundScreen& screen, int rounds_asked);

// The CPU model from the text of /proc/cpuinfo; "unknown" when it says none.
std::string CpuModel(std::string_view cpuinfo);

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

void WriteTable(std::ostream& out, const Report& report);
// One record per test; the machine and settings columns repeat on every row
// so that any CSV reader loads the file as it is.
void WriteCsv(std::ostream& out, const Report& report);
void WriteJson(std::ostream& out, const Report& report);
// Microseconds per cycle, one panel per group with its own axis: the median
// as a bar, its confidence interval as whiskers; with --compare the earlier
// run's bar beside it.
void WriteChart(std::ostream& out, const Report& report);

// `value` with `decimals` digits after the point ("%.*f").
std::string Fixed(double value, int decimals);
// About three significant figures, never in exponent form.
std::string Short(double value);
// Digits after the point that ticks `step` apart need.
int TickDecimals(double step);
// A CSV field, quoted when it holds a comma, quote or line break.
std::string CsvField(std::string_view text);
// Text for XML character data and attribute values.
std::string XmlEscape(std::string_view text);
// Round axis ticks from 0 that cover `max`: steps of 1, 2 or 5 times a power
// of ten, at most about 6 intervals; the last tick is >= max.
std::vector<double> AxisTicks(double max);

}  // namespace batch
