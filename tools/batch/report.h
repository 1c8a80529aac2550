// The report of a batch: the machine and display it ran on, the settings,
// and one row per test, as a table, CSV, JSON or an SVG chart.
#pragma once

#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "options.h"
#include "results.h"

namespace batch {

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
  bool direct_rendering = true;  // the server offers DRI; false: it draws in software only
};

// A display reached over the network: DISPLAY names a host (other than
// "unix", the local socket). SSH forwarding ("localhost:10") counts too.
bool IsRemoteDisplay(std::string_view display);

// One line per thing known to distort the results.
std::vector<std::string> Warnings(const MachineInfo& machine);

// The CPU model from the text of /proc/cpuinfo; "unknown" when it says none.
std::string CpuModel(std::string_view cpuinfo);

struct Report {
  MachineInfo machine;
  std::vector<std::string> warnings;
  Settings settings;
  std::string started;  // ISO 8601, UTC
  std::vector<TestResult> results;
  bool compared = false;  // ratios present (--compare given)
};

void WriteTable(std::ostream& out, const Report& report);
void WriteCsv(std::ostream& out, const Report& report);
void WriteJson(std::ostream& out, const Report& report);
// Horizontal bars of us per cycle: the median as the bar, min to max as
// whiskers, one row per test.
void WriteChart(std::ostream& out, const Report& report);

// A CSV field, quoted when it holds a comma, quote or line break.
std::string CsvField(std::string_view text);
// Text for XML character data and attribute values.
std::string XmlEscape(std::string_view text);
// Round axis ticks from 0 that cover `max`: steps of 1, 2 or 5 times a power
// of ten, at most about 6 intervals; the last tick is >= max.
std::vector<double> AxisTicks(double max);

}  // namespace batch
