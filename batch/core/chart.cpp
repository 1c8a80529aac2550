// The SVG chart of a report: one panel per group, each with its own axis, so
// that the progress bars (hundredths of a microsecond per cycle) stay as
// visible as the growing texts (several microseconds). One row per test: the
// median as a bar, its 95% interval as whiskers, and with a comparison the
// earlier run's bar beside it.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <sstream>

#include "chart_parts.h"
#include "formats.h"
#include "text.h"

namespace batch {

namespace chart {

// A level below 0.95 means too few runs for a 95% interval, so the range is labelled as what it
// is, the smallest and largest value. The chart's title gives the same rule.
std::string IntervalTitle(const Estimate& e) {
  return std::string(e.ci_level < 0.95 ? "(min–max " : "(95% interval ") + Short(e.ci_low) + "–" + Short(e.ci_high) + ")";
}

// Without a default, a compiler that checks switches over enums can report a group left out here.
// The grey serves a value outside the three.
const char* GroupColour(Group group) {
  switch (group) {
    case Group::Counter: return "#4a7fc1";
    case Group::Growing: return "#4d9e5b";
    case Group::Bar: return "#d98c2b";
  }
  return "#888888";
}

// Red for slower and green for faster; any other verdict, Unknown among them, stays grey and
// claims nothing.
const char* VerdictColour(Verdict v) {
  switch (v) {
    case Verdict::Slower: return "#b00020";
    case Verdict::Faster: return "#2e7d32";
    default: return "#666666";
  }
}

const char* GroupTitle(Group group) {
  return group == Group::Counter ? "Counter" : group == Group::Growing ? "Growing text" : "Progress bar";
}

// The total height has to be known here, before any row is drawn. viewBox and size agree, so one
// unit is one pixel at natural size. The caller writes the closing tag.
void WriteSvgStart(std::ostream& svg, int height) {
  svg << R"(<?xml version="1.0" encoding="UTF-8"?>)" << '\n'
      << R"(<svg xmlns="http://www.w3.org/2000/svg" width=")" << kWidth << R"(" height=")" << height
      << R"(" viewBox="0 0 )" << kWidth << ' ' << height
      << R"(" font-family="Liberation Sans, Arial, Helvetica, sans-serif" font-size="12">)" << '\n';
  // An SVG has no background of its own; without this one the dark text would stand on whatever
  // the viewer shows.
  svg << R"(<rect width="100%" height="100%" stroke="none" fill="#ffffff"/>)" << '\n';
}

PanelAxis AxisUpTo(double top, int plot_right) { return {AxisTicks(top), plot_right}; }

// Draws everything in a panel but its rows: heading, stripes, grid, axis and unit. SVG paints in
// document order, so this has to be written before the rows for the bars to lie over the grid
// lines.
void WritePanelFrame(std::ostream& svg, Group group, const std::vector<int32_t>& cycles, const PanelAxis& axis, int y,
                     int rows_top, int rows_bottom, int row_height) {
  const int32_t first = cycles.empty() ? 0 : cycles.front();
  // One count in the heading when the tests share it, otherwise a general note. An empty list
  // counts as the same and would read "(0 cycles)".
  const bool same_cycles = std::all_of(cycles.begin(), cycles.end(), [&](int32_t c) { return c == first; });
  svg << R"(<text x=")" << kNameX << R"(" y=")" << y + 16 << R"(" font-size="14" font-weight="bold" fill=")"
      << GroupColour(group) << R"(">)" << GroupTitle(group)
      << (same_cycles ? " (" + std::to_string(first) + " cycles)" : std::string(" (cycles per test)"))
      << "</text>\n";
  for (size_t i = 0; i < cycles.size(); ++i)
    if (i % 2 == 1)
      svg << R"(<rect class="stripe" x="8" y=")" << rows_top + static_cast<int>(i) * row_height
          << R"(" width=")" << kWidth - 16 << R"(" height=")" << row_height
          << R"(" stroke="none" fill="#f3f3f3"/>)" << '\n';
  const std::vector<double>& ticks = axis.ticks;
  // The distance between the first two ticks sets the decimals for every label, so the labels of
  // an axis look alike. A single tick has no distance and takes 1.
  const double step = ticks.size() > 1 ? ticks[1] - ticks[0] : 1;
  for (double t : ticks) {
    const double x = axis.X(t);
    svg << R"(<line x1=")" << x << R"(" y1=")" << rows_top - 2 << R"(" x2=")" << x << R"(" y2=")" << rows_bottom
        << R"(" stroke=")" << (t == 0 ? "#333333" : "#dddddd") << R"("/>)" << '\n';
    svg << R"(<line x1=")" << x << R"(" y1=")" << rows_bottom << R"(" x2=")" << x << R"(" y2=")"
        << rows_bottom + 5 << R"(" stroke="#333333"/><text x=")" << x << R"(" y=")" << rows_bottom + 18
        << R"(" text-anchor="middle">)" << Fixed(t, TickDecimals(step)) << "</text>\n";
  }
  // The line ends at the last tick, not at the plot's right edge. This needs at least one tick, as
  // back() of an empty list is undefined.
  svg << R"(<line class="axis" x1=")" << kPlotLeft << R"(" y1=")" << rows_bottom << R"(" x2=")" << axis.X(ticks.back())
      << R"(" y2=")" << rows_bottom << R"(" stroke="#333333"/>)" << '\n';
  svg << R"(<text x=")" << (kPlotLeft + axis.plot_right) / 2 << R"(" y=")" << rows_bottom + 34
      << R"(" text-anchor="middle" fill="#333333">µs per cycle</text>)" << '\n';
}

