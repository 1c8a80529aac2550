/*
 * Turns a finished Report into a table for reading, a CSV with one row per test, or a JSON
 * document, and words the warnings about a run. The Warnings overloads look at the machine, the
 * conditions, the results and the screening of rounds. The writers do not call them: the table and
 * the JSON print what Report::warnings already holds, so it must be filled before writing. The
 * three writers take their figures from the same estimate methods of TestResult and find a test's
 * names through its index into kTests. A missing figure becomes a dash, an empty field or null, so
 * that it cannot be read as zero.
 */
#include "report.h"

#include <cmath>
#include <cstdio>
#include <nlohmann/json.hpp>

namespace batch {

// A host name before the display number makes the display remote: "pc7:0" and "localhost:10.0"
// are, ":0" and "unix:0" are not. Text without a colon counts as local.
bool IsRemoteDisplay(std::string_view display) {
  if (display.empty() || display[0] == '/') return false;  // a socket path is local
  // Takes the last colon because the host may contain some itself: "::1:0" gives the host "::1".
  const size_t colon = display.rfind(':');
  if (colon == std::string_view::npos) return false;
  const std::string_view host = display.substr(0, colon);
  return !host.empty() && host != "unix";
}

// The checks are independent, so one machine can collect several warnings, in this fixed order.
std::vector<std::string> Warnings(const MachineInfo& m) {
  std::vector<std::string> warnings;
  if (m.compositor)
    warnings.push_back("a compositing manager runs (" + *m.compositor +
                       "): the window reaches the screen through it, which adds its own cost and delay");
  if (m.xwayland)
    warnings.push_back("the X server is Xwayland: every picture also goes through the Wayland compositor, "
                       "so the times include its path");
  if (IsRemoteDisplay(m.display))
    warnings.push_back("the display " + m.display +
                       " is remote: every request crosses the network, so the times measure the connection");
  if (m.fallback_font)
    warnings.push_back("the fallback font " + m.font_family +
                       " is used instead of Liberation Sans: texts have other widths than the layout was drawn for");
  // Only a definite finding of software rendering warns; any other value of rendering stays
  // silent.
  if (m.renderer.rendering == Rendering::Software)
    warnings.push_back("the display renders in software (" + m.renderer.renderer +
                       "), as Xvfb and VNC servers do, so the times say little about a desktop's graphics");
  if (!m.window_manager)
    warnings.push_back("no window manager runs: the window has no frame and nothing manages it, unlike on a desktop");
  return warnings;
}

// The number of CPUs is handed to LoadWarning, which judges each load average with it.
std::vector<std::string> Warnings(const Conditions& c, unsigned cpus) {
  std::vector<std::string> warnings;
  const Placement& p = c.placement;
  // In Free mode nothing was to be set, so applied being false is no failure there.
  if (p.mode != CpuMode::Free && !p.applied)
    warnings.push_back("CPU placement '" + std::string(CpuModeName(p.mode)) + "' could not be set (" +
                       p.not_applied_reason + "): the scheduler decides, and figures may differ from run to run");
  // Adds nothing when the load was not read or LoadWarning has no objection. The suffix tells the
  // two readings apart, since both may warn.
  const auto load = [&](const std::optional<LoadAverage>& at, const char* when) {
    if (!at) return;
    if (auto w = LoadWarning(*at, cpus)) warnings.push_back(*w + " (" + when + ")");
  };
  load(c.load_start, "at the start");
  load(c.load_end, "at the end");
  return warnings;
}

// The first result with a method speaks for the whole report. One without a method does not settle
// it, because a later test may have one.
PaintMethod PaintedMethod(const Report& report) {
  for (const TestResult& t : report.results)
    if (t.painted_method != PaintMethod::NoCompositor) return t.painted_method;
  return PaintMethod::NoCompositor;
}

std::vector<std::string> Warnings(const std::vector<TestResult>& results) {
  std::vector<std::string> warnings;
  for (const TestResult& r : results) {
    const std::string name(kTests[r.test].name);
    // An invalid test gets this reason but no warning about late painting below, as it has no
    // figure to qualify.
    if (r.invalid) warnings.push_back(name + " has no figure: " + *r.invalid);
    if (const int late = r.PaintedTimeouts(); late > 0 && !r.invalid)
      warnings.push_back(name + ": " + std::to_string(late) + " of " + std::to_string(r.painted.size()) +
                         (r.painted.size() == 1 ? " run was" : " runs were") +
                         " not painted within the wait's bound: they have no painted figure");
    // Not tied to validity: a test that ended up invalid still reports how many of its runs were
    // repeated.
    if (r.repeated > 0)
      warnings.push_back(name + ": " + std::to_string(r.repeated) + (r.repeated == 1 ? " run was" : " runs were") +
                         " repeated because the window was not fully shown");
    // A test without an estimate has no spread to judge and is passed over.
    if (const auto e = r.UsPerCycleEstimate())
      if (auto w = SpreadWarning(*e)) warnings.push_back(name + ": " + *w);
  }
  return warnings;
}

std::string CpuModel(std::string_view cpuinfo) {
  // x86 says "model name"; other architectures use other keys.
  static constexpr std::string_view keys[] = {"model name", "Model", "Hardware", "cpu model", "Processor", "cpu"};
  // Keys in cpuinfo are padded before the colon, often with tabs. A carriage return is dropped at
  // the end only.
  const auto trim = [](std::string_view s) {
    const size_t first = s.find_first_not_of(" \t");
    // Text of blanks alone has no first character to keep, and npos must not reach the subtraction
    // below.
    if (first == std::string_view::npos) return std::string_view();
    const size_t last = s.find_last_not_of(" \t\r");
    return s.substr(first, last - first + 1);
  };
  // The keys form the outer loop, so their order decides and not the order of the lines: "model
  // name" wins even if a "Processor" line stands earlier in the text.
  for (std::string_view key : keys) {
    size_t start = 0;
    while (start < cpuinfo.size()) {
      size_t end = cpuinfo.find('\n', start);
      // The last line may lack a line break. Then start becomes size + 1 and the loop ends.
      if (end == std::string_view::npos) end = cpuinfo.size();
      const std::string_view line = cpuinfo.substr(start, end - start);
      start = end + 1;
      const size_t colon = line.find(':');
      // The whole key must match, with its case, so a "cpu MHz" line is not taken for "cpu".
      if (colon == std::string_view::npos || trim(line.substr(0, colon)) != key) continue;
      const std::string_view value = trim(line.substr(colon + 1));
      // An empty value does not end the search; later lines and then the remaining keys are still
      // tried.
      if (!value.empty()) return std::string(value);
    }
  }
  return "unknown";
}

// Writes at most 63 characters, which bounds the text for very large values.
std::string Fixed(double value, int decimals) {
  char text[64];
  std::snprintf(text, sizeof text, "%.*f", decimals, value);
  return text;
}

// Keeps about three significant digits: 123.4 gives "123", 12.34 gives "12.3", 1.234 gives "1.23"
// and 0.01234 gives "0.0123". The size is judged before rounding, so 99.96 becomes "100.0".
std::string Short(double value) {
  const double a = std::fabs(value);
  return Fixed(value, a >= 100 ? 0 : a >= 10 ? 1 : a >= 1 ? 2 : a >= 0.1 ? 3 : 4);
}

// Counts the decimals from the power of ten of the step, which must be positive. For 0.05 the
// logarithm is about -1.3, its floor -2, so 2 decimals; for 20 the floor is 1, and max turns -1
// into 0. The small addend keeps a logarithm that lands just below a whole number from being
// floored one too low.
int TickDecimals(double step) { return std::max(0, -static_cast<int>(std::floor(std::log10(step) + 1e-9))); }

// Quotes only where a comma, quote or line break would upset the row, and doubles quotes inside:
// a"b becomes "a""b". Other text is returned as it is.
std::string CsvField(std::string_view text) {
  if (text.find_first_of(",\"\r\n") == std::string_view::npos) return std::string(text);
  std::string quoted = "\"";
  for (char c : text) {
    if (c == '"') quoted += '"';
    quoted += c;
  }
  return quoted + "\"";
}

std::string XmlEscape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&apos;"; break;
      // The cast matters where char is signed: without it, the bytes of UTF-8 characters would be
      // negative, count as control characters and turn into spaces.
      default:
        // Control characters other than tab and line breaks are not allowed in XML 1.0.
        if (static_cast<unsigned char>(c) < 0x20 && c != '\t' && c != '\n' && c != '\r')
          out += ' ';
        else
          out += c;
    }
  }
  return out;
}

