// The pieces of the SVG chart that the session's chart draws with too: the
// page's measures, the groups' and verdicts' colours, a panel's frame and
// axis, a bar with its whiskers. Internal to the report writers.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "options.h"
#include "stats.h"

namespace batch::chart {

inline constexpr int kWidth = 960;
inline constexpr int kNameX = 16, kKindX = 90;
inline constexpr int kPlotLeft = 300, kPlotRight = 840;
inline constexpr int kTop = 92;        // first panel
inline constexpr int kPanelHead = 24;  // a panel's title above its rows
inline constexpr int kPanelFoot = 44;  // its axis below
inline constexpr int kPanelGap = 14;

const char* GroupColour(Group group);
const char* GroupTitle(Group group);
const char* VerdictColour(Verdict verdict);
// A bar's interval as its title names it: under 6 runs it is their range.
std::string IntervalTitle(const Estimate& e);

// The document's start: the XML declaration, the svg element and a white page.
void WriteSvgStart(std::ostream& svg, int height);

// A panel's horizontal scale: round ticks from 0 past `top`.
struct PanelAxis {
  std::vector<double> ticks;
  int plot_right;
  double X(double v) const { return kPlotLeft + (plot_right - kPlotLeft) * v / ticks.back(); }
};
PanelAxis AxisUpTo(double top, int plot_right);

// A panel's title (with the rows' cycle count when they share one), its
// striped rows and its axis with ticks.
void WritePanelFrame(std::ostream& svg, Group group, const std::vector<int32_t>& cycles, const PanelAxis& axis, int y,
                     int rows_top, int rows_bottom, int row_height);

// One bar with its whiskers, its top at `bar_top`; gives the rightmost x it reaches.
double WriteBar(std::ostream& svg, const PanelAxis& axis, double bar, const Estimate& e, double bar_top,
                const char* fill, const char* cls, const std::string& title);

}  // namespace batch::chart