// Draws the bar from the plot's left edge to the median and the whiskers over it. Returns the
// rightmost x it reached, so that the caller can put text beyond it.
double WriteBar(std::ostream& svg, const PanelAxis& axis, double bar, const Estimate& e, double bar_top,
                const char* fill, const char* cls, const std::string& title) {
  const double mid = bar_top + bar / 2;
  // A median too small to see still gets a sliver half a unit wide, which also gives the tooltip
  // something to hang on.
  svg << R"(<rect class=")" << cls << R"(" x=")" << kPlotLeft << R"(" y=")" << bar_top << R"(" width=")"
      << std::max(0.5, axis.X(e.median) - kPlotLeft) << R"(" height=")" << bar << R"(" stroke="none" fill=")"
      << fill << R"("><title>)" << XmlEscape(title) << "</title></rect>\n";
  const double lo = axis.X(e.ci_low), hi = axis.X(e.ci_high);
  // The whisker's caps end 1 unit inside the bar at top and bottom: for a bar of 14, 6 units each
  // way from its middle.
  const double tick = bar / 2 - 1;
  svg << R"(<g class="whisker" stroke="#222222" stroke-width="1.2"><line x1=")" << lo << R"(" y1=")" << mid
      << R"(" x2=")" << hi << R"(" y2=")" << mid << R"("/><line x1=")" << lo << R"(" y1=")" << mid - tick
      << R"(" x2=")" << lo << R"(" y2=")" << mid + tick << R"("/><line x1=")" << hi << R"(" y1=")" << mid - tick
      << R"(" x2=")" << hi << R"(" y2=")" << mid + tick << R"("/></g>)" << '\n';
  return std::max(hi, axis.X(e.median));
}

}  // namespace chart