namespace {

// Whole milliseconds stay whole; the median of an even count may end in .5.
std::string Milliseconds(double value) { return Fixed(value, value == std::floor(value) ? 0 : 1); }

// Width on a terminal: UTF-8 continuation bytes take no column.
size_t Columns(std::string_view text) {
  // Counts each code point as one column. "µs/cycle" has 9 bytes but 8 columns, and the dash in an
  // interval has 3 bytes for one column, so padding by size() would shift the table.
  size_t n = 0;
  for (char c : text)
    if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++n;
  return n;
}

// The flag right puts the fill in front, which aligns numbers at their last digit. A text wider
// than the column is kept whole and pushes the rest of its line along.
std::string Pad(std::string_view text, size_t width, bool right) {
  const size_t columns = Columns(text);
  // The comparison comes first because the subtraction is unsigned and would wrap for a text that
  // is too wide.
  const std::string fill(columns < width ? width - columns : 0, ' ');
  return right ? fill + std::string(text) : std::string(text) + fill;
}

std::string XServer(const MachineInfo& m) { return m.vendor + " " + std::to_string(m.release); }
// Gives a form like 1920x1080x24. It holds no comma or quote, so WriteCsv writes it without
// CsvField.
std::string Screen(const MachineInfo& m) {
  return std::to_string(m.screen_width) + "x" + std::to_string(m.screen_height) + "x" + std::to_string(m.depth);
}
std::string Font(const MachineInfo& m) {
  return m.font_family + " " + Fixed(m.font_pixels, m.font_pixels == std::floor(m.font_pixels) ? 0 : 1) + " px";
}
std::string RenderingText(const RendererInfo& r) {
  std::string text(RenderingName(r.rendering));
  // The renderer's name is preferred, and how it was detected is shown only when there is no name.
  if (!r.renderer.empty()) text += " (" + r.renderer + ")";
  else if (!r.how.empty()) text += " (" + r.how + ")";
  return text;
}

std::string PlacementText(const Placement& p) {
  std::string server = "X server";
  if (!p.server_command.empty()) server += " (" + p.server_command;
  // The opening depends on whether a command was written before: "X server (Xorg, pid 812)" with
  // both, "X server (pid 812)" with the process id alone.
  if (p.server_pid) server += (p.server_command.empty() ? " (pid " : ", pid ") + std::to_string(*p.server_pid);
  // The same two conditions that opened the parenthesis must close it.
  if (!p.server_command.empty() || p.server_pid) server += ")";
  std::string text(CpuModeName(p.mode));
  // A placement that failed shows its reason instead of CPU lists.
  if (p.mode != CpuMode::Free && !p.applied) return text + ", not applied: " + p.not_applied_reason;
  // An empty list means that the CPUs are not known and prints as "?".
  text += ": runner on CPU " + (p.runner_cpus.empty() ? "?" : CpuList(p.runner_cpus));
  text += ", " + server + " on CPU " + (p.server_cpus.empty() ? "?" : CpuList(p.server_cpus));
  return text;
}

std::string LoadText(const std::optional<LoadAverage>& load) {
  return load ? Fixed(load->one, 2) + " " + Fixed(load->five, 2) + " " + Fixed(load->fifteen, 2) : "unknown";
}

std::string CyclesText(const Settings& s) {
  // With a minimum time the counts in the settings were not the ones used, so they are not shown.
  if (s.min_time_ms > 0) return "chosen per test for at least " + std::to_string(s.min_time_ms) + " ms per run";
  return "counter " + std::to_string(s.counter) + ", growing " + std::to_string(s.growing) + ", bar " +
         std::to_string(s.bar);
}

// What the header says of the painted figure: how it was found, or that there is none.
std::string PaintedText(const Report& r) {
  const PaintMethod method = PaintedMethod(r);
  if (method == PaintMethod::NoCompositor) return "no painted figure";
  return "painted figure by " + std::string(PaintMethodName(method));
}

// Returns the lines without the leading "# ", which WriteTable adds. Warnings come last.
std::vector<std::string> HeaderLines(const Report& r) {
  const MachineInfo& m = r.machine;
  const Settings& s = r.settings;
  const CpuClock& clock = r.conditions.clock;
  std::string cpu_line = "host: " + m.host + ", CPU: " + m.cpu + " (" + std::to_string(m.cpus) + " CPUs)";
  if (clock.governor) cpu_line += ", governor " + *clock.governor;
  if (clock.mhz) cpu_line += ", " + Fixed(*clock.mhz, 0) + " MHz";
  std::vector<std::string> lines = {
      "drawbench-batch " + r.version + ", started " + r.started + ", finished " + r.finished,
      cpu_line,
      "display: " + m.display + ", X server: " + XServer(m) + (m.xwayland ? " (Xwayland)" : "") + ", screen " +
          std::to_string(m.screen_width) + "x" + std::to_string(m.screen_height) + ", depth " +
          std::to_string(m.depth) + ", rendering: " + RenderingText(m.renderer) +
          (m.dri.empty() ? "" : ", DRI: " + m.dri),
      "window manager: " + m.window_manager.value_or("none") + ", compositing manager: " + m.compositor.value_or("none") +
          ", " + PaintedText(r),
      "font: " + Font(m),
      "CPU placement: " + PlacementText(r.conditions.placement),
      "load average (1, 5, 15 min): " + LoadText(r.conditions.load_start) + " at the start, " +
          LoadText(r.conditions.load_end) + " at the end",
      "rounds: " + std::to_string(s.repeat) + ", each running every test once, after " + std::to_string(s.warmup) +
          " warm-up; cycles: " + CyclesText(s),
  };
  // The back of the list is still the line about rounds here, so this must stay ahead of the lines
  // pushed below. With 15 rounds asked for, 17 run and 2 disturbed, it adds "2 extra for 2".
  if (const int disturbed = r.screen.Disturbed(); disturbed > 0)
    lines.back() += "; " + std::to_string(r.rounds_run - s.repeat) + " extra for " + std::to_string(disturbed) +
                    " the machine slowed as a whole";

  // The comparison may rest on painted or drawn figures, and the line names the painted ones so
  // that the ratio is not taken for the other kind. kMinEffect is a fraction, hence the factor
  // 100.
  if (r.compared)
    lines.push_back("compared with: " + r.compared_with + " (" +
                    (r.compared_figure == Figure::Painted ? "painted figures: " : "") +
                    "ratio = new / old median " + (r.compared_figure == Figure::Painted ? "painted " : "") +
                    "µs per cycle, 95% interval; Mann-Whitney U at 5% and at least " +
                    Fixed(kMinEffect * 100, 0) + "% apart)");
  for (const std::string& w : r.warnings) lines.push_back("WARNING: " + w);
  return lines;
}

// Works on its own copy and replaces character by character, so a message keeps its length and
// stays within one row of the table.
std::string OneLine(std::string text) {
  for (char& c : text)
    if (c == '\n' || c == '\r' || c == '\t') c = ' ';
  return text;
}

}  // namespace

