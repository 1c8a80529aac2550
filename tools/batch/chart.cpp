// The SVG chart of a report: one row per test, the median us per cycle as a
// bar in its group's colour, min to max as whiskers, a shared axis below.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <sstream>

#include "report.h"

namespace batch {

// The step is the smallest of 1, 2, 5 or 10 times a power of ten that is not below a fifth of max,
// and the ticks run from 0 to the first multiple that reaches max. For max 12, raw is 2.4, so the
// step is 5 and the ticks are 0, 5, 10, 15.
std::vector<double> AxisTicks(double max) {
  // Written as a negation so that NaN is caught along with zero and negative values. The fallback
  // still ends above 0, because WriteChart divides by the last tick.
  if (!(max > 0) || !std::isfinite(max)) return {0, 1};
  const double raw = max / 5;
  const double magnitude = std::pow(10.0, std::floor(std::log10(raw)));
  const double norm = raw / magnitude;
  const double step = (norm <= 1 ? 1 : norm <= 2 ? 2 : norm <= 5 ? 5 : 10) * magnitude;
  // The small allowance keeps a max that is a whole number of steps (up to
  // rounding) from getting one more, empty interval.
  const int intervals = std::max(1, static_cast<int>(std::ceil(max / step - 1e-9)));
  std::vector<double> ticks;
  // Multiplying, not adding up, keeps rounding errors from growing along the axis and makes the
  // first tick exactly 0, which the grid colour test relies on.
  for (int i = 0; i <= intervals; ++i) ticks.push_back(i * step);
  return ticks;
}

namespace {

constexpr int kWidth = 960;
constexpr int kNameX = 16, kKindX = 90;
// The space right of the plot, 120 units, is for the median and ratio printed after the longest
// whisker.
constexpr int kPlotLeft = 300, kPlotRight = 840;
constexpr int kTop = 92;      // first row
constexpr int kRow = 24;      // row pitch
constexpr int kBar = 14;      // bar thickness
constexpr int kGroupGap = 10;

const char* GroupColour(Group group) {
  switch (group) {
    case Group::Counter: return "#4a7fc1";
    case Group::Growing: return "#4d9e5b";
    case Group::Bar: return "#d98c2b";
  }
  return "#888888";
}

// A text longer than 63 characters is cut, not written past the buffer.
std::string Fixed(double value, int decimals) {
  char text[64];
  std::snprintf(text, sizeof text, "%.*f", decimals, value);
  return text;
}

// Three significant figures or so, without exponent notation.
std::string Short(double value) {
  // 123.4 gives "123", 12.34 gives "12.3", 1.234 gives "1.23" and 0.1234 gives "0.123". The sign
  // plays no part in the choice.
  const double a = std::fabs(value);
  return Fixed(value, a >= 100 ? 0 : a >= 10 ? 1 : a >= 1 ? 2 : 3);
}

// A step of 0.05 has a logarithm of about -1.3, floored to -2, so two decimals; a step of 20 gives
// none. The allowance keeps a power of ten such as 0.001 from being floored one too low by
// rounding. The step must be positive.
int TickDecimals(double step) { return std::max(0, -static_cast<int>(std::floor(std::log10(step) + 1e-9))); }

}  // namespace

// The layout is worked out before anything is drawn, since the root element needs the full height
// and the stripes and the rows must share the same positions.
void WriteChart(std::ostream& out, const Report& r) {
  double top = 0;
  for (const TestResult& result : r.results)
    if (auto per_cycle = result.UsPerCycle()) top = std::max(top, per_cycle->max);
  const std::vector<double> ticks = AxisTicks(top);
  const double axis_end = ticks.back();
  // Linear from kPlotLeft at 0 to kPlotRight at the last tick: with an axis to 40, a value of 10
  // lands at 300 + 540 * 10 / 40 = 435. As the last tick is not below the largest max, whiskers
  // stay inside the plot.
  const auto x_of = [&](double v) { return kPlotLeft + (kPlotRight - kPlotLeft) * v / axis_end; };

  // Rows, with a gap where the group changes.
  std::vector<int> row_y;
  int y = kTop;
  for (size_t i = 0; i < r.results.size(); ++i) {
    // Compared with the previous result, not the catalogue neighbour, so a run of selected tests
    // gets gaps only where its own groups change.
    if (i > 0 && kTests[r.results[i].test].group != kTests[r.results[i - 1].test].group) y += kGroupGap;
    row_y.push_back(y);
    y += kRow;
  }
  const int plot_bottom = y;
  // The margin below holds the tick marks, their labels at 18 and the axis title at 40.
  const int height = plot_bottom + 56;

  std::ostringstream svg;
  svg << R"(<?xml version="1.0" encoding="UTF-8"?>)" << '\n'
      << R"(<svg xmlns="http://www.w3.org/2000/svg" width=")" << kWidth << R"(" height=")" << height
      << R"(" viewBox="0 0 )" << kWidth << ' ' << height
      << R"(" font-family="Liberation Sans, Arial, Helvetica, sans-serif" font-size="12">)" << '\n';
  svg << R"(<rect width="100%" height="100%" stroke="none" fill="#ffffff"/>)" << '\n';

