#include "report.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace batch {

bool IsRemoteDisplay(std::string_view display) {
  if (display.empty() || display[0] == '/') return false;  // a socket path is local
  const size_t colon = display.rfind(':');
  if (colon == std::string_view::npos) return false;
  const std::string_view host = display.substr(0, colon);
  return !host.empty() && host != "unix";
}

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
  if (m.renderer.rendering == Rendering::Software)
    warnings.push_back("the display renders in software (" + m.renderer.renderer +
                       "), as Xvfb and VNC servers do, so the times say little about a desktop's graphics");
  if (!m.window_manager)
    warnings.push_back("no window manager runs: the window has no frame and nothing manages it, unlike on a desktop");
  return warnings;
}

std::vector<std::string> Warnings(const Conditions& c, unsigned cpus) {
  std::vector<std::string> warnings;
  const Placement& p = c.placement;
  if (p.mode != CpuMode::Free && !p.applied)
    warnings.push_back("CPU placement '" + std::string(CpuModeName(p.mode)) + "' could not be set (" +
                       p.not_applied_reason + "): the scheduler decides, and figures may differ from run to run");
  const auto load = [&](const std::optional<LoadAverage>& at, const char* when) {
    if (!at) return;
    if (auto w = LoadWarning(*at, cpus)) warnings.push_back(*w + " (" + when + ")");
  };
  load(c.load_start, "at the start");
  load(c.load_end, "at the end");
  return warnings;
}

PaintMethod PaintedMethod(const Report& report) {
  for (const TestResult& t : report.results)
    if (t.painted_method != PaintMethod::NoCompositor) return t.painted_method;
  return PaintMethod::NoCompositor;
}

std::string PaintedText(const Report& r) {
  const PaintMethod method = PaintedMethod(r);
  if (method == PaintMethod::NoCompositor) return "no painted figure";
  return "painted figure by " + std::string(PaintMethodName(method));
}

std::vector<std::string> Warnings(const std::vector<TestResult>& results) {
  // Per test "NAME (detail): what", gathered below into one line per kind.
  std::vector<std::string> lines;
  for (const TestResult& r : results) {
    const std::string name(kTests[r.test].name);
    if (r.invalid) lines.push_back(name + " has no figure: " + *r.invalid);
    if (const int late = r.PaintedTimeouts(); late > 0 && !r.invalid)
      lines.push_back(name + " (" + std::to_string(late) + " of " + std::to_string(r.painted.size()) +
                      " runs): runs not painted within the wait's bound have no painted figure");
    if (r.repeated > 0)
      lines.push_back(name + " (" + std::to_string(r.repeated) + (r.repeated == 1 ? " run" : " runs") +
                      "): runs were repeated because the window was not fully shown");
    if (const auto e = r.UsPerCycleEstimate())
      if (const auto w = SpreadWarning(*e))
        lines.push_back(name + (w->detail.empty() ? "" : " (" + w->detail + ")") + ": " + w->what);
  }
  return GatherWarnings(lines, results.size());
}

namespace {

// A warning line about one test: "NAME: what" or "NAME (detail): what",
// NAME a test's button. Nothing for other lines.
struct TestWarning {
  std::string name, detail, what;
};
std::optional<TestWarning> AboutOneTest(const std::string& line) {
  const size_t colon = line.find(": ");
  if (colon == std::string::npos) return std::nullopt;
  const size_t name_end = std::min(colon, line.find(' '));
  const std::string_view name(line.data(), name_end);
  if (std::none_of(kTests.begin(), kTests.end(), [&](const TestInfo& t) { return t.name == name; }))
    return std::nullopt;
  std::string detail;
  if (name_end < colon) {
    if (line.compare(name_end, 2, " (") != 0 || line[colon - 1] != ')') return std::nullopt;
    detail = line.substr(name_end + 2, colon - 1 - (name_end + 2));
  }
  return TestWarning{std::string(name), std::move(detail), line.substr(colon + 2)};
}

}  // namespace