// Describes the slowed rounds in a single sentence whose ending tells what became of them. With
// rounds 3 and 7 disturbed at factors 1.4 and 1.62 it starts "rounds 3, 7 ran up to 1.62x slower".
// No disturbed round gives an empty list.
std::vector<std::string> Warnings(const RoundScreen& screen, int rounds_asked) {
  const int disturbed = screen.Disturbed();
  if (disturbed == 0) return {};
  std::string which;
  double worst = 0;
  // Reads disturbed and factors at the same index, so both must hold an entry for each round.
  for (size_t r = 0; r < screen.disturbed.size(); ++r)
    if (screen.disturbed[r]) {
      which += (which.empty() ? "" : ", ") + std::to_string(r + 1);
      worst = std::max(worst, screen.factors[r]);
    }
  const std::string what = std::string(disturbed == 1 ? "round " : "rounds ") + which + " ran up to " +
                           Fixed(worst, 2) + "x slower across all tests: other work on the machine";
  // Tested first because it is the stronger statement: below this limit the disturbed rounds are
  // not left out, so neither of the endings below would be true.
  if (screen.Clean() < kMinCleanRounds)
    return {what + "; too few steady rounds were left, so every round counts and the figures are not to be trusted"};
  // Enough steady rounds remain to judge by, but fewer than asked for. With 15 asked for and 13
  // steady, the text says 13 of the 15 are left to count.
  if (screen.Clean() < rounds_asked)
    return {what + "; left out, with " + std::to_string(screen.Clean()) + " of the " + std::to_string(rounds_asked) +
            " rounds asked for left to count"};
  // Reached when the steady rounds make up the number asked for, so the disturbed ones were fully
  // replaced.
  return {what + "; left out and run again"};
}