  // Title, what was run and where, legend.
  svg << R"(<text x=")" << kNameX << R"(" y="26" font-size="16" font-weight="bold">)"
      << "µs per cycle: median (bar), min–max (whiskers)</text>\n";
  const MachineInfo& m = r.machine;
  // Joined raw and escaped once as a whole below: host, processor and file names may contain
  // characters that XML reserves.
  std::string subtitle = std::to_string(r.settings.repeat) + " runs per test after " +
                         std::to_string(r.settings.warmup) + " warm-up · " + m.host + " · " + m.cpu + " · " +
                         m.vendor + " on " + m.display + " · " + m.window_manager.value_or("no window manager");
  if (r.compared) subtitle += " · ×: new / old, old from " + r.settings.compare;
  svg << R"(<text x=")" << kNameX << R"(" y="46" fill="#555555">)" << XmlEscape(subtitle) << "</text>\n";
  int legend_x = kNameX;
  for (Group group : {Group::Counter, Group::Growing, Group::Bar}) {
    const char* title = group == Group::Counter ? "counter" : group == Group::Growing ? "growing text" : "progress bar";
    const std::string label = std::string(title) + " (" + std::to_string(r.settings.CyclesFor(group)) + " cycles)";
    svg << R"(<rect x=")" << legend_x << R"(" y="59" width="12" height="12" stroke="none" fill=")" << GroupColour(group)
        << R"("/><text x=")" << legend_x + 17 << R"(" y="69">)" << XmlEscape(label) << "</text>\n";
    // Text width is estimated at 7 units per character, plus 30 for the square and the gap:
    // "counter (100 cycles)" has 20 characters and moves the next entry by 170.
    legend_x += 30 + static_cast<int>(label.size()) * 7;
  }
  if (!r.warnings.empty())
    svg << R"(<text x=")" << kWidth - 16 << R"(" y="69" text-anchor="end" fill="#b00020">)" << r.warnings.size()
        << (r.warnings.size() == 1 ? " warning" : " warnings") << ": see the report</text>\n";

  // Stripes and grid first, so bars and text lie on top.
  for (size_t i = 0; i < r.results.size(); ++i)
    if (i % 2 == 1)
      svg << R"(<rect class="stripe" x="8" y=")" << row_y[i] << R"(" width=")" << kWidth - 16 << R"(" height=")"
          << kRow << R"(" stroke="none" fill="#f3f3f3"/>)" << '\n';
  const double step = ticks.size() > 1 ? ticks[1] - ticks[0] : 1;
  for (double t : ticks) {
    const double x = x_of(t);
    svg << R"(<line x1=")" << x << R"(" y1=")" << kTop - 4 << R"(" x2=")" << x << R"(" y2=")" << plot_bottom
        << R"(" stroke=")" << (t == 0 ? "#333333" : "#dddddd") << R"("/>)" << '\n';
    svg << R"(<line x1=")" << x << R"(" y1=")" << plot_bottom << R"(" x2=")" << x << R"(" y2=")" << plot_bottom + 5
        << R"(" stroke="#333333"/><text x=")" << x << R"(" y=")" << plot_bottom + 18 << R"(" text-anchor="middle">)"
        << Fixed(t, TickDecimals(step)) << "</text>\n";
  }
  svg << R"(<line class="axis" x1=")" << kPlotLeft << R"(" y1=")" << plot_bottom << R"(" x2=")" << x_of(axis_end)
      << R"(" y2=")" << plot_bottom << R"(" stroke="#333333"/>)" << '\n';
  svg << R"(<text x=")" << (kPlotLeft + kPlotRight) / 2 << R"(" y=")" << plot_bottom + 40
      << R"(" text-anchor="middle" fill="#333333">µs per cycle</text>)" << '\n';

  for (size_t i = 0; i < r.results.size(); ++i) {
    const TestResult& result = r.results[i];
    const TestInfo& info = kTests[result.test];
    const int row = row_y[i];
    // SVG places text by its base line, so the extra 4 brings 12-unit letters to about the middle
    // of the row.
    const int baseline = row + kRow / 2 + 4;
    svg << R"(<text x=")" << kNameX << R"(" y=")" << baseline << R"(" font-weight="bold">)" << info.name
        << R"(</text><text x=")" << kKindX << R"(" y=")" << baseline << R"(">)" << XmlEscape(info.kind)
        << "</text>\n";
    const auto per_cycle = result.UsPerCycle();
    // An error wins even if some runs were measured before it. The row keeps its place and shows a
    // note instead of a bar.
    if (result.error || !per_cycle) {
      const std::string note = result.error ? "error: " + *result.error
                                            : "no cycle (count " + std::to_string(result.cycles) + ")";
      svg << R"(<text x=")" << kPlotLeft + 6 << R"(" y=")" << baseline << R"(" fill=")"
          << (result.error ? "#b00020" : "#777777") << R"(">)" << XmlEscape(note) << "</text>\n";
      continue;
    }
    const double bar_top = row + (kRow - kBar) / 2.0;
    const double mid = row + kRow / 2.0;
    // A median close to zero still gets a sliver half a unit wide. The title element is what
    // viewers show as a tooltip.
    svg << R"(<rect class="bar" x=")" << kPlotLeft << R"(" y=")" << bar_top << R"(" width=")"
        << std::max(0.5, x_of(per_cycle->median) - kPlotLeft) << R"(" height=")" << kBar << R"(" stroke="none" fill=")"
        << GroupColour(info.group) << R"(">)"
        << "<title>" << XmlEscape(std::string(info.name) + " " + std::string(info.kind) + ": median " +
                                  Short(per_cycle->median) + " µs per cycle (min " + Short(per_cycle->min) +
                                  ", max " + Short(per_cycle->max) + ")")
        << "</title></rect>\n";
    const double lo = x_of(per_cycle->min), hi = x_of(per_cycle->max);
    svg << R"(<g class="whisker" stroke="#222222" stroke-width="1.2"><line x1=")" << lo << R"(" y1=")" << mid
        << R"(" x2=")" << hi << R"(" y2=")" << mid << R"("/><line x1=")" << lo << R"(" y1=")" << mid - 5
        << R"(" x2=")" << lo << R"(" y2=")" << mid + 5 << R"("/><line x1=")" << hi << R"(" y1=")" << mid - 5
        << R"(" x2=")" << hi << R"(" y2=")" << mid + 5 << R"("/></g>)" << '\n';
    // The number starts clear of both bar and whisker. The text element stays open here because
    // the ratio, if present, goes inside it and so follows the number whatever its width.
    svg << R"(<text x=")" << std::max(hi, x_of(per_cycle->median)) + 6 << R"(" y=")" << baseline << R"(">)"
        << Short(per_cycle->median);
    // The two limits are the same factor in either direction, 1.1 and about 0.909, so ratios of
    // 1.05 and 0.95 are both grey.
    if (result.ratio) {
      // Slower than before in red, faster in green, about the same in grey.
      const char* colour = *result.ratio > 1.1 ? "#b00020" : *result.ratio < 1 / 1.1 ? "#2e7d32" : "#666666";
      svg << R"(<tspan dx="8" fill=")" << colour << R"(">×)" << Fixed(*result.ratio, 2) << "</tspan>";
    }
    svg << "</text>\n";
  }
  svg << "</svg>\n";
  // Numbers were formatted by the local stream, so flags or precision set on the caller's stream
  // do not change the drawing.
  out << svg.str();
}

}  // namespace batch