namespace {

using namespace chart;

// The painted bars: one colour for all groups, set apart from theirs.
constexpr const char* kPaintedColour = "#8e5bb5";

// What the chart shows and how tall its rows are, from the report's settings.
struct ChartLayout {
  // The members are initialised in the order they are declared here, and later ones are computed
  // from earlier ones. Moving `two_bars` above `painted`, for instance, would make it read an
  // unset value.
  bool compared, compared_painted;
  // Without a comparison, the painted figure stands beside the drawn one
  // where there is one; with a comparison, the figure compared.
  bool painted;
  bool two_bars;
  // Two bars of 10 with a gap of 2 take 22 of the 30 units, from 4 to 26. A single bar of 14 lies
  // from 5 to 19 in a row of 24.
  int row_height;
  double bar;
  int plot_right;  // room at the right for the ratio and verdict with a comparison

  explicit ChartLayout(const Report& r)
      : compared(r.compared),
        compared_painted(compared && r.compared_figure == Figure::Painted),
        painted(!compared && PaintedMethod(r) != PaintMethod::NoCompositor),
        two_bars(compared || painted),
        row_height(two_bars ? 30 : 24),
        bar(two_bars ? 10 : 14),
        plot_right(compared ? 700 : kPlotRight) {}

  // The figure a test's main bar shows.
  std::optional<Estimate> FigureOf(const TestResult& t) const {
    // Empty when the test has no such figure; WriteChartRow then writes the reason in place of a
    // bar.
    return compared_painted ? t.PaintedPerCycleEstimate() : t.UsPerCycleEstimate();
  }
};

using ChartPanels = std::vector<std::pair<Group, std::vector<const TestResult*>>>;

// Rows by group, in the order the report has them.
ChartPanels Panels(const Report& r) {
  // A list of pairs rather than a map, so panels come in the order their groups first appear. The
  // rows point into the report, which must outlive them unchanged.
  ChartPanels panels;
  for (const TestResult& result : r.results) {
    const Group group = kTests[result.test].group;
    auto it = std::find_if(panels.begin(), panels.end(), [&](const auto& p) { return p.first == group; });
    if (it == panels.end()) {
      panels.push_back({group, {}});
      // Looked up again because push_back may move the elements and invalidate the iterator.
      it = panels.end() - 1;
    }
    it->second.push_back(&result);
  }
  return panels;
}

// The document's start, the title and subtitle, the legend and the warnings' count.
void WriteChartHead(std::ostream& svg, const Report& r, const ChartLayout& layout, int height) {
  // Texts stand at fixed heights above the first panel. The two legends share one line, which
  // works because `painted` is false whenever there is a comparison.
  WriteSvgStart(svg, height);
  svg << R"(<text x=")" << kNameX << R"(" y="26" font-size="16" font-weight="bold">)"
      << (layout.compared_painted ? "painted " : "") << "µs per cycle: median (bar), 95% interval (whiskers; under 6 runs min–max)</text>\n";
  const MachineInfo& m = r.machine;
  const std::string subtitle = std::to_string(r.settings.repeat) + " rounds · " + m.host + " · " + m.cpu + " · " +
                               XServerName(m.vendor, m.release) + " on " + m.display + " · " + m.window_manager.value_or("no window manager") +
                               " · CPU placement " + std::string(CpuModeName(r.conditions.placement.mode)) +
                               (r.conditions.placement.applied ? "" : " (not applied)");
  // Host, CPU and window manager names are free text and may hold & or <, which would break the
  // XML if left unescaped.
  svg << R"(<text x=")" << kNameX << R"(" y="46" fill="#555555">)" << XmlEscape(subtitle) << "</text>\n";
  if (layout.compared) {
    svg << R"(<rect x=")" << kNameX << R"(" y="59" width="12" height="12" stroke="none" fill="#b8b8b8"/><text x=")"
        << kNameX + 17 << R"(" y="69">)" << XmlEscape("old: " + r.compared_with) << "</text>\n";
    svg << R"(<rect x=")" << kNameX + 360 << R"(" y="59" width="12" height="12" stroke="none" fill="#4a7fc1"/><text x=")"
        << kNameX + 377 << R"(" y="69">new (this run) · ratio new / old and verdict at the right</text>)" << '\n';
  }
  if (layout.painted) {
    svg << R"(<rect x=")" << kNameX << R"(" y="59" width="12" height="12" stroke="none" fill="#4a7fc1"/><text x=")"
        << kNameX + 17 << R"(" y="69">drawn: until the X server had carried out the drawing</text>)" << '\n';
    svg << R"(<rect x=")" << kNameX + 360 << R"(" y="59" width="12" height="12" stroke="none" fill=")" << kPaintedColour
        << R"("/><text x=")" << kNameX + 377 << R"(" y="69">)"
        << XmlEscape("painted: until the compositor had painted it (" +
                     std::string(PaintMethodName(PaintedMethod(r))) + ")")
        << "</text>\n";
  }
  // Beside a legend the count moves down a line, to 86; otherwise it takes the legend's free line
  // at 69.
  if (!r.warnings.empty())
    svg << R"(<text x=")" << kWidth - 16 << R"(" y=")" << (layout.two_bars ? 86 : 69)
        << R"(" text-anchor="end" fill="#b00020">)" << r.warnings.size()
        << (r.warnings.size() == 1 ? " warning" : " warnings") << ": see the report</text>\n";
}