// Prints the header lines as "# " comments, a blank line, the column titles and one row per
// result. Titles and rows are written by separate code and must keep the same order, widths and
// conditions.
void WriteTable(std::ostream& out, const Report& r) {
  for (const std::string& line : HeaderLines(r)) out << "# " << line << '\n';
  out << '\n';

  // Widths in columns, not bytes, shared by the title row and the result rows.
  constexpr size_t kName = 9, kGroup = 7, kKind = 28, kCycles = 11, kRuns = 4, kMs = 7, kPer = 8, kCi = 17, kCv = 6;
  constexpr size_t kRatio = 6, kRatioCi = 13, kLate = 4;
  // The painted columns only where a compositor gave painted figures: the
  // table without one stays as it was.
  const bool painted = PaintedMethod(r) != PaintMethod::NoCompositor;
  out << Pad("test", kName, false) << ' ' << Pad("group", kGroup, false) << ' ' << Pad("kind", kKind, false) << ' ' << Pad("cycles", kCycles, true) << ' '
      << Pad("runs", kRuns, true) << "  " << Pad("ms", kMs, true) << "  " << Pad("µs/cycle", kPer, true) << ' '
      << Pad("95% interval", kCi, true) << ' ' << Pad("cv", kCv, true) << ' ' << Pad("min", kPer, true) << ' '
      << Pad("max", kPer, true);
  // The same condition guards the painted cells in each row below; changing one alone would put
  // figures under the wrong titles.
  if (painted)
    out << "  " << Pad("p. ms", kMs, true) << "  " << Pad("painted", kPer, true) << ' ' << Pad("95% interval", kCi, true)
        << ' ' << Pad("late", kLate, true);
  if (r.compared)
    out << "  " << Pad("ratio", kRatio, true) << ' ' << Pad("95% interval", kRatioCi, true) << "  verdict";
  out << '\n';

  for (const TestResult& result : r.results) {
    const TestInfo& info = kTests[result.test];
    out << Pad(info.name, kName, false) << ' ' << Pad(GroupName(info.group), kGroup, false) << ' '
        << Pad(info.kind, kKind, false) << ' '
        << Pad(std::to_string(result.cycles), kCycles, true) << ' '
        << Pad(std::to_string(result.us.size()), kRuns, true) << "  ";
    // The message takes the place of the figures, since a test that raised has none to show. This
    // is tested before invalid, so with both set the error is printed.
    if (result.error) {
      out << "error: " << OneLine(*result.error) << '\n';
      continue;
    }
    if (result.invalid) {
      out << "invalid: " << OneLine(*result.invalid) << '\n';
      continue;
    }
    const auto ms = result.Ms();
    const auto per = result.UsPerCycleEstimate();
    // The median is missing when there are no samples to estimate from, and a dash keeps the
    // column filled.
    out << Pad(ms ? Milliseconds(ms->median) : "-", kMs, true) << "  ";
    if (per) {
      out << Pad(Fixed(per->median, 3), kPer, true) << ' '
          << Pad(Fixed(per->ci_low, 3) + "–" + Fixed(per->ci_high, 3), kCi, true) << ' '
          << Pad(Fixed(per->cv * 100, 1) + "%", kCv, true) << ' ' << Pad(Fixed(per->min, 3), kPer, true) << ' '
          << Pad(Fixed(per->max, 3), kPer, true);
    } else {
      // Five dashes stand for the five cells of the branch above, so the painted and comparison
      // columns stay in place.
      out << Pad("-", kPer, true) << ' ' << Pad("-", kCi, true) << ' ' << Pad("-", kCv, true) << ' '
          << Pad("-", kPer, true) << ' ' << Pad("-", kPer, true);
    }
    if (painted) {
      const auto p_us = result.PaintedUsEstimate();
      const auto p = result.PaintedPerCycleEstimate();
      // The painted estimate is in microseconds and its column in milliseconds, hence the
      // division: 12345 prints as 12.3.
      out << "  " << Pad(p_us ? Fixed(p_us->median / 1000, 1) : "-", kMs, true) << "  "
          << Pad(p ? Fixed(p->median, 3) : "-", kPer, true) << ' '
          << Pad(p ? Fixed(p->ci_low, 3) + "–" + Fixed(p->ci_high, 3) : "-", kCi, true) << ' '
          << Pad(std::to_string(result.PaintedTimeouts()), kLate, true);
    }
    if (r.compared) {
      // An unknown verdict is treated like a missing ratio in the number columns. Only the last
      // column tells them apart: "unknown (too few runs)" against a bare "-".
      if (const auto& c = result.comparison; c && c->verdict != Verdict::Unknown) {
        out << "  " << Pad(Fixed(c->ratio, 3), kRatio, true) << ' '
            << Pad(Fixed(c->ratio_low, 3) + "–" + Fixed(c->ratio_high, 3), kRatioCi, true) << "  "
            << VerdictName(c->verdict);
      } else {
        out << "  " << Pad("-", kRatio, true) << ' ' << Pad("-", kRatioCi, true) << "  "
            << (result.comparison ? "unknown (too few runs)" : "-");
      }
    }
    out << '\n';
  }
}