std::vector<std::string> GatherWarnings(const std::vector<std::string>& lines, size_t tests) {
  struct Kind {
    std::string what;
    std::vector<std::pair<std::string, std::string>> tests;  // name, detail
  };
  std::vector<Kind> kinds;
  std::vector<std::string> out;
  std::vector<size_t> order;  // per line of `out`: a kind's index + 1, or 0 for a line of its own
  for (const std::string& line : lines) {
    std::optional<TestWarning> w = AboutOneTest(line);
    if (!w) {
      out.push_back(line);
      order.push_back(0);
      continue;
    }
    auto kind = std::find_if(kinds.begin(), kinds.end(), [&](const Kind& k) { return k.what == w->what; });
    if (kind == kinds.end()) {
      kinds.push_back({w->what, {}});
      kind = kinds.end() - 1;
      out.emplace_back();
      order.push_back(kinds.size());
    }
    kind->tests.emplace_back(std::move(w->name), std::move(w->detail));
  }
  for (size_t i = 0; i < out.size(); ++i) {
    if (order[i] == 0) continue;
    const Kind& kind = kinds[order[i] - 1];
    const bool same_detail = std::all_of(kind.tests.begin(), kind.tests.end(),
                                         [&](const auto& t) { return t.second == kind.tests.front().second; });
    std::string which;
    if (kind.tests.size() > 1 && kind.tests.size() == tests) {
      which = "all " + std::to_string(tests) + " tests";
    } else {
      for (const auto& [name, detail] : kind.tests)
        which += (which.empty() ? "" : ", ") + name +
                 (same_detail || detail.empty() ? std::string() : " (" + detail + ")");
    }
    const std::string& detail = kind.tests.front().second;
    if (same_detail && !detail.empty()) which += " (" + detail + (kind.tests.size() > 1 ? " each)" : ")");
    out[i] = kind.what + ": " + which;
  }
  return out;
}

std::string CpuModel(std::string_view cpuinfo) {
  // x86 says "model name"; other architectures use other keys.
  static constexpr std::string_view keys[] = {"model name", "Model", "Hardware", "cpu model", "Processor", "cpu"};
  const auto trim = [](std::string_view s) {
    const size_t first = s.find_first_not_of(" \t");
    if (first == std::string_view::npos) return std::string_view();
    const size_t last = s.find_last_not_of(" \t\r");
    return s.substr(first, last - first + 1);
  };
  for (std::string_view key : keys) {
    size_t start = 0;
    while (start < cpuinfo.size()) {
      size_t end = cpuinfo.find('\n', start);
      if (end == std::string_view::npos) end = cpuinfo.size();
      const std::string_view line = cpuinfo.substr(start, end - start);
      start = end + 1;
      const size_t colon = line.find(':');
      if (colon == std::string_view::npos || trim(line.substr(0, colon)) != key) continue;
      const std::string_view value = trim(line.substr(colon + 1));
      if (!value.empty()) return std::string(value);
    }
  }
  return "unknown";
}

std::string Fixed(double value, int decimals) {
  // Measured first: an imported time may be a finite double of 300 digits,
  // which a fixed buffer would cut into another number.
  const int length = std::snprintf(nullptr, 0, "%.*f", decimals, value);
  std::string text(static_cast<size_t>(std::max(length, 0)), '\0');
  std::snprintf(text.data(), text.size() + 1, "%.*f", decimals, value);
  return text;
}

std::string Short(double value) {
  const double a = std::fabs(value);
  return Fixed(value, a >= 100 ? 0 : a >= 10 ? 1 : a >= 1 ? 2 : a >= 0.1 ? 3 : 4);
}

int TickDecimals(double step) { return std::max(0, -static_cast<int>(std::floor(std::log10(step) + 1e-9))); }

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
  size_t n = 0;
  for (char c : text)
    if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++n;
  return n;
}

std::string Pad(std::string_view text, size_t width, bool right) {
  const size_t columns = Columns(text);
  const std::string fill(columns < width ? width - columns : 0, ' ');
  return right ? fill + std::string(text) : std::string(text) + fill;
}

// The CSV keeps the vendor's own words and number, as it always had them.
std::string XServer(const MachineInfo& m) { return m.vendor + " " + std::to_string(m.release); }
std::string Screen(const MachineInfo& m) {
  return std::to_string(m.screen_width) + "x" + std::to_string(m.screen_height) + "x" + std::to_string(m.depth);
}
std::string Font(const MachineInfo& m) {
  return m.font_family + " " + Fixed(m.font_pixels, m.font_pixels == std::floor(m.font_pixels) ? 0 : 1) + " px";
}
std::string RenderingText(const RendererInfo& r) {
  std::string text(RenderingName(r.rendering));
  if (!r.renderer.empty()) text += " (" + r.renderer + ")";
  else if (!r.how.empty()) text += " (" + r.how + ")";
  return text;
}

