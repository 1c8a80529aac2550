#include "report.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>

#include "formats.h"
#include "text.h"

namespace batch {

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

namespace {

// Whole milliseconds stay whole; the median of an even count may end in .5.
std::string Milliseconds(double value) { return Fixed(value, value == std::floor(value) ? 0 : 1); }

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


std::string LoadText(const std::optional<LoadAverage>& load) {
  return load ? Fixed(load->one, 2) + " " + Fixed(load->five, 2) + " " + Fixed(load->fifteen, 2) : "unknown";
}

std::string CyclesText(const Settings& s) {
  if (s.min_time_ms > 0) return "chosen per test for at least " + std::to_string(s.min_time_ms) + " ms per run";
  return "counter " + std::to_string(s.counter) + ", growing " + std::to_string(s.growing) + ", bar " +
         std::to_string(s.bar);
}

// When the compositor gave the buffers back, and how often a run waited for
// one: in all, and the median of the runs'.
std::string ReleaseText(const Report& r) {
  std::vector<double> waits;
  for (const TestResult& t : r.results)
    for (int64_t w : t.release_waits) waits.push_back(static_cast<double>(w));
  std::string text = "buffers given back " + r.machine.buffer_release.value_or("never");
  if (waits.empty()) return text;
  double total = 0;
  for (double w : waits) total += w;
  const double median = Describe(waits)->median;
  return text + ", " + Fixed(total, 0) + " waits for one in " + std::to_string(waits.size()) + " runs (median " +
         Fixed(median, median == std::floor(median) ? 0 : 1) + " per run)";
}

std::vector<std::string> HeaderLines(const Report& r) {
  const MachineInfo& m = r.machine;
  const Settings& s = r.settings;
  const CpuClock& clock = r.conditions.clock;
  std::string cpu_line = "host: " + m.host + ", CPU: " + m.cpu + " (" + std::to_string(m.cpus) + " CPUs)";
  if (clock.governor) cpu_line += ", governor " + *clock.governor;
  if (clock.mhz) cpu_line += ", " + Fixed(*clock.mhz, 0) + " MHz";
  const bool wayland = m.display_server == "wayland";
  // A Wayland compositor is the server, the window manager and the
  // compositing manager in one.
  const std::string server = wayland ? "compositor: " + m.wayland_compositor.value_or("unknown")
                                     : "X server: " + XServerName(m.vendor, m.release) + (m.xwayland ? " (Xwayland)" : "");
  std::vector<std::string> lines = {
      "drawbench-batch " + r.version + ", started " + r.started + ", finished " + r.finished,
      cpu_line,
      "display: " + m.display + " (" + m.display_server + "), " + server + ", screen " +
          std::to_string(m.screen_width) + "x" + std::to_string(m.screen_height) + ", depth " +
          std::to_string(m.depth) + ", rendering: " + RenderingText(m.renderer) +
          (m.dri.empty() ? "" : ", DRI: " + m.dri),
      wayland ? PaintedText(r) + "; " + ReleaseText(r)
              : "window manager: " + m.window_manager.value_or("none") +
                    ", compositing manager: " + m.compositor.value_or("none") + ", " + PaintedText(r),
      "font: " + Font(m),
      "CPU placement: " + PlacementText(r.conditions.placement, wayland ? "compositor" : "X server"),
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

namespace {

// What a table row's cells are read from: one test's result and its
// estimates, each worked out once.
struct TableRow {
  const TestResult& result;
  const TestInfo& info;
  std::optional<Estimate> ms, per_cycle, painted_us, painted_per_cycle;
};

// One column of the table: its heading, how it lines up, and the cell it
// writes for a row. A row that raised or was not shown stops at the first
// column that needs figures and gives its message instead.
struct TableColumn {
  std::string head;
  bool right;  // right-aligned
  size_t gap;  // spaces before it
  bool shown;  // in this report's table
  bool needs_figures;
  std::function<std::string(const TableRow&)> cell;
  // An interval column's heading when every interval in it is a range.
  std::string range_head = {};
};

// A figure of the per-cycle estimate in its median's unit; "-" without one.
std::function<std::string(const TableRow&)> PerCycleFigure(double Estimate::*figure) {
  return [=](const TableRow& x) {
    return x.per_cycle ? InUnit((*x.per_cycle).*figure, UnitFor(x.per_cycle->median)) : "-";
  };
}

// Every column the table can have, in order: the heading line and every row
// come from this one list.
std::vector<TableColumn> TableColumns(const Report& r) {
  const bool wide = r.settings.wide;
  // The painted columns only where a compositor gave painted figures.
  const bool painted = PaintedMethod(r) != PaintMethod::NoCompositor;
  const bool compared = r.compared;
  const auto known = [](const TableRow& x) {
    return x.result.comparison && x.result.comparison->verdict != Verdict::Unknown;
  };
  std::vector<TableColumn> all = {
      {"test", false, 0, true, false, [](const TableRow& x) { return std::string(x.info.name); }},
      {"group", false, 1, wide, false, [](const TableRow& x) { return std::string(GroupName(x.info.group)); }},
      {"kind", false, 1, wide, false, [](const TableRow& x) { return std::string(x.info.kind); }},
      {"cycles", true, 1, wide, false, [](const TableRow& x) { return std::to_string(x.result.cycles); }},
      {"runs", true, 1, true, false, [](const TableRow& x) { return std::to_string(x.result.us.size()); }},
      {"ms", true, 2, wide, true, [](const TableRow& x) { return x.ms ? Milliseconds(x.ms->median) : "-"; }},
      {"per cycle", true, 2, true, true,
       [](const TableRow& x) { return x.per_cycle ? MedianText(*x.per_cycle) : "-"; }},
      {"95% interval ", true, 2, true, true,
       [](const TableRow& x) { return x.per_cycle ? IntervalText(*x.per_cycle) : "-"; }, "min–max "},
      {"cv", true, 1, wide, true,
       [](const TableRow& x) { return x.per_cycle ? Fixed(x.per_cycle->cv * 100, 1) + "%" : "-"; }},
      {"min", true, 1, wide, true, PerCycleFigure(&Estimate::min)},
      {"max", true, 1, wide, true, PerCycleFigure(&Estimate::max)},
      {"p. ms", true, 2, painted && wide, true,
       [](const TableRow& x) { return x.painted_us ? Fixed(x.painted_us->median / 1000, 1) : "-"; }},
      {"painted", true, 2, painted, true,
       [](const TableRow& x) { return x.painted_per_cycle ? MedianText(*x.painted_per_cycle) : "-"; }},
      {"painted interval ", true, 1, painted && wide, true,
       [](const TableRow& x) { return x.painted_per_cycle ? IntervalText(*x.painted_per_cycle) : "-"; },
       "painted min–max "},
      {"late", true, 1, painted && wide, true,
       [](const TableRow& x) { return std::to_string(x.result.PaintedTimeouts()); }},
      {"ratio", true, 2, compared, true,
       [=](const TableRow& x) { return known(x) ? Fixed(x.result.comparison->ratio, 3) : "-"; }},
      {"ratio interval", true, 1, compared && wide, true,
       [=](const TableRow& x) {
         const auto& c = x.result.comparison;
         return known(x) ? Fixed(c->ratio_low, 3) + "–" + Fixed(c->ratio_high, 3) : "-";
       }},
      {"verdict", false, 2, compared, true, [](const TableRow& x) { return VerdictText(x.result.comparison); }},
  };
  std::erase_if(all, [](const TableColumn& column) { return !column.shown; });
  return all;
}

// A row's cells; a row that raised or has no figure ends with its message.
using TableCells = GridRow;

TableCells RowCells(const std::vector<TableColumn>& columns, const TestResult& result) {
  const bool cut = result.error || result.invalid;
  const TableRow row{result, kTests[result.test],
                     cut ? std::nullopt : result.Ms(),
                     cut ? std::nullopt : result.UsPerCycleEstimate(),
                     cut ? std::nullopt : result.PaintedUsEstimate(),
                     cut ? std::nullopt : result.PaintedPerCycleEstimate()};
  TableCells cells;
  for (const TableColumn& column : columns) {
    if (cut && column.needs_figures) break;
    cells.cells.push_back(column.cell(row));
  }
  if (cut) cells.message = result.error ? "error: " + OneLine(*result.error) : "invalid: " + OneLine(*result.invalid);
  return cells;
}

// Whether some interval is a range of fewer than 6 runs (marked '*'), and
// whether some is a 95% interval.
std::pair<bool, bool> IntervalKinds(const std::vector<TableColumn>& columns, const std::vector<TableCells>& rows) {
  bool ranges = false, intervals = false;
  for (const TableCells& row : rows)
    for (size_t i = 0; i < row.cells.size(); ++i)
      if (!columns[i].range_head.empty() && row.cells[i] != "-") (row.cells[i].ends_with('*') ? ranges : intervals) = true;
  return {ranges, intervals};
}

// Only ranges: the columns say so, and need no mark.
void NameRanges(std::vector<TableColumn>& columns, std::vector<TableCells>& rows) {
  for (TableColumn& column : columns)
    if (!column.range_head.empty()) column.head = column.range_head;
  for (TableCells& row : rows)
    for (std::string& cell : row.cells)
      if (cell.ends_with('*')) cell.back() = ' ';
}

// The heading line and the rows, each cell padded to its column's width.
void WriteGrid(std::ostream& out, const std::vector<TableColumn>& columns, const std::vector<TableCells>& rows) {
  std::vector<GridColumn> grid;
  for (const TableColumn& column : columns) grid.push_back({column.head, column.right, column.gap});
  batch::WriteGrid(out, grid, rows);
}

// How many tests the comparison found faster, slower, unchanged or could not tell.
std::string VerdictCounts(const Report& r) {
  int faster = 0, slower = 0, unchanged = 0, unknown = 0;
  for (const TestResult& result : r.results) {
    const auto& cmp = result.comparison;
    if (result.error || result.invalid || !cmp) continue;
    faster += cmp->verdict == Verdict::Faster;
    slower += cmp->verdict == Verdict::Slower;
    unchanged += cmp->verdict == Verdict::NoChange;
    unknown += cmp->verdict == Verdict::Unknown;
  }
  std::string counts = std::to_string(faster) + " faster, " + std::to_string(slower) + " slower, " +
                       std::to_string(unchanged) + " unchanged";
  if (unknown) counts += ", " + std::to_string(unknown) + " with too few runs to tell";
  return counts;
}

}  // namespace

void WriteTable(std::ostream& out, const Report& r) {
  for (const std::string& line : HeaderLines(r)) out << "# " << line << '\n';
  out << '\n';

  std::vector<TableColumn> columns = TableColumns(r);
  std::vector<TableCells> rows;
  for (const TestResult& result : r.results) rows.push_back(RowCells(columns, result));
  auto [ranges, intervals] = IntervalKinds(columns, rows);
  if (ranges && !intervals) {
    NameRanges(columns, rows);
    ranges = false;
  }
  WriteGrid(out, columns, rows);

  if (ranges) out << "\n* fewer than 6 runs: the interval is their range (min–max), not a 95% interval\n";
  if (r.compared) out << (ranges ? "" : "\n") << VerdictCounts(r) << '\n';
  if (!r.settings.wide)
    out << (ranges || r.compared ? "" : "\n") << "--wide shows every column: group, kind, cycles, ms, cv, min, max"
        << (PaintedMethod(r) != PaintMethod::NoCompositor || r.compared ? " and more" : "") << '\n';
}

namespace {

// What a CSV row's fields are read from: the report, one test's result and
// its estimates, each worked out once.
struct CsvRow {
  const Report& report;
  const TestResult& result;
  const TestInfo& info;
  std::optional<Estimate> ms, per_cycle, painted_us, painted_per_cycle;
  bool painted;  // a compositor ran: the painted fields are filled
  bool compared;  // a comparison with a verdict: its fields are filled
};

// One CSV column: its header and the field it writes for a row.
struct CsvColumn {
  std::string header;
  std::function<std::string(const CsvRow&)> field;
};

std::string Text(std::string_view text) { return std::string(text); }

// A figure of an estimate with `decimals` digits; empty without one.
CsvColumn EstimateColumn(std::string header, std::optional<Estimate> CsvRow::*estimate, double Estimate::*figure,
                         bool painted = false) {
  return {std::move(header), [=](const CsvRow& x) {
            const std::optional<Estimate>& e = x.*estimate;
            return (painted && !x.painted) || !e ? std::string() : Fixed((*e).*figure, 4);
          }};
}

// Every column of the CSV, in order: the header line and every record come
// from this one list.
std::vector<CsvColumn> CsvColumns(const Report& r) {
  const auto load = [](const std::optional<LoadAverage>& l) { return l ? Fixed(l->one, 2) : ""; };
  std::vector<CsvColumn> columns = {
      {"started", [](const CsvRow& x) { return CsvField(x.report.started); }},
      {"version", [](const CsvRow& x) { return CsvField(x.report.version); }},
      {"host", [](const CsvRow& x) { return CsvField(x.report.machine.host); }},
      {"cpu", [](const CsvRow& x) { return CsvField(x.report.machine.cpu); }},
      {"x_server", [](const CsvRow& x) { return CsvField(XServer(x.report.machine)); }},
      {"screen", [](const CsvRow& x) { return Screen(x.report.machine); }},
      {"rendering", [](const CsvRow& x) { return CsvField(RenderingText(x.report.machine.renderer)); }},
      {"dri", [](const CsvRow& x) { return CsvField(x.report.machine.dri); }},
      {"window_manager", [](const CsvRow& x) { return CsvField(x.report.machine.window_manager.value_or("")); }},
      {"compositor", [](const CsvRow& x) { return CsvField(x.report.machine.compositor.value_or("")); }},
      {"font", [](const CsvRow& x) { return CsvField(Font(x.report.machine)); }},
      {"cpu_placement", [](const CsvRow& x) { return Text(CpuModeName(x.report.conditions.placement.mode)); }},
      {"placement_applied",
       [](const CsvRow& x) { return std::string(x.report.conditions.placement.applied ? "true" : "false"); }},
      {"runner_cpus", [](const CsvRow& x) { return CsvField(CpuList(x.report.conditions.placement.runner_cpus)); }},
      {"server_cpus", [](const CsvRow& x) { return CsvField(CpuList(x.report.conditions.placement.server_cpus)); }},
      {"load_start", [=](const CsvRow& x) { return load(x.report.conditions.load_start); }},
      {"load_end", [=](const CsvRow& x) { return load(x.report.conditions.load_end); }},
      {"rounds", [](const CsvRow& x) { return std::to_string(x.report.settings.repeat); }},
      {"warmup", [](const CsvRow& x) { return std::to_string(x.report.settings.warmup); }},
      {"id", [](const CsvRow& x) { return Text(x.info.id); }},
      {"test", [](const CsvRow& x) { return Text(x.info.name); }},
      {"caption", [](const CsvRow& x) { return CsvField(x.result.caption); }},
      {"group", [](const CsvRow& x) { return Text(GroupName(x.info.group)); }},
      {"kind", [](const CsvRow& x) { return CsvField(x.info.kind); }},
      {"cycles", [](const CsvRow& x) { return std::to_string(x.result.cycles); }},
      {"runs", [](const CsvRow& x) { return std::to_string(x.result.us.size()); }},
      {"repeated", [](const CsvRow& x) { return std::to_string(x.result.repeated); }},
      {"excluded", [](const CsvRow& x) { return std::to_string(x.result.excluded.us.size()); }},
      {"ms_median", [](const CsvRow& x) { return x.ms ? Milliseconds(x.ms->median) : ""; }},
      EstimateColumn("us_per_cycle_median", &CsvRow::per_cycle, &Estimate::median),
      EstimateColumn("us_per_cycle_ci_low", &CsvRow::per_cycle, &Estimate::ci_low),
      EstimateColumn("us_per_cycle_ci_high", &CsvRow::per_cycle, &Estimate::ci_high),
      EstimateColumn("us_per_cycle_mean", &CsvRow::per_cycle, &Estimate::mean),
      EstimateColumn("us_per_cycle_sd", &CsvRow::per_cycle, &Estimate::sd),
      EstimateColumn("us_per_cycle_cv", &CsvRow::per_cycle, &Estimate::cv),
      EstimateColumn("us_per_cycle_min", &CsvRow::per_cycle, &Estimate::min),
      EstimateColumn("us_per_cycle_max", &CsvRow::per_cycle, &Estimate::max),
      {"outliers",
       [](const CsvRow& x) {
         std::string outliers;
         if (x.per_cycle)
           for (size_t i : x.per_cycle->outliers) outliers += (outliers.empty() ? "" : " ") + std::to_string(i + 1);
         return outliers;
       }},
      // Empty without a compositor: no method, no runs, no figures.
      {"painted_method",
       [](const CsvRow& x) { return x.painted ? Text(PaintMethodName(x.result.painted_method)) : ""; }},
      {"painted_runs", [](const CsvRow& x) { return x.painted ? std::to_string(x.result.PaintedUs().size()) : ""; }},
      {"painted_timeouts", [](const CsvRow& x) { return x.painted ? std::to_string(x.result.PaintedTimeouts()) : ""; }},
      {"painted_ms_median",
       [](const CsvRow& x) { return x.painted && x.painted_us ? Fixed(x.painted_us->median / 1000, 3) : ""; }},
      EstimateColumn("painted_us_per_cycle_median", &CsvRow::painted_per_cycle, &Estimate::median, true),
      EstimateColumn("painted_us_per_cycle_ci_low", &CsvRow::painted_per_cycle, &Estimate::ci_low, true),
      EstimateColumn("painted_us_per_cycle_ci_high", &CsvRow::painted_per_cycle, &Estimate::ci_high, true),
  };
  if (r.compared) {
    // Too few runs to tell give empty fields rather than a bare ratio.
    const std::string prefix = r.compared_figure == Figure::Painted ? "painted_" : "";
    const auto ratio = [](double Comparison::*figure) {
      return [=](const CsvRow& x) { return x.compared ? Fixed((*x.result.comparison).*figure, 4) : ""; };
    };
    columns.push_back({prefix + "ratio", ratio(&Comparison::ratio)});
    columns.push_back({prefix + "ratio_ci_low", ratio(&Comparison::ratio_low)});
    columns.push_back({prefix + "ratio_ci_high", ratio(&Comparison::ratio_high)});
    columns.push_back({prefix + "p_value", ratio(&Comparison::p_value)});
    columns.push_back({prefix + "verdict", [](const CsvRow& x) {
                         return x.compared ? Text(VerdictName(x.result.comparison->verdict)) : "";
                       }});
  }
  columns.push_back({"invalid", [](const CsvRow& x) { return x.result.invalid ? CsvField(*x.result.invalid) : ""; }});
  columns.push_back({"error", [](const CsvRow& x) { return x.result.error ? CsvField(*x.result.error) : ""; }});
  return columns;
}

}  // namespace

void WriteCsv(std::ostream& out, const Report& r) {
  const std::vector<CsvColumn> columns = CsvColumns(r);
  for (size_t i = 0; i < columns.size(); ++i) out << (i ? "," : "") << columns[i].header;
  out << '\n';
  for (const TestResult& result : r.results) {
    const bool painted = result.painted_method != PaintMethod::NoCompositor;
    const bool compared = result.comparison && result.comparison->verdict != Verdict::Unknown;
    const CsvRow row{r,
                     result,
                     kTests[result.test],
                     result.Ms(),
                     result.UsPerCycleEstimate(),
                     painted ? result.PaintedUsEstimate() : std::nullopt,
                     painted ? result.PaintedPerCycleEstimate() : std::nullopt,
                     painted,
                     compared};
    for (size_t i = 0; i < columns.size(); ++i) out << (i ? "," : "") << columns[i].field(row);
    out << '\n';
  }
}

std::string PlacementText(const Placement& p, std::string_view server_name) {
  std::string server(server_name);
  if (!p.server_command.empty()) server += " (" + p.server_command;
  if (p.server_pid) server += (p.server_command.empty() ? " (pid " : ", pid ") + std::to_string(*p.server_pid);
  if (!p.server_command.empty() || p.server_pid) server += ")";
  if (p.compositor_pid)
    server += " under " + (p.compositor_command.empty() ? std::string("its compositor") : p.compositor_command) +
              " (pid " + std::to_string(*p.compositor_pid) + ")";
  std::string text(CpuModeName(p.mode));
  if (p.mode != CpuMode::Free && !p.applied) return text + ", not applied: " + p.not_applied_reason;
  text += ": runner on CPU " + (p.runner_cpus.empty() ? "?" : CpuList(p.runner_cpus));
  text += ", " + server + " on CPU " + (p.server_cpus.empty() ? "?" : CpuList(p.server_cpus));
  return text;
}

}  // namespace batch