// Writes one title row and one row per result. Unlike in the table, a test that raised or is
// invalid keeps its full set of fields, so that each row has as many as the title. Nearly all
// fields are followed by their comma, and the error column ends the row.
void WriteCsv(std::ostream& out, const Report& r) {
  const MachineInfo& m = r.machine;
  const Placement& p = r.conditions.placement;
  // Prefixes the comparison titles, so a ratio of painted figures cannot be read as one of drawn
  // figures.
  const std::string compared = r.compared_figure == Figure::Painted ? "painted_" : "";
  out << "started,version,host,cpu,x_server,screen,rendering,dri,window_manager,compositor,font,cpu_placement,"
         "placement_applied,runner_cpus,server_cpus,load_start,load_end,rounds,warmup,"
         "id,test,caption,group,kind,cycles,runs,repeated,excluded,"
         "ms_median,us_per_cycle_median,us_per_cycle_ci_low,us_per_cycle_ci_high,us_per_cycle_mean,"
         "us_per_cycle_sd,us_per_cycle_cv,us_per_cycle_min,us_per_cycle_max,outliers,"
         "painted_method,painted_runs,painted_timeouts,painted_ms_median,painted_us_per_cycle_median,"
         "painted_us_per_cycle_ci_low,painted_us_per_cycle_ci_high,";
  if (r.compared)
    for (const char* column : {"ratio", "ratio_ci_low", "ratio_ci_high", "p_value", "verdict"})
      out << compared << column << ',';
  out << "invalid,error\n";
  // Built once, as it describes the run and not a test. It repeats in each row so that rows of
  // several files can be put together. Its 19 fields must follow the first 19 titles in order.
  const std::string common =
      CsvField(r.started) + ',' + CsvField(r.version) + ',' + CsvField(m.host) + ',' + CsvField(m.cpu) + ',' +
      CsvField(XServer(m)) + ',' + Screen(m) + ',' + CsvField(RenderingText(m.renderer)) + ',' + CsvField(m.dri) + ',' +
      CsvField(m.window_manager.value_or("")) + ',' + CsvField(m.compositor.value_or("")) + ',' + CsvField(Font(m)) +
      ',' + std::string(CpuModeName(p.mode)) + ',' + (p.applied ? "true" : "false") + ',' +
      CsvField(CpuList(p.runner_cpus)) + ',' + CsvField(CpuList(p.server_cpus)) + ',' +
      (r.conditions.load_start ? Fixed(r.conditions.load_start->one, 2) : "") + ',' +
      (r.conditions.load_end ? Fixed(r.conditions.load_end->one, 2) : "") + ',' + std::to_string(r.settings.repeat) +
      ',' + std::to_string(r.settings.warmup);
  for (const TestResult& result : r.results) {
    const TestInfo& info = kTests[result.test];
    out << common << ',' << info.id << ',' << info.name << ',' << CsvField(result.caption) << ','
        << GroupName(info.group) << ',' << CsvField(info.kind) << ',' << result.cycles << ',' << result.us.size()
        << ',' << result.repeated << ',' << result.excluded.us.size() << ',';
    // An absent estimate leaves an empty field here, where the table shows a dash.
    const auto ms = result.Ms();
    out << (ms ? Milliseconds(ms->median) : "") << ',';
    if (const auto e = result.UsPerCycleEstimate()) {
      std::string outliers;
      // Outliers are written as positions counted from 1 and separated by spaces, so the list
      // stays one field: indices 0 and 4 give "1 5".
      for (size_t i : e->outliers) {
        if (!outliers.empty()) outliers += ' ';
        outliers += std::to_string(i + 1);
      }
      out << Fixed(e->median, 4) << ',' << Fixed(e->ci_low, 4) << ',' << Fixed(e->ci_high, 4) << ','
          << Fixed(e->mean, 4) << ',' << Fixed(e->sd, 4) << ',' << Fixed(e->cv, 4) << ',' << Fixed(e->min, 4) << ','
          << Fixed(e->max, 4) << ',' << outliers << ',';
    } else {
      // Nine commas for the nine columns from the median to the outliers. A column added to the
      // branch above needs one more here.
      out << ",,,,,,,,,";
    }
    // Empty without a compositor: no method, no runs, no figures.
    if (result.painted_method != PaintMethod::NoCompositor) {
      out << PaintMethodName(result.painted_method) << ',' << result.PaintedUs().size() << ','
          << result.PaintedTimeouts() << ',';
      const auto p_us = result.PaintedUsEstimate();
      const auto p = result.PaintedPerCycleEstimate();
      // Microseconds to milliseconds, as in the table but with three decimals.
      out << (p_us ? Fixed(p_us->median / 1000, 3) : "") << ',';
      if (p)
        out << Fixed(p->median, 4) << ',' << Fixed(p->ci_low, 4) << ',' << Fixed(p->ci_high, 4) << ',';
      else
        out << ",,,";
    } else {
      // Seven commas for the seven painted columns, which CSV always has, unlike the table.
      out << ",,,,,,,";
    }
    if (r.compared) {
      // Too few runs leave the verdict empty as well, together with the ratio, its bounds and the
      // p value.
      if (const auto& c = result.comparison; c && c->verdict != Verdict::Unknown)
        out << Fixed(c->ratio, 4) << ',' << Fixed(c->ratio_low, 4) << ',' << Fixed(c->ratio_high, 4) << ','
            << Fixed(c->p_value, 4) << ',' << VerdictName(c->verdict) << ',';
      else
        out << ",,,,,";
    }
    // Both are free text that may hold commas or line breaks, so they go through CsvField.
    out << (result.invalid ? CsvField(*result.invalid) : "") << ','
        << (result.error ? CsvField(*result.error) : "") << '\n';
  }
}