std::string PlacementText(const Placement& p) {
  std::string server = "X server";
  if (!p.server_command.empty()) server += " (" + p.server_command;
  if (p.server_pid) server += (p.server_command.empty() ? " (pid " : ", pid ") + std::to_string(*p.server_pid);
  if (!p.server_command.empty() || p.server_pid) server += ")";
  std::string text(CpuModeName(p.mode));
  if (p.mode != CpuMode::Free && !p.applied) return text + ", not applied: " + p.not_applied_reason;
  text += ": runner on CPU " + (p.runner_cpus.empty() ? "?" : CpuList(p.runner_cpus));
  text += ", " + server + " on CPU " + (p.server_cpus.empty() ? "?" : CpuList(p.server_cpus));
  return text;
}

std::string LoadText(const std::optional<LoadAverage>& load) {
  return load ? Fixed(load->one, 2) + " " + Fixed(load->five, 2) + " " + Fixed(load->fifteen, 2) : "unknown";
}

std::string CyclesText(const Settings& s) {
  if (s.min_time_ms > 0) return "chosen per test for at least " + std::to_string(s.min_time_ms) + " ms per run";
  return "counter " + std::to_string(s.counter) + ", growing " + std::to_string(s.growing) + ", bar " +
         std::to_string(s.bar);
}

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
      "display: " + m.display + ", X server: " + XServerName(m.vendor, m.release) + (m.xwayland ? " (Xwayland)" : "") +
          ", screen " + std::to_string(m.screen_width) + "x" + std::to_string(m.screen_height) + ", depth " +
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
  if (const int disturbed = r.screen.Disturbed(); disturbed > 0)
    lines.back() += "; " + std::to_string(disturbed) + (disturbed == 1 ? " round was" : " rounds were") +
                    " slowed by other work on the machine, so " + std::to_string(r.rounds_run - s.repeat) +
                    (r.rounds_run - s.repeat == 1 ? " more was" : " more were") + " run";

  if (r.compared)
    lines.push_back("compared with: " + r.compared_with + " (" +
                    (r.compared_figure == Figure::Painted ? "painted figures: " : "") +
                    "ratio = new / old median " + (r.compared_figure == Figure::Painted ? "painted " : "") +
                    "µs per cycle, 95% interval; Mann-Whitney U at 5% and at least " +
                    Fixed(kMinEffect * 100, 0) + "% apart)");
  for (const std::string& w : r.warnings) lines.push_back("WARNING: " + w);
  return lines;
}

std::string OneLine(std::string text) {
  for (char& c : text)
    if (c == '\n' || c == '\r' || c == '\t') c = ' ';
  return text;
}

}  // namespace

std::vector<std::string> Warnings(const RoundScreen& screen, int rounds_asked) {
  const int disturbed = screen.Disturbed();
  if (disturbed == 0) return {};
  std::string which;
  double worst = 0;
  for (size_t r = 0; r < screen.disturbed.size(); ++r)
    if (screen.disturbed[r]) {
      which += (which.empty() ? "" : ", ") + std::to_string(r + 1);
      worst = std::max(worst, screen.factors[r]);
    }
  const std::string what = std::string(disturbed == 1 ? "round " : "rounds ") + which + " ran up to " +
                           Fixed(worst, 2) + "x slower across all tests: other work on the machine";
  if (screen.Clean() < kMinCleanRounds)
    return {what + "; too few steady rounds were left, so every round counts and the figures are not to be trusted"};
  if (screen.Clean() < rounds_asked)
    return {what + "; left out, with " + std::to_string(screen.Clean()) + " of the " + std::to_string(rounds_asked) +
            " rounds asked for left to count"};
  return {what + "; left out and run again"};
}

namespace {

// A time per cycle in the unit of its row's median: microseconds, or
// nanoseconds where microseconds would round a short cycle away; as many
// decimals as keep about five digits.
struct PerCycleUnit {
  double scale;
  const char* name;
  int decimals;
};
PerCycleUnit UnitFor(double median_us) {
  const double a = std::fabs(median_us);
  if (a < 1) return {1000, "ns", a * 1000 >= 100 ? 1 : 2};
  return {1, "µs", a >= 1000 ? 1 : a >= 100 ? 2 : 3};
}
std::string InUnit(double us, const PerCycleUnit& unit) { return Fixed(us * unit.scale, unit.decimals); }

// Its median with the unit, and the interval in the same unit; an interval
// of fewer than 6 runs is their range, not a 95% interval, and is marked.
std::string MedianText(const Estimate& e) {
  const PerCycleUnit unit = UnitFor(e.median);
  return InUnit(e.median, unit) + " " + unit.name;
}
std::string IntervalText(const Estimate& e) {
  const PerCycleUnit unit = UnitFor(e.median);
  return InUnit(e.ci_low, unit) + "–" + InUnit(e.ci_high, unit) + (e.ci_level < 0.95 ? "*" : " ");
}

// The verdict in the table's words: "unchanged" keeps the narrow table narrow.
std::string VerdictText(const std::optional<Comparison>& c) {
  if (!c) return "-";
  switch (c->verdict) {
    case Verdict::Faster: return "faster";
    case Verdict::Slower: return "slower";
    case Verdict::NoChange: return "unchanged";
    case Verdict::Unknown: break;
  }
  return "too few runs";
}

}  // namespace