// The axis must reach the highest upper whisker among the bars of the panel, the earlier run's
// included. Painted values count here when they have bars of their own; in a painted comparison
// FigureOf already gives them. Without any estimate `top` stays 0.
PanelAxis AxisFor(const std::vector<const TestResult*>& rows, const ChartLayout& layout) {
  double top = 0;
  for (const TestResult* result : rows) {
    if (const auto e = layout.FigureOf(*result)) top = std::max(top, e->ci_high);
    if (result->baseline) top = std::max(top, result->baseline->ci_high);
    if (const auto p = result->PaintedPerCycleEstimate(); p && layout.painted) top = std::max(top, p->ci_high);
  }
  return AxisUpTo(top, layout.plot_right);
}

// One test's row from its top at `row`: its name, its bars, its medians and verdict, or why it has none.
void WriteChartRow(std::ostream& svg, const TestResult& result, int row, const PanelAxis& axis,
                   const ChartLayout& layout) {
  const TestInfo& info = kTests[result.test];
  const int row_height = layout.row_height;
  const double bar = layout.bar;
  // SVG places text by its baseline, so it goes 4 units below the row's middle to look centred: 19
  // in a row of 30.
  const int text_y = row + row_height / 2 + 4;
  svg << R"(<text x=")" << kNameX << R"(" y=")" << text_y << R"(" font-weight="bold">)" << info.name
      << R"(</text><text x=")" << kKindX << R"(" y=")" << text_y << R"(">)" << XmlEscape(info.kind) << "</text>\n";
  const auto e = layout.FigureOf(result);
  // An error is named before an invalid run, and the count is the reason left when neither is set.
  // The row ends here, so an earlier run's bar is not drawn either.
  if (!e) {
    const std::string note = result.error     ? "error: " + *result.error
                             : result.invalid ? "invalid: " + *result.invalid
                                              : "no cycle (count " + std::to_string(result.cycles) + ")";
    svg << R"(<text x=")" << kPlotLeft + 6 << R"(" y=")" << text_y << R"(" fill=")"
        << (result.error || result.invalid ? "#b00020" : "#777777") << R"(">)" << XmlEscape(note) << "</text>\n";
    return;
  }
  const std::string what = std::string(info.name) + " " + std::string(info.kind);
  // The farthest x reached so far by any bar or whisker of the row, so the medians' text starts
  // clear of all of them.
  double right = 0;
  if (layout.compared && result.baseline) {
    const Estimate& old = *result.baseline;
    right = WriteBar(svg, axis, bar, old, row + row_height / 2.0 - bar - 1, "#b8b8b8", "old-bar",
                     what + ", old: median " + Short(old.median) + " µs per cycle " + IntervalTitle(old));
  }
  // For a row starting at 0: with a comparison 15 + 1 = 16, below the old bar; with a painted bar
  // 15 - 11 = 4, above it; alone (24 - 14) / 2 = 5.
  const double new_top = layout.two_bars ? row + row_height / 2.0 - (layout.compared ? -1 : bar + 1)
                                         : row + (row_height - bar) / 2.0;
  right = std::max(right, WriteBar(svg, axis, bar, *e, new_top, GroupColour(info.group), "bar",
                                   what + (layout.compared_painted ? ", painted" : "") + ": median " +
                                       Short(e->median) + " µs per cycle " + IntervalTitle(*e)));
  if (layout.painted) {
    if (const auto p = result.PaintedPerCycleEstimate())
      right = std::max(right, WriteBar(svg, axis, bar, *p, row + row_height / 2.0 + 1, kPaintedColour, "painted-bar",
                                       what + ", painted: median " + Short(p->median) + " µs per cycle " +
                                           IntervalTitle(*p)));
  }
  // The earlier run's median is not repeated here: it stands in its bar's tooltip, and the ratio
  // at the right relates the two.
  std::string medians = Short(e->median);
  if (const auto p = result.PaintedPerCycleEstimate(); p && layout.painted) medians += " · painted " + Short(p->median);
  svg << R"(<text x=")" << right + 6 << R"(" y=")" << text_y << R"(">)" << medians << "</text>\n";
  // An unknown verdict comes without a ratio, since the number would suggest a result. Otherwise a
  // ratio of 1.25 shows as "×1.25" before the verdict's name.
  if (const auto& c = result.comparison)
    svg << R"(<text x=")" << kWidth - 16 << R"(" y=")" << text_y << R"(" text-anchor="end" fill=")"
        << VerdictColour(c->verdict) << R"(">)"
        << (c->verdict == Verdict::Unknown ? std::string() : "×" + Fixed(c->ratio, 2) + " ") << VerdictName(c->verdict)
        << "</text>\n";
}

}  // namespace