namespace {

using Json = nlohmann::ordered_json;

// Writes whole values as integers, so 12.0 appears as 12. The bound lies below 2 to the power of
// 53, up to which a double holds each whole number exactly. NaN and infinity take the second
// return, and the library writes them as null.
Json Number(double value) {
  if (value == std::floor(value) && std::fabs(value) < 9e15) return static_cast<int64_t>(value);
  return value;
}

// Gives null when there is no estimate, so a reader has to test for it before looking inside.
Json EstimateJson(const std::optional<Estimate>& e) {
  if (!e) return nullptr;
  // The ordered Json type keeps the keys in the order written here. Outliers are passed on as
  // stored, while WriteCsv adds 1 to each.
  return Json{{"n", e->n},
              {"median", Number(e->median)},
              {"ci_low", Number(e->ci_low)},
              {"ci_high", Number(e->ci_high)},
              {"ci_level", e->ci_level},
              {"mean", e->mean},
              {"sd", e->sd},
              {"cv", e->cv},
              {"min", Number(e->min)},
              {"max", Number(e->max)},
              {"outliers", e->outliers}};
}

Json Numbers(const std::vector<double>& values) {
  Json list = Json::array();
  for (double v : values) list.push_back(Number(v));
  return list;
}

// 1-based, as the header and the warnings count rounds.
Json RoundNumbers(const std::vector<int>& rounds) {
  Json list = Json::array();
  for (int r : rounds) list.push_back(r + 1);
  return list;
}

Json ExcludedJson(const TestResult::Excluded& excluded) {
  Json json{{"rounds", RoundNumbers(excluded.rounds)}, {"ms", Numbers(excluded.ms)}, {"us", Numbers(excluded.us)}};
  // As the counted runs' painted samples: only where a compositor ran.
  if (!excluded.painted.empty()) {
    // A run that was not painted in time becomes null instead of being dropped, so positions still
    // match the other lists.
    Json painted = Json::array();
    for (const std::optional<double>& p : excluded.painted) painted.push_back(p ? Number(*p) : Json(nullptr));
    json["painted_us"] = std::move(painted);
  }
  return json;
}

template <typename T>
Json OrNull(const std::optional<T>& value) {
  // Both sides are made Json because the conditional operator needs one common type, which a bare
  // nullptr would not give for each T.
  return value ? Json(*value) : Json(nullptr);
}

// The order is the usual one, for 1, 5 and 15 minutes. A load that was not read is null, not three
// zeros.
Json LoadJson(const std::optional<LoadAverage>& load) {
  if (!load) return nullptr;
  return Json::array({load->one, load->five, load->fifteen});
}

}  // namespace