void WriteTable(std::ostream& out, const Report& r) {
  for (const std::string& line : HeaderLines(r)) out << "# " << line << '\n';
  out << '\n';

  const bool wide = r.settings.wide;
  // The painted columns only where a compositor gave painted figures.
  const bool painted = PaintedMethod(r) != PaintMethod::NoCompositor;
  struct Column {
    std::string head;
    bool right;
    size_t gap;  // spaces before it
  };
  std::vector<Column> columns;
  const auto add = [&](std::string head, bool right, size_t gap) { columns.push_back({std::move(head), right, gap}); };
  add("test", false, 0);
  if (wide) {
    add("group", false, 1);
    add("kind", false, 1);
    add("cycles", true, 1);
  }
  add("runs", true, 1);
  if (wide) add("ms", true, 2);
  add("per cycle", true, 2);
  add("95% interval ", true, 2);
  if (wide) {
    add("cv", true, 1);
    add("min", true, 1);
    add("max", true, 1);
  }
  if (painted) {
    if (wide) add("p. ms", true, 2);
    add("painted", true, 2);
    if (wide) {
      add("painted interval ", true, 1);
      add("late", true, 1);
    }
  }
  if (r.compared) {
    add("ratio", true, 2);
    if (wide) add("ratio interval", true, 1);
    add("verdict", false, 2);
  }

  // Rows of cells; a row that raised or has no figure ends with its message.
  struct Row {
    std::vector<std::string> cells;
    std::string message;
  };
  std::vector<Row> rows;
  bool ranges = false, intervals = false;  // some interval is min–max, some a 95% interval
  int faster = 0, slower = 0, unchanged = 0, unknown = 0;
  for (const TestResult& result : r.results) {
    const TestInfo& info = kTests[result.test];
    Row row;
    std::vector<std::string>& c = row.cells;
    c.push_back(std::string(info.name));
    if (wide)
      c.insert(c.end(), {std::string(GroupName(info.group)), std::string(info.kind), std::to_string(result.cycles)});
    c.push_back(std::to_string(result.us.size()));
    if (result.error || result.invalid) {
      row.message = result.error ? "error: " + OneLine(*result.error) : "invalid: " + OneLine(*result.invalid);
      rows.push_back(std::move(row));
      continue;
    }
    if (wide) {
      const auto ms = result.Ms();
      c.push_back(ms ? Milliseconds(ms->median) : "-");
    }
    if (const auto per = result.UsPerCycleEstimate()) {
      const PerCycleUnit unit = UnitFor(per->median);
      (per->ci_level < 0.95 ? ranges : intervals) = true;
      c.push_back(MedianText(*per));
      c.push_back(IntervalText(*per));
      if (wide) c.insert(c.end(), {Fixed(per->cv * 100, 1) + "%", InUnit(per->min, unit), InUnit(per->max, unit)});
    } else {
      c.insert(c.end(), wide ? 5 : 2, "-");
    }
    if (painted) {
      if (wide) {
        const auto p_us = result.PaintedUsEstimate();
        c.push_back(p_us ? Fixed(p_us->median / 1000, 1) : "-");
      }
      const auto p = result.PaintedPerCycleEstimate();
      c.push_back(p ? MedianText(*p) : "-");
      if (wide) {
        if (p) (p->ci_level < 0.95 ? ranges : intervals) = true;
        c.push_back(p ? IntervalText(*p) : "-");
        c.push_back(std::to_string(result.PaintedTimeouts()));
      }
    }
    if (r.compared) {
      const auto& cmp = result.comparison;
      const bool known = cmp && cmp->verdict != Verdict::Unknown;
      c.push_back(known ? Fixed(cmp->ratio, 3) : "-");
      if (wide) c.push_back(known ? Fixed(cmp->ratio_low, 3) + "–" + Fixed(cmp->ratio_high, 3) : "-");
      c.push_back(VerdictText(cmp));
      if (cmp) {
        faster += cmp->verdict == Verdict::Faster;
        slower += cmp->verdict == Verdict::Slower;
        unchanged += cmp->verdict == Verdict::NoChange;
        unknown += cmp->verdict == Verdict::Unknown;
      }
    }
    rows.push_back(std::move(row));
  }

  // Only ranges: the column says so, and needs no mark.
  if (ranges && !intervals) {
    for (Column& column : columns)
      if (column.head == "95% interval ")
        column.head = "min–max ";
      else if (column.head == "painted interval ")
        column.head = "painted min–max ";
    for (Row& row : rows)
      for (std::string& cell : row.cells)
        if (cell.ends_with('*')) cell.back() = ' ';
    ranges = false;
  }
  std::vector<size_t> widths;
  for (const Column& column : columns) widths.push_back(Columns(column.head));
  for (const Row& row : rows)
    for (size_t i = 0; i < row.cells.size(); ++i) widths[i] = std::max(widths[i], Columns(row.cells[i]));
  const auto line = [&](const std::vector<std::string>& cells, const std::string& message) {
    std::string text;
    for (size_t i = 0; i < cells.size(); ++i) {
      text += std::string(columns[i].gap, ' ');
      // The last column needs no padding after it.
      text += i + 1 == columns.size() && !columns[i].right ? cells[i] : Pad(cells[i], widths[i], columns[i].right);
    }
    if (!message.empty()) text += "  " + message;
    text.erase(text.find_last_not_of(' ') + 1);
    out << text << '\n';
  };
  std::vector<std::string> heads;
  for (const Column& column : columns) heads.push_back(column.head);
  line(heads, "");
  for (const Row& row : rows) line(row.cells, row.message);

  if (ranges) out << "\n* fewer than 6 runs: the interval is their range (min–max), not a 95% interval\n";
  if (r.compared) {
    std::string counts = std::to_string(faster) + " faster, " + std::to_string(slower) + " slower, " +
                         std::to_string(unchanged) + " unchanged";
    if (unknown) counts += ", " + std::to_string(unknown) + " with too few runs to tell";
    out << (ranges ? "" : "\n") << counts << '\n';
  }
  if (!wide)
    out << (ranges || r.compared ? "" : "\n") << "--wide shows every column: group, kind, cycles, ms, cv, min, max"
        << (painted || r.compared ? " and more" : "") << '\n';
}