// Goes over the panels twice: once to add up the height, which the document's first tag needs,
// then to draw them from top to bottom.
void WriteChart(std::ostream& out, const Report& r) {
  const ChartLayout layout(r);
  const ChartPanels panels = Panels(r);
  int height = kTop;
  // These terms must match the steps of `y` in the loop below, or the last panel would be cut off
  // or leave a blank strip. Five rows of 24 add 120 to the fixed parts.
  for (const auto& panel : panels)
    height += kPanelHead + layout.row_height * static_cast<int>(panel.second.size()) + kPanelFoot + kPanelGap;
  height += 8;

  // Built in memory and handed over in one piece, so an exception halfway leaves `out` untouched,
  // and number formatting set on `out` does not alter the coordinates.
  std::ostringstream svg;
  WriteChartHead(svg, r, layout, height);
  int y = kTop;
  for (const auto& [group, rows] : panels) {
    // Made per panel, so that bar lengths compare within a group but not across groups.
    const PanelAxis axis = AxisFor(rows, layout);
    const int rows_top = y + kPanelHead;
    const int rows_bottom = rows_top + layout.row_height * static_cast<int>(rows.size());
    std::vector<int32_t> cycles;
    // In the order of the rows, because the frame draws one stripe per second entry and the
    // stripes have to line up with the rows.
    for (const TestResult* result : rows) cycles.push_back(result->cycles);
    WritePanelFrame(svg, group, cycles, axis, y, rows_top, rows_bottom, layout.row_height);
    for (size_t i = 0; i < rows.size(); ++i)
      WriteChartRow(svg, *rows[i], rows_top + static_cast<int>(i) * layout.row_height, axis, layout);
    y = rows_bottom + kPanelFoot + kPanelGap;
  }
  svg << "</svg>\n";
  out << svg.str();
}

}  // namespace batch