// Builds the whole document in memory and writes it in one go at the end, with the keys in the
// order they are added.
void WriteJson(std::ostream& out, const Report& r) {
  const MachineInfo& m = r.machine;
  const Settings& s = r.settings;
  const Placement& p = r.conditions.placement;
  Json document;
  // As the usage text says, --compare and import read these reports back, so renaming or dropping
  // a key affects them too.
  document["schema_version"] = kSchemaVersion;
  document["tool"] = Json{{"name", "drawbench-batch"}, {"version", r.version}};
  document["machine"] = Json{
      {"host", m.host},
      {"cpu", m.cpu},
      {"cpus", m.cpus},
      {"display", m.display},
      {"x_server_vendor", m.vendor},
      {"x_server_release", m.release},
      {"xwayland", m.xwayland},
      {"screen", Json{{"width", m.screen_width}, {"height", m.screen_height}, {"depth", m.depth}}},
      {"window_manager", OrNull(m.window_manager)},
      {"compositing_manager", OrNull(m.compositor)},
      {"rendering", RenderingName(m.renderer.rendering)},
      {"renderer", m.renderer.renderer.empty() ? Json(nullptr) : Json(m.renderer.renderer)},
      {"rendering_detected_by", m.renderer.how},
      {"dri", m.dri},
      {"font", Json{{"family", m.font_family}, {"pixel_size", Number(m.font_pixels)}}},
  };
  // The reason is null when the placement worked or none was wanted, so text there means a failed
  // placement.
  document["placement"] = Json{
      {"mode", CpuModeName(p.mode)},
      {"applied", p.applied},
      {"reason", p.applied || p.mode == CpuMode::Free ? Json(nullptr) : Json(p.not_applied_reason)},
      {"server_pid", OrNull(p.server_pid)},
      {"server_command", p.server_command.empty() ? Json(nullptr) : Json(p.server_command)},
      {"runner_cpus", p.runner_cpus},
      {"server_cpus", p.server_cpus},
      {"governor", OrNull(r.conditions.clock.governor)},
      {"frequency_mhz", OrNull(r.conditions.clock.mhz)},
  };
  // One method for the whole report. Each test below also carries its own, which may be none even
  // when this one is set.
  const PaintMethod method = PaintedMethod(r);
  document["painted"] = Json{
      {"method", PaintMethodName(method)},
      {"compositing_manager", OrNull(m.compositor)},
      {"description", PaintedText(r)},
  };
  document["load_average"] = Json{{"start", LoadJson(r.conditions.load_start)}, {"end", LoadJson(r.conditions.load_end)}};
  document["warnings"] = r.warnings;
  // Stores the stable ids and not the indices, which would change their meaning if kTests were
  // reordered.
  Json ids = Json::array();
  for (size_t t : s.tests) ids.push_back(kTests[t].id);
  // A minimum time of 0 is written as null, because it means that the counts above it apply. The
  // last two keys are null unless the run was compared.
  document["settings"] = Json{
      {"started", r.started},
      {"finished", r.finished},
      {"tests", ids},
      {"counter", s.counter},
      {"growing", s.growing},
      {"bar", s.bar},
      {"min_time_ms", s.min_time_ms > 0 ? Json(s.min_time_ms) : Json(nullptr)},
      {"rounds", s.repeat},
      {"warmup", s.warmup},
      {"retries", s.retries},
      {"compare", r.compared ? Json(r.compared_with) : Json(nullptr)},
      {"figure", r.compared ? Json(r.compared_figure == Figure::Painted ? "painted" : "drawn") : Json(nullptr)},
  };
  {
    // Factors keep one entry per round, while disturbed lists only the numbers of the slowed ones,
    // counted from 1. If the second of three rounds was slowed, there are three factors and the
    // list is [2].
    Json factors = Json::array(), disturbed = Json::array();
    for (size_t i = 0; i < r.screen.factors.size(); ++i) {
      // A factor that is not above zero stands for no measurement and becomes null.
      factors.push_back(r.screen.factors[i] > 0 ? Json(r.screen.factors[i]) : Json(nullptr));
      if (r.screen.disturbed[i]) disturbed.push_back(i + 1);
    }
    document["rounds"] = Json{{"run", r.rounds_run}, {"judged", r.screen.judged}, {"factors", factors},
                              {"disturbed", disturbed}, {"limit", kDisturbedFactor}};
  }
  Json tests = Json::array();
  for (const TestResult& result : r.results) {
    const TestInfo& info = kTests[result.test];
    // The key valid reflects the invalid reason alone, so a test that raised is recognised by its
    // error. The samples are those that count; the left-out ones sit under excluded.
    Json test{
        {"id", info.id},
        {"name", info.name},
        {"caption", result.caption},
        {"group", GroupName(info.group)},
        {"kind", info.kind},
        {"cycles", result.cycles},
        {"valid", !result.invalid},
        {"invalid_reason", OrNull(result.invalid)},
        {"repeated", result.repeated},
        {"samples", Json{{"ms", Numbers(result.ms)}, {"us", Numbers(result.us)}}},
        {"excluded", ExcludedJson(result.excluded)},
        {"ms", EstimateJson(result.Ms())},
        {"us", EstimateJson(result.Us())},
        {"us_per_cycle", EstimateJson(result.UsPerCycleEstimate())},
        {"error", OrNull(result.error)},
    };
    // Starts as null and stays so for a test without a comparison.
    Json comparison;
    if (r.compared) {
      // Too few runs to tell give no ratio at all rather than a bare one.
      if (const auto& c = result.comparison) {
        // Turns the four figures into null when the verdict is unknown; the verdict itself and the
        // old estimate are still written.
        const auto known = [&](double v) { return c->verdict == Verdict::Unknown ? Json(nullptr) : Json(v); };
        comparison = Json{{"old", EstimateJson(result.baseline)},
                          {"ratio", known(c->ratio)},
                          {"ratio_ci_low", known(c->ratio_low)},
                          {"ratio_ci_high", known(c->ratio_high)},
                          {"p_value", known(c->p_value)},
                          {"verdict", VerdictName(c->verdict)}};
      }
      // In a compared run of drawn figures the key is present for each test, as null if need be.
      // For painted figures the same object goes into the painted block below.
      if (r.compared_figure == Figure::Drawn) test["comparison"] = comparison;
    }
    // Null without a compositor: no method, no samples. A run not painted
    // within the bound keeps its place among the samples as null.
    if (result.painted_method == PaintMethod::NoCompositor) {
      test["painted"] = nullptr;
    } else {
      Json samples = Json::array();
      for (const std::optional<double>& p : result.painted) samples.push_back(p ? Number(*p) : Json(nullptr));
      Json painted{{"method", PaintMethodName(result.painted_method)},
                   {"samples_us", std::move(samples)},
                   {"timeouts", result.PaintedTimeouts()},
                   {"us", EstimateJson(result.PaintedUsEstimate())},
                   {"us_per_cycle", EstimateJson(result.PaintedPerCycleEstimate())}};
      // This sits in the branch for tests with a method, so a test without painted figures carries
      // no comparison of them.
      if (r.compared && r.compared_figure == Figure::Painted) painted["comparison"] = comparison;
      test["painted"] = std::move(painted);
    }
    tests.push_back(std::move(test));
  }
  // Moved instead of copied, since the list holds the samples of each test and is not used again.
  document["tests"] = std::move(tests);
  // Names from the X server or an exception's message need not be UTF-8:
  // replace what is not rather than fail the whole report.
  out << document.dump(2, ' ', false, Json::error_handler_t::replace) << '\n';
}

}  // namespace batch