void WriteCsv(std::ostream& out, const Report& r) {
  const MachineInfo& m = r.machine;
  const Placement& p = r.conditions.placement;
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
    const auto ms = result.Ms();
    out << (ms ? Milliseconds(ms->median) : "") << ',';
    if (const auto e = result.UsPerCycleEstimate()) {
      std::string outliers;
      for (size_t i : e->outliers) {
        if (!outliers.empty()) outliers += ' ';
        outliers += std::to_string(i + 1);
      }
      out << Fixed(e->median, 4) << ',' << Fixed(e->ci_low, 4) << ',' << Fixed(e->ci_high, 4) << ','
          << Fixed(e->mean, 4) << ',' << Fixed(e->sd, 4) << ',' << Fixed(e->cv, 4) << ',' << Fixed(e->min, 4) << ','
          << Fixed(e->max, 4) << ',' << outliers << ',';
    } else {
      out << ",,,,,,,,,";
    }
    // Empty without a compositor: no method, no runs, no figures.
    if (result.painted_method != PaintMethod::NoCompositor) {
      out << PaintMethodName(result.painted_method) << ',' << result.PaintedUs().size() << ','
          << result.PaintedTimeouts() << ',';
      const auto p_us = result.PaintedUsEstimate();
      const auto p = result.PaintedPerCycleEstimate();
      out << (p_us ? Fixed(p_us->median / 1000, 3) : "") << ',';
      if (p)
        out << Fixed(p->median, 4) << ',' << Fixed(p->ci_low, 4) << ',' << Fixed(p->ci_high, 4) << ',';
      else
        out << ",,,";
    } else {
      out << ",,,,,,,";
    }
    if (r.compared) {
      if (const auto& c = result.comparison; c && c->verdict != Verdict::Unknown)
        out << Fixed(c->ratio, 4) << ',' << Fixed(c->ratio_low, 4) << ',' << Fixed(c->ratio_high, 4) << ','
            << Fixed(c->p_value, 4) << ',' << VerdictName(c->verdict) << ',';
      else
        out << ",,,,,";
    }
    out << (result.invalid ? CsvField(*result.invalid) : "") << ','
        << (result.error ? CsvField(*result.error) : "") << '\n';
  }
}

}  // namespace batch
