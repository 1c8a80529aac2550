/*
 * Turns a set of stored benchmark runs into one HTML page that needs no other file: the style
 * sheet is written inline and the charts go in as base64 images. WriteHtmlReport drives it all. It
 * finds the tests that were run, compares them with the baseline run, gathers the warnings, and
 * then streams the sections from top to bottom. A run is known throughout by its index in the
 * input, which picks its colour in charts and tables alike, and a test by its index in kTests. The
 * comparison must come before the output starts, because the summary near the top shows its totals
 * and the group tables read its cells.
 */
#include "html_report.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <map>
#include <set>
#include <sstream>
#include <thread>
#include <tuple>

#include "stats.h"
#include "text.h"
#include "warnings.h"

namespace batch {

// WriteHead puts this into the page's style element as it stands. The class names tie it to the
// writers below, so a rename has to be made on both sides. The three columns of .trends match the
// count of three in WriteTrends, and .keep is what holds a heading and its content together in
// print. Showing thead as a table-header-group lets a long table repeat its header on each printed
// page.
const char* const kReportStyle = R"(
*{box-sizing:border-box}
body{margin:0;background:#eceef2;color:#1d2430;font:14px/1.45 "Liberation Sans",Arial,Helvetica,sans-serif}
.page{max-width:1040px;margin:24px auto;background:#fff;padding:28px 40px 36px;border-radius:6px;box-shadow:0 1px 4px rgba(20,30,50,.12)}
h1{font-size:26px;margin:0 0 2px;letter-spacing:-.2px}
h2{font-size:19px;margin:34px 0 8px;padding-bottom:4px;border-bottom:2px solid #1d2430}
h3{font-size:14px;margin:16px 0 4px}
p{margin:4px 0}
.lead{color:#5b6472;margin:0 0 14px}
.summary{display:flex;flex-wrap:wrap;gap:10px;margin:14px 0 4px}
.card{border:1px solid #d9dee5;border-radius:6px;padding:8px 14px;min-width:150px}
.card b{display:block;font-size:22px;line-height:1.2}
.card span{color:#5b6472;font-size:12px}
table{border-collapse:collapse;width:100%;font-size:13px;margin:6px 0 14px}
table.runs{font-size:12px}
table.runs td{white-space:nowrap}
table.runs td.version{white-space:normal}
td.swatches{min-width:70px}
th{text-align:left;font-weight:bold;color:#5b6472;border-bottom:1px solid #1d2430;padding:4px 6px;white-space:nowrap;font-size:12px}
td{border-bottom:1px solid #e3e6eb;padding:3px 6px;vertical-align:top}
.num{text-align:right;white-space:nowrap;font-variant-numeric:tabular-nums}
tr.first td{border-top:1px solid #9aa3ae}
td.test{background:#f6f7f9;width:190px}
td.test b{display:block}
td.test span{color:#5b6472;font-size:12px}
.id{font-family:"DejaVu Sans Mono","Liberation Mono",monospace;font-size:12px}
.muted{color:#5b6472}
.sw{display:inline-block;width:10px;height:10px;border-radius:2px;margin-right:5px}
.rl{white-space:nowrap}
.badge{display:inline-block;padding:0 8px;border-radius:9px;font-size:12px;font-weight:bold;white-space:nowrap}
.v-faster{background:#d9f0df;color:#17652d}
.v-slower{background:#fadcd9;color:#a2261c}
.v-same{background:#eceff3;color:#4a5361}
.v-unknown{color:#8a929e;border:1px solid #d9dee5}
.v-base{background:#1d2430;color:#fff}
img.chart{display:block;max-width:100%;height:auto;margin:6px 0 4px}
.note{color:#5b6472;font-size:12px}
.trends{display:grid;grid-template-columns:repeat(3,1fr);gap:6px 18px}
.trend p{font-size:12px;font-weight:bold;margin:8px 0 0}
.trend p span{color:#5b6472;font-weight:normal}
ul.warnings{margin:4px 0 10px;padding-left:20px}
ul.warnings li{margin:2px 0}
.footer{margin-top:30px;color:#8a929e;font-size:11px}
@page{size:A4;margin:14mm}
@media print{
  *{-webkit-print-color-adjust:exact;print-color-adjust:exact}
  body{background:#fff;font-size:9.5pt}
  .page{box-shadow:none;margin:0;padding:0;max-width:none;border-radius:0}
  h2,h3{break-after:avoid;page-break-after:avoid}
  .keep{break-inside:avoid;page-break-inside:avoid}
  img.chart,.trend,.card,tr,tbody,.group-head{break-inside:avoid;page-break-inside:avoid}
  thead{display:table-header-group}
  .group{break-before:auto}
  table{font-size:8.5pt}
}
)";

// HTML5 knows every entity XML does, &apos; included.
std::string HtmlEscape(std::string_view text) { return XmlEscape(text); }

// The picture travels inside the src attribute as a data URI. Base64 output holds no quotes or
// angle brackets, so only the alt text needs escaping. Width and height should be the ones the
// chart function reported, or the browser will scale the drawing.
std::string SvgImg(const std::string& svg, int width, int height, const std::string& alt) {
  return "<img class=\"chart\" src=\"data:image/svg+xml;base64," + Base64(svg) + "\" width=\"" +
         std::to_string(width) + "\" height=\"" + std::to_string(height) + "\" alt=\"" + HtmlEscape(alt) + "\">";
}

// Standard base64 with padding: three bytes become one 24-bit block, which is cut into four 6-bit
// digits. The single byte "M" (0x4D) gives the block 0x4D0000, whose first digits are 19 and 16,
// so the result is "TQ==".
std::string Base64(std::string_view bytes) {
  static constexpr char kDigits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  // The exact final length, four characters for each started group of three bytes: 4 bytes give (4
  // + 2) / 3 * 4 = 8.
  out.reserve((bytes.size() + 2) / 3 * 4);
  for (size_t i = 0; i < bytes.size(); i += 3) {
    // 3 for all blocks but the last, which may hold 1 or 2 bytes.
    const size_t n = std::min<size_t>(3, bytes.size() - i);
    uint32_t block = 0;
    // Missing bytes are shifted in as zeros, so the block is 24 bits wide even at the end and the
    // shifts below hold for it too.
    for (size_t k = 0; k < 3; ++k)
      block = block << 8 | (k < n ? static_cast<unsigned char>(bytes[i + k]) : 0u);
    // n bytes fill n + 1 digits, hence k <= n; the remaining places are padding. The shifts run
    // 18, 12, 6, 0.
    for (size_t k = 0; k < 4; ++k) out += k <= n ? kDigits[(block >> (18 - 6 * k)) & 63] : '=';
  }
  return out;
}

namespace {

// Distinct in colour and in lightness, so neighbours stay apart in print.
constexpr const char* kPalette[] = {"#3b6fb6", "#e0822f", "#4b9e57", "#c8423b", "#8a63b3",
                                    "#2aa6a6", "#b8860b", "#d45f9e", "#6b7b8c", "#7a5230"};
// The palette has ten entries and wraps, so the eleventh run (index 10) has the first run's colour
// again. From there on only the order and the id tell them apart.
const char* Colour(size_t run) { return kPalette[run % std::size(kPalette)]; }


// Keeps the day of an ISO time. A shorter string comes back whole, because substr from position 0
// accepts any length, the empty string included.
std::string Date(const std::string& iso) { return iso.substr(0, 10); }
// "2026-12-16T12:22:19Z" as "2026-12-16 12:22 UTC".
std::string Time(const std::string& iso) {
  // Too short to hold hours and minutes, so it is shown as it is. Without this check substr(11, 5)
  // would throw on a string of fewer than 11 characters.
  if (iso.size() < 16) return iso;
  return iso.substr(0, 10) + " " + iso.substr(11, 5) + " UTC";
}

// Takes its colour from the same function as the chart's bars, which is what lets the swatches
// serve as the chart's legend.
std::string Swatch(size_t run) { return "<span class=\"sw\" style=\"background:" + std::string(Colour(run)) + "\"></span>"; }

// i must be a valid index into in.runs. The id is cut to 8 characters, as the page's footer
// explains, and a shorter id is shown whole.
std::string RunLabel(const HtmlReportInput& in, size_t i) {
  return "<span class=\"rl\">" + Swatch(i) + "<span class=\"id\">" + HtmlEscape(in.runs[i].id.substr(0, 8)) +
         "</span></span>";
}

// Searches by the test's index in kTests, not by its position in the results, since a run may hold
// only some of the tests. Null means that the run has no result for it. The pointer leads into the
// report itself and is good only while that report's results stay unchanged.
const TestResult* ResultOf(const Report& r, size_t test) {
  for (const TestResult& t : r.results)
    if (t.test == test) return &t;
  return nullptr;
}

// How far a chart's axis reaches: the medians, and the intervals as far as
// they stay within half as much again as the largest median. One wild run
// would otherwise squeeze every bar against the axis's start.
double AxisReach(const std::vector<Estimate>& shown) {
  // Two passes, because the limit for the intervals depends on the largest median. With medians 10
  // and 12 the limit is 18: an interval ending at 15 extends the reach to 15, one ending at 40 is
  // ignored and gets clipped by the chart. An empty list gives 0.
  double medians = 0;
  for (const Estimate& e : shown) medians = std::max(medians, e.median);
  double reach = medians;
  for (const Estimate& e : shown)
    if (e.ci_high <= medians * 1.5) reach = std::max(reach, e.ci_high);
  return reach;
}

// ---- the side-by-side chart of one group

std::string GroupChart(const HtmlReportInput& in, const std::vector<size_t>& tests, int& width, int& height) {
  // Lays out one band per test with one bar slot per run in it. Width and height are set here for
  // the caller, who needs them for the img element.
  const size_t n = in.runs.size();
  // Bars get thinner as runs are added, within 3 to 14 pixels: 2 runs give 28, held to 14; 8 runs
  // give 7; 20 runs give 2, raised to 3. The max guards the division when there are no runs.
  const int bar = std::clamp(static_cast<int>(56 / std::max<size_t>(n, 1)), 3, 14);
  const int gap = n > 12 ? 1 : 3;
  // The bars with the gaps between them, plus 9 pixels of margin above and below. Four runs make 4
  // * (14 + 3) - 3 + 18 = 83. The 9 in each bar's y below is the upper half of that 18.
  const int band = static_cast<int>(n) * (bar + gap) - gap + 18;
  constexpr int kLeft = 250, kRight = 900, kTop = 12, kAxis = 34;
  width = 960;
  height = kTop + band * static_cast<int>(tests.size()) + kAxis;
  // The estimates of all the group's tests and runs go into one list, so the whole chart has a
  // single scale and bars can be compared across tests.
  std::vector<Estimate> shown;
  for (size_t test : tests)
    for (const ReportRun& run : in.runs)
      if (const TestResult* t = ResultOf(run.report, test))
        if (const auto e = t->UsPerCycleEstimate()) shown.push_back(*e);
  const std::vector<double> ticks = AxisTicks(AxisReach(shown));
  const double top = ticks.back();
  // Maps a value to a horizontal position and holds it within the plot. An interval that passes
  // the last tick therefore stops at kRight, and the code below marks the cut with an arrow.
  const auto x = [&](double v) { return kLeft + (kRight - kLeft) * std::clamp(v / top, 0.0, 1.0); };
  // The step between ticks decides how many decimals their labels need; a lone tick has no step,
  // so 1 stands in.
  const int decimals = TickDecimals(ticks.size() > 1 ? ticks[1] - ticks[0] : 1);

  std::ostringstream svg;
  svg << "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" << width << "\" height=\"" << height << "\" viewBox=\"0 0 "
      << width << ' ' << height << "\" font-family=\"Liberation Sans, Arial, Helvetica, sans-serif\" font-size=\"12\">";
  const int axis_y = kTop + band * static_cast<int>(tests.size());
  // The line at zero is drawn dark because the bars start from it; the others are faint guides.
  // They come first so that the bars cover them.
  for (double tick : ticks) {
    svg << "<line x1=\"" << Fixed(x(tick), 1) << "\" y1=\"" << kTop - 4 << "\" x2=\"" << Fixed(x(tick), 1) << "\" y2=\""
        << axis_y << "\" stroke=\"" << (tick == 0 ? "#1d2430" : "#e3e6eb") << "\"/>";
    svg << "<text x=\"" << Fixed(x(tick), 1) << "\" y=\"" << axis_y + 16 << "\" text-anchor=\"middle\" fill=\"#5b6472\">"
        << Fixed(tick, decimals) << "</text>";
  }
  // Characters outside ASCII are written as UTF-8 bytes. Take care when editing such text: a hex
  // escape swallows any hex digit that follows it, so a letter from a to f or a digit right after
  // one needs the literal to be split.
  svg << "<text x=\"" << kRight << "\" y=\"" << axis_y + 30 << "\" text-anchor=\"end\" fill=\"#5b6472\">"
      << "\xc2\xb5s per cycle (median; whiskers: 95% interval, under 6 runs min\xe2\x80\x93max)</text>";
  for (size_t k = 0; k < tests.size(); ++k) {
    const TestInfo& info = kTests[tests[k]];
    const int y0 = kTop + band * static_cast<int>(k);
    if (k > 0)
      svg << "<line x1=\"8\" y1=\"" << y0 << "\" x2=\"" << kRight << "\" y2=\"" << y0 << "\" stroke=\"#eceff3\"/>";
    // The test's name sits just above the band's middle and its kind just below, whatever height
    // the number of runs gives the band.
    const int middle = y0 + band / 2;
    svg << "<text x=\"8\" y=\"" << middle - 2 << "\" font-weight=\"bold\" fill=\"#1d2430\">" << HtmlEscape(info.name)
        << "</text><text x=\"8\" y=\"" << middle + 13 << "\" fill=\"#5b6472\" font-size=\"11\">" << HtmlEscape(info.kind)
        << "</text>";
    for (size_t i = 0; i < n; ++i) {
      // The slot depends on the run's index alone, so a run has the same place in each band even
      // when others have no figure.
      const int y = y0 + 9 + static_cast<int>(i) * (bar + gap);
      const TestResult* t = ResultOf(in.runs[i].report, tests[k]);
      const auto e = t ? t->UsPerCycleEstimate() : std::nullopt;
      // Covers both a test the run did not have and a result without an estimate. Words in the
      // slot keep the gap from being read as a very fast bar. Their size follows the bar, up to
      // 11.
      if (!e) {
        svg << "<text x=\"" << kLeft + 4 << "\" y=\"" << y + bar - 1 << "\" fill=\"#8a929e\" font-size=\""
            << std::min(bar + 1, 11) << "\">no figure</text>";
        continue;
      }
      svg << "<rect x=\"" << kLeft << "\" y=\"" << y << "\" width=\"" << Fixed(x(e->median) - kLeft, 1) << "\" height=\""
          << bar << "\" fill=\"" << Colour(i) << "\"/>";
      const double cy = y + bar / 2.0;
      // The whisker is one path: a horizontal line through the bar's centre, then the end caps if
      // there is room for them.
      svg << "<path d=\"M" << Fixed(x(e->ci_low), 1) << ' ' << Fixed(cy, 1) << "H" << Fixed(x(e->ci_high), 1);
      // On bars thinner than 6 pixels, which 10 runs or more bring about, caps would shrink to
      // dots, so only the horizontal line is drawn.
      if (bar >= 6) {
        svg << "M" << Fixed(x(e->ci_low), 1) << ' ' << Fixed(cy - bar / 2.0 + 1, 1) << "V" << Fixed(cy + bar / 2.0 - 1, 1);
        // A cap marks a true end. At a cut whisker it is left out, and the arrow below takes its
        // place.
        if (e->ci_high <= top)
          svg << "M" << Fixed(x(e->ci_high), 1) << ' ' << Fixed(cy - bar / 2.0 + 1, 1) << "V"
              << Fixed(cy + bar / 2.0 - 1, 1);
      }
      svg << "\" stroke=\"#1d2430\" stroke-width=\"1.2\" fill=\"none\"/>";
      if (e->ci_high > top) {
        // Cut at the axis: an arrow, and where the whisker ends.
        svg << "<path d=\"M" << kRight << ' ' << Fixed(cy - 4, 1) << "L" << kRight + 7 << ' ' << Fixed(cy, 1) << "L"
            << kRight << ' ' << Fixed(cy + 4, 1) << "Z\" fill=\"#1d2430\"/><text class=\"clipped\" x=\"" << kRight + 10
            << "\" y=\"" << Fixed(cy + 4, 1) << "\" font-size=\"11\" fill=\"#1d2430\">" << Short(e->ci_high) << "</text>";
      } else if (bar >= 10) {
        // The median in figures, clear of both the bar and the whisker. It fits only on bars of 10
        // pixels or more, so with up to 5 runs (56 / 5 = 11); 6 runs give 9 and no number. A
        // clipped bar shows where its interval ends instead.
        svg << "<text x=\"" << Fixed(std::max(x(e->ci_high), x(e->median)) + 5, 1) << "\" y=\"" << Fixed(cy + 4, 1)
            << "\" font-size=\"11\" fill=\"#1d2430\">" << Short(e->median) << "</text>";
      }
    }
  }
  svg << "</svg>";
  return svg.str();
}

// ---- a small trend chart of one test

std::string TrendChart(const std::vector<TrendPoint>& points, const char* colour, int& width, int& height) {
  // Draws back to front: grid, interval band, cut marks, median line, dots, then the labels
  // underneath. The points are expected oldest first, as the first and last give the dates at the
  // two ends.
  constexpr int kLeft = 46, kRight = 10, kTop = 10, kBottom = 24;
  width = 330;
  height = 150;
  // The margins leave 274 by 116 pixels for the plot.
  const int plot_w = width - kLeft - kRight, plot_h = height - kTop - kBottom;
  std::vector<Estimate> shown;
  for (const TrendPoint& p : points) {
    // Only the median and the upper end are filled in, because AxisReach reads nothing else.
    Estimate& e = shown.emplace_back();
    e.median = p.median;
    e.ci_high = p.ci_high;
  }
  const std::vector<double> ticks = AxisTicks(AxisReach(shown));
  const double top = ticks.back();
  const int decimals = TickDecimals(ticks.size() > 1 ? ticks[1] - ticks[0] : 1);
  // Points are spaced evenly by their order, not by date: three of them land at 46, 183 and 320. A
  // single point goes in the middle, which also avoids a division by size() - 1 = 0.
  const auto x = [&](size_t i) {
    return points.size() < 2 ? kLeft + plot_w / 2.0 : kLeft + plot_w * static_cast<double>(i) / (points.size() - 1);
  };
  // SVG counts y downwards, so the value is turned over: 0 lies at 126, the last tick at 10.
  // Values beyond the axis are held at its edge.
  const auto y = [&](double v) { return kTop + plot_h * (1 - std::clamp(v / top, 0.0, 1.0)); };

  std::ostringstream svg;
  svg << "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" << width << "\" height=\"" << height << "\" viewBox=\"0 0 "
      << width << ' ' << height << "\" font-family=\"Liberation Sans, Arial, Helvetica, sans-serif\" font-size=\"10\">";
  for (double tick : ticks)
    svg << "<line x1=\"" << kLeft << "\" y1=\"" << Fixed(y(tick), 1) << "\" x2=\"" << width - kRight << "\" y2=\""
        << Fixed(y(tick), 1) << "\" stroke=\"" << (tick == 0 ? "#1d2430" : "#e3e6eb") << "\"/><text x=\"" << kLeft - 4
        << "\" y=\"" << Fixed(y(tick) + 3, 1) << "\" text-anchor=\"end\" fill=\"#5b6472\">" << Fixed(tick, decimals)
        << "</text>";
  // Must return before the labels at the end, since front() and back() need at least one point.
  if (points.empty()) {
    svg << "<text x=\"" << kLeft + plot_w / 2 << "\" y=\"" << kTop + plot_h / 2 << "\" text-anchor=\"middle\" "
        << "fill=\"#8a929e\">no runs with a figure</text></svg>";
    return svg.str();
  }
  // The interval as a band, the medians as a line over it.
  svg << "<path d=\"";
  // The band's outline runs along the upper ends from left to right, and the next loop returns
  // along the lower ends from right to left, so that closing the path encloses the area between
  // them.
  for (size_t i = 0; i < points.size(); ++i)
    svg << (i ? "L" : "M") << Fixed(x(i), 1) << ' ' << Fixed(y(points[i].ci_high), 1);
  // Testing before the decrement lets the unsigned index reach 0 and stop there; a condition of i
  // >= 0 would never be false.
  for (size_t i = points.size(); i-- > 0;) svg << "L" << Fixed(x(i), 1) << ' ' << Fixed(y(points[i].ci_low), 1);
  // One point encloses no area, so its interval is drawn as a vertical line, which the path's
  // stroke makes visible.
  if (points.size() == 1)
    svg << "M" << Fixed(x(0), 1) << ' ' << Fixed(y(points[0].ci_high), 1) << "V" << Fixed(y(points[0].ci_low), 1);
  svg << "Z\" fill=\"" << colour << "\" fill-opacity=\"0.18\" stroke=\"" << colour
      << "\" stroke-opacity=\"0.35\" stroke-width=\"1\"/>";
  // Intervals cut at the top: an arrow up, with where the highest one ends.
  double cut = 0;
  // Tests the true upper end, because y() has already flattened it to the top of the plot. The
  // largest of the cut values goes into the one label in the corner.
  for (size_t i = 0; i < points.size(); ++i)
    if (points[i].ci_high > top) {
      svg << "<path d=\"M" << Fixed(x(i) - 3.5, 1) << ' ' << kTop + 6 << "L" << Fixed(x(i), 1) << ' ' << kTop << "L"
          << Fixed(x(i) + 3.5, 1) << ' ' << kTop + 6 << "Z\" fill=\"" << colour << "\"/>";
      cut = std::max(cut, points[i].ci_high);
    }
  // Stays 0 when no interval was cut, and then there is no label.
  if (cut > 0)
    svg << "<text class=\"clipped\" x=\"" << width - kRight << "\" y=\"" << kTop + 8
        << "\" text-anchor=\"end\" fill=\"#5b6472\">\xe2\x86\x91 " << Short(cut) << "</text>";
  // The medians come after the band so that the line is not tinted by it. With one point this path
  // has only a starting position and draws nothing; the dot below shows the value.
  svg << "<path d=\"";
  for (size_t i = 0; i < points.size(); ++i) svg << (i ? "L" : "M") << Fixed(x(i), 1) << ' ' << Fixed(y(points[i].median), 1);
  svg << "\" fill=\"none\" stroke=\"" << colour << "\" stroke-width=\"1.6\"/>";
  // Beyond 60 points the dots would run into each other: at 274 pixels of plot they would be under
  // 5 pixels apart, with dots 4.4 wide.
  if (points.size() <= 60)
    for (size_t i = 0; i < points.size(); ++i)
      svg << "<circle cx=\"" << Fixed(x(i), 1) << "\" cy=\"" << Fixed(y(points[i].median), 1) << "\" r=\"2.2\" fill=\""
          << colour << "\"/>";
  svg << "<text x=\"" << kLeft << "\" y=\"" << height - 6 << "\" fill=\"#5b6472\">" << HtmlEscape(Date(points.front().started))
      << "</text>";
  // A single run's date is already at the left, so it is not repeated at the right.
  if (points.size() > 1)
    svg << "<text x=\"" << width - kRight << "\" y=\"" << height - 6 << "\" text-anchor=\"end\" fill=\"#5b6472\">"
        << HtmlEscape(Date(points.back().started)) << "</text>";
  svg << "<text x=\"" << kLeft + plot_w / 2 << "\" y=\"" << height - 6 << "\" text-anchor=\"middle\" fill=\"#5b6472\">"
      << points.size() << (points.size() == 1 ? " run" : " runs") << "</text>";
  svg << "</svg>";
  return svg.str();
}


// What one run's row in a test's table shows. Cells exist for tests a run did not have, too; both
// members are then empty.
struct Verdicts {
  // Empty when the run lacks the test or its result gives no figure.
  std::optional<Estimate> estimate;
  // Empty for the baseline itself, and wherever the run or the baseline has no figure. It can also
  // be present with the verdict Unknown, which the table words differently.
  std::optional<Comparison> comparison;
};
using VerdictCells = std::map<std::pair<size_t, size_t>, Verdicts>;  // (run, test)

// Tests in button order, as far as any selected run has them.
std::vector<size_t> TestsRun(const HtmlReportInput& in) {
  // Gives indices into kTests in ascending order. One run having the test is enough, even if its
  // result holds an error, so that the failure still gets a row.
  std::vector<size_t> tests;
  for (size_t t = 0; t < kTests.size(); ++t)
    if (std::any_of(in.runs.begin(), in.runs.end(), [&](const ReportRun& r) { return ResultOf(r.report, t); }))
      tests.push_back(t);
  return tests;
}

// Every run against the baseline, test by test. The bootstraps are nearly
// all of the report's work and independent: spread over the CPUs.
VerdictCells CompareWithBaseline(const HtmlReportInput& in, const std::vector<size_t>& tests, int& faster,
                                 int& slower) {
  // Works in two steps: one thread fills the cells and lists the comparisons to make, then several
  // threads carry them out. The list points into the map and the reports, so neither may be moved
  // or erased from until the threads are joined.
  const size_t n = in.runs.size();
  // With at least one run, in.baseline has to be a valid index; it is not checked here. With none
  // it is not used.
  const Report* base = n ? &in.runs[in.baseline].report : nullptr;
  VerdictCells cell;
  std::vector<std::tuple<const TestResult*, const TestResult*, Verdicts*>> work;  // baseline's, run's, result
  for (size_t i = 0; i < n; ++i)
    for (size_t t : tests) {
      // Creates the cell even if the run has no such test, because WriteTestRows looks it up with
      // at(), which throws on a missing key. Adding to a std::map leaves existing elements where
      // they are, so the pointers kept in the work list stay valid.
      Verdicts& v = cell[{i, t}];
      const TestResult* r = ResultOf(in.runs[i].report, t);
      if (!r) continue;
      v.estimate = r->UsPerCycleEstimate();
      const TestResult* b = base ? ResultOf(*base, t) : nullptr;
      // Without figures on both sides there is nothing to compare, and the baseline against itself
      // would tell nothing. Such cells keep an empty comparison.
      if (i == in.baseline || !b || !v.estimate || !b->HasFigures()) continue;
      work.emplace_back(b, r, &v);
    }
  // The shared counter hands out the jobs. Each index goes to one thread, and each job writes to
  // its own cell, so no lock is needed.
  std::atomic<size_t> next{0};
  const auto worker = [&] {
    // Every worker takes one index past the end before it stops, which is why the bound is tested
    // on the value just taken and not on the counter.
    for (size_t k; (k = next++) < work.size();) {
      const auto& [b, r, v] = work[k];
      v->comparison = Compare(b->UsPerCycle(), r->UsPerCycle());
    }
  };
  std::vector<std::thread> threads;
  // hardware_concurrency may return 0 when the count is unknown, so it is raised to 1. The calling
  // thread works too and is subtracted: 16 CPUs are limited to 8, which means 7 extra threads.
  const unsigned extra = std::min(std::max(std::thread::hardware_concurrency(), 1u), 8u) - 1;
  // For 16 comparisons or fewer the calling thread does it alone, without the cost of starting
  // others.
  for (unsigned k = 0; k < extra && work.size() > 16; ++k) threads.emplace_back(worker);
  worker();
  // Joining must come before the totals are read, and before the counter and the work list that
  // the threads refer to go out of scope.
  for (std::thread& thread : threads) thread.join();
  // Counted here on one thread, not in the workers, so the totals need no atomics. All listed jobs
  // are done by now, so each comparison is present.
  faster = slower = 0;
  for (const auto& [b, r, v] : work) {
    faster += v->comparison->verdict == Verdict::Faster;
    slower += v->comparison->verdict == Verdict::Slower;
  }
  return cell;
}

// The document's head, the title and the lead line naming the baseline.
void WriteHead(std::ostream& out, const HtmlReportInput& in, size_t hosts) {
  // Leaves the body and the page's div open; WriteHtmlReport closes them on both of its ways out.
  const size_t n = in.runs.size();
  out << "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
      << "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"
      << "<title>drawbench results: " << n << (n == 1 ? " run" : " runs") << " on " << hosts
      << (hosts == 1 ? " host" : " hosts") << "</title>\n<style>" << kReportStyle << "</style>\n</head>\n<body>\n"
      << "<div class=\"page\">\n<h1>drawbench results</h1>\n";
  out << "<p class=\"lead\">" << n << (n == 1 ? " run" : " runs") << " on " << hosts << (hosts == 1 ? " host" : " hosts");
  // The baseline is looked up only when there is a run; an empty selection just says "0 runs on 0
  // hosts".
  if (n) {
    const Report& base = in.runs[in.baseline].report;
    out << ", compared with the baseline " << RunLabel(in, in.baseline) << " (" << HtmlEscape(base.machine.host)
        << ", " << HtmlEscape(Time(base.started)) << ")";
  }
  out << ".</p>\n";
}

// Faster and slower count pairs of run and test, not runs: two runs that are both slower on the
// same three tests add 6.
void WriteSummary(std::ostream& out, size_t n, size_t hosts, int faster, int slower, size_t warnings) {
  out << "<div class=\"summary\">"
      << "<div class=\"card\"><b>" << n << "</b><span>runs</span></div>"
      << "<div class=\"card\"><b>" << hosts << "</b><span>" << (hosts == 1 ? "host" : "hosts")
      << "</span></div>"
      << "<div class=\"card\"><b style=\"color:#17652d\">" << faster << "</b><span>faster than the baseline</span></div>"
      << "<div class=\"card\"><b style=\"color:#a2261c\">" << slower << "</b><span>slower than the baseline</span></div>"
      << "<div class=\"card\"><b>" << warnings << "</b><span>" << (warnings == 1 ? "warning" : "warnings")
      << "</span></div></div>\n";
}

// One run's row of the runs table: where it ran, its settings and the
// geometric mean of its tests' medians.
void WriteRunRow(std::ostream& out, const HtmlReportInput& in, size_t i) {
  // Writes ten cells, in the order of the headings in WriteRuns; a column has to be added in both
  // places.
  const Report& r = in.runs[i].report;
  const Placement& p = r.conditions.placement;
  std::string placement(CpuModeName(p.mode));
  // A placement that was asked for but not applied is marked as such, and its CPU lists are left
  // out, since they would suggest that it took effect.
  if (p.mode != CpuMode::Free && !p.applied) placement += " (not applied)";
  else if (!p.runner_cpus.empty())
    placement += ": CPU " + CpuList(p.runner_cpus) + " / " + (p.server_cpus.empty() ? "?" : CpuList(p.server_cpus));
  // A load average is optional in the report; a question mark keeps a missing one from looking
  // like an idle machine.
  const auto load = [](const std::optional<LoadAverage>& l) { return l ? Fixed(l->one, 2) : std::string("?"); };
  const Settings& s = r.settings;
  // With a minimum time set, that time is shown; otherwise the fixed cycle counts of the three
  // groups, in the order the note below the table gives.
  const std::string cycles = s.min_time_ms > 0 ? "\xe2\x89\xa5 " + std::to_string(s.min_time_ms) + " ms per run"
                                               : std::to_string(s.counter) + " / " + std::to_string(s.growing) +
                                                     " / " + std::to_string(s.bar);
  // The geometric mean is the exponential of the mean logarithm: medians of 2 and 8 give 4.
  // Results without a figure or with a median of 0 are left out, as the logarithm of 0 would drag
  // the mean to zero. Two runs' means compare well only when they cover the same tests.
  double log_sum = 0;
  int with_figure = 0;
  for (const TestResult& t : r.results)
    if (const auto e = t.UsPerCycleEstimate(); e && e->median > 0) log_sum += std::log(e->median), ++with_figure;
  out << "<tr><td>" << RunLabel(in, i) << (i == in.baseline ? " <span class=\"badge v-base\">baseline</span>" : "")
      << "</td><td>" << HtmlEscape(Time(r.started)) << "</td><td>" << HtmlEscape(r.machine.host) << "</td><td>"
      << HtmlEscape(placement) << "</td><td>" << load(r.conditions.load_start) << " \xe2\x86\x92 "
      << load(r.conditions.load_end) << "</td><td class=\"num\">" << s.repeat << "</td><td>" << HtmlEscape(cycles)
      << "</td><td class=\"num\">" << r.results.size() << "</td><td class=\"num\">"
      << (with_figure ? Short(std::exp(log_sum / with_figure)) : "\xe2\x80\x93") << "</td><td class=\"muted version\">"
      << HtmlEscape(r.version) << "</td></tr>\n";
}

// The runs and what they ran on.
void WriteRuns(std::ostream& out, const HtmlReportInput& in) {
  out << "<div class=\"keep\">\n<h2>Runs</h2>\n<table class=\"runs\">\n<thead><tr><th>run</th><th>started</th><th>host</th><th>placement</th>"
         "<th>load (1 min)</th><th class=\"num\">rounds</th><th>cycles</th><th class=\"num\">tests</th>"
         "<th class=\"num\">geo. mean \xc2\xb5s/cycle</th><th>version</th></tr></thead>\n";
  for (size_t i = 0; i < in.runs.size(); ++i) WriteRunRow(out, in, i);
  out << "</table>\n<p class=\"note\">Cycles: counter / growing text / progress bar groups. Placement: where the runner "
         "and the X server ran.</p>\n</div>\n";
}

// A machine's cells of the machines table, after the runs' column.
std::string MachineCells(const MachineInfo& m) {
  // The text returned is also the key by which WriteMachines groups the runs, so anything added
  // here that differs from run to run would split a machine's row.
  std::string rendering(RenderingName(m.renderer.rendering));
  if (!m.renderer.renderer.empty()) rendering += " (" + m.renderer.renderer + ")";
  // Left out altogether when the report has no DRI text, so no empty label appears.
  const std::string dri = m.dri.empty() ? std::string() : "<br><span class=\"muted\">DRI: " + HtmlEscape(m.dri) + "</span>";
  std::ostringstream cells;
  cells << "<td>" << HtmlEscape(m.host) << "</td><td>" << HtmlEscape(m.cpu) << " \xc3\x97 " << m.cpus << "</td><td>"
        << HtmlEscape(DisplayServerName(m)) << (m.xwayland ? " (Xwayland)" : "")
        << "<br><span class=\"muted\">display " << HtmlEscape(m.display) << "</span></td><td>" << m.screen_width
        << "\xc3\x97" << m.screen_height << "\xc3\x97" << m.depth << "</td><td>" << HtmlEscape(rendering) << dri
        << "</td><td>" << HtmlEscape(m.window_manager.value_or("none")) << "</td><td>"
        << HtmlEscape(m.compositor.value_or("none")) << "</td><td>" << HtmlEscape(m.font_family) << " "
        << Short(m.font_pixels) << " px</td>";
  return cells.str();
}

// Runs on one machine and display share a row: a history of one host is one line, not twenty.
void WriteMachines(std::ostream& out, const HtmlReportInput& in) {
  out << "<div class=\"keep\">\n<h2>Machines</h2>\n<table>\n<thead><tr><th>runs</th><th>host</th><th>CPU</th><th>X server</th><th>screen</th>"
         "<th>rendering</th><th>window manager</th><th>compositor</th><th>font</th></tr></thead>\n";
  // A vector and not a map, so that machines keep the order in which the runs first name them.
  std::vector<std::pair<std::string, std::vector<size_t>>> machines;  // the row's cells, its runs
  for (size_t i = 0; i < in.runs.size(); ++i) {
    const std::string cells = MachineCells(in.runs[i].report.machine);
    // Compares the finished cells, so runs share a row exactly when all the details shown are the
    // same. A changed font size or compositor on the same host gives a second row.
    const auto same = std::find_if(machines.begin(), machines.end(), [&](const auto& row) { return row.first == cells; });
    if (same == machines.end())
      machines.push_back({cells, {i}});
    else
      same->second.push_back(i);
  }
  for (const auto& [cells, runs] : machines) {
    out << "<tr><td class=\"swatches\">";
    // The swatches alone say which runs are meant; their colours match the labels in the runs
    // table.
    for (size_t i : runs) out << Swatch(i);
    out << "<br><span class=\"muted\">" << runs.size() << (runs.size() == 1 ? " run" : " runs") << "</span></td>"
        << cells << "</tr>\n";
  }
  out << "</table>\n</div>\n";
}

// The ratio to the baseline, its interval and the verdict's badge.
void WriteVerdictCells(std::ostream& out, const Verdicts& v, bool baseline) {
  // Each branch of this function writes exactly three cells, so the row stays in step with the
  // table's head.
  if (baseline) {
    out << "<td class=\"num\">1</td><td></td><td><span class=\"badge v-base\">baseline</span></td>";
    return;
  }
  // Reached only for a run that has a figure of its own, as WriteTestRows ends the row early
  // otherwise. What is missing is therefore the baseline's.
  if (!v.comparison) {
    out << "<td></td><td></td><td><span class=\"badge v-unknown\">no baseline figure</span></td>";
    return;
  }
  const Comparison& c = *v.comparison;
  const char* css = c.verdict == Verdict::Faster   ? "v-faster"
                    : c.verdict == Verdict::Slower ? "v-slower"
                    : c.verdict == Verdict::NoChange ? "v-same"
                                                     : "v-unknown";
  // A comparison was made but reached no verdict, so its ratio and interval are withheld and the
  // badge gives the reason.
  if (c.verdict == Verdict::Unknown)
    out << "<td></td><td></td>";
  else
    out << "<td class=\"num\">" << Fixed(c.ratio, 3) << "</td><td class=\"num\">" << Fixed(c.ratio_low, 3)
        << "\xe2\x80\x93" << Fixed(c.ratio_high, 3) << "</td>";
  out << "<td><span class=\"badge " << css << "\">"
      << HtmlEscape(c.verdict == Verdict::Unknown ? "too few runs" : std::string(VerdictName(c.verdict)))
      << "</span></td>";
}

// One test's rows, a run each, in a body of its own so that printing keeps them together.
void WriteTestRows(std::ostream& out, const HtmlReportInput& in, size_t t, const VerdictCells& cell, bool painted) {
  const size_t n = in.runs.size();
  // The cells that follow the run's label: figure, interval, cv, runs, ratio, its interval and
  // verdict, plus one for the painted figure. Rows without a figure span them all with one
  // message.
  const int columns = painted ? 8 : 7;
  out << "<tbody>\n";
  for (size_t i = 0; i < n; ++i) {
    const TestResult* r = ResultOf(in.runs[i].report, t);
    // The cell exists for any run and any test in the list, because CompareWithBaseline created
    // it; at() can be used on the const map where [] cannot.
    const Verdicts& v = cell.at({i, t});
    out << "<tr" << (i == 0 ? " class=\"first\"" : "") << ">";
    // The test's name spans the rows of all runs, so only the first writes it. This holds only as
    // long as every run writes one row, which is why a run without the test gets a "not run" row.
    if (i == 0)
      out << "<td class=\"test\" rowspan=\"" << n << "\"><b>" << HtmlEscape(kTests[t].name) << "</b><span>"
          << HtmlEscape(kTests[t].kind) << "</span></td>";
    out << "<td>" << RunLabel(in, i) << "</td>";
    if (!r) {
      out << "<td colspan=\"" << columns << "\" class=\"muted\">not run</td></tr>\n";
      continue;
    }
    // An error outranks a reason for being invalid; with neither, only the missing figure is
    // stated.
    if (!v.estimate) {
      out << "<td colspan=\"" << columns << "\" class=\"muted\">"
          << HtmlEscape(r->error ? "error: " + *r->error : r->invalid ? "no figure: " + *r->invalid : "no figure")
          << "</td></tr>\n";
      continue;
    }
    const Estimate& e = *v.estimate;
    out << "<td class=\"num\"><b>" << Short(e.median) << "</b></td><td class=\"num\">" << Short(e.ci_low)
        << "\xe2\x80\x93" << Short(e.ci_high) << "</td><td class=\"num\">" << Fixed(e.cv * 100, 1)
        << "%</td><td class=\"num\">" << e.n << "</td>";
    if (painted) {
      // Without a painted figure, "none" says that there was no compositor, and a dash covers the
      // other cases. The number of late paints is added only when there were some.
      const auto p = r->PaintedPerCycleEstimate();
      const int late = r->PaintedTimeouts();
      out << "<td class=\"num painted\">"
          << (p ? Short(p->median) : r->painted_method == PaintMethod::NoCompositor ? "none" : "\xe2\x80\x93")
          << (late > 0 ? " <span class=\"muted\">(" + std::to_string(late) + " late)</span>" : "") << "</td>";
    }
    WriteVerdictCells(out, v, i == in.baseline);
    out << "</tr>\n";
  }
  out << "</tbody>\n";
}

// A group's heading, its chart, then its table.
void WriteGroup(std::ostream& out, const HtmlReportInput& in, Group group, const std::vector<size_t>& in_group,
                const VerdictCells& cell) {
  const size_t n = in.runs.size();
  // The name serves both the heading and the chart's alt text. A name other than "bar" or
  // "growing" falls to the Counter heading.
  const std::string name(GroupName(group));
  // The heading, its note and its chart print on one page.
  out << "<div class=\"group\">\n<div class=\"keep\">\n<h2>" << (name == "bar" ? "Progress bar" : name == "growing" ? "Growing text" : "Counter")
      << " tests</h2>\n<p class=\"note\">Microseconds per cycle, lower is faster: the bar is the median of a run's "
         "samples, the whiskers its 95% interval (with fewer than 6 runs, their range: min\xe2\x80\x93max); a "
         "whisker beyond the axis ends in an arrow with its value. ";
  // The chart's legend. Past 12 runs it is dropped; the table below still pairs each colour with
  // its id.
  for (size_t i = 0; i < n && n <= 12; ++i) out << RunLabel(in, i) << "&nbsp; ";
  out << "</p>\n";
  int width = 0, height = 0;
  // Drawn in a statement of its own because it sets width and height. As an argument in the SvgImg
  // call it could be evaluated after they were read, since C++ leaves that order open.
  const std::string svg = GroupChart(in, in_group, width, height);
  out << SvgImg(svg, width, height, name + " tests, microseconds per cycle per run") << "\n</div>\n";
  // The painted median beside the drawn one, where a selected run has painted figures.
  const bool painted = std::any_of(in.runs.begin(), in.runs.end(), [&](const ReportRun& run) {
    // Looks at all of a run's results, not just this group's, so the tables of the different
    // groups have the same columns.
    return std::any_of(run.report.results.begin(), run.report.results.end(),
                       [](const TestResult& t) { return t.painted_method != PaintMethod::NoCompositor; });
  });
  // The painted heading depends on the same flag that is passed to WriteTestRows, which keeps head
  // and rows equally wide.
  out << "<table>\n<thead><tr><th>test</th><th>run</th><th class=\"num\">\xc2\xb5s/cycle</th><th class=\"num\">95% "
         "interval</th><th class=\"num\">cv</th><th class=\"num\">runs</th>"
      << (painted ? "<th class=\"num\">painted \xc2\xb5s/cycle</th>" : "")
      << "<th class=\"num\">ratio to baseline</th><th class=\"num\">95% interval</th><th>verdict</th></tr></thead>\n";
  for (size_t t : in_group) WriteTestRows(out, in, t, cell, painted);
  out << "</table>\n</div>\n";
}

// Each test over the trend host's runs; the heading prints with the first row of charts.
void WriteTrends(std::ostream& out, const HtmlReportInput& in) {
  // Opens two nested divs, the block that prints together and the grid inside it. How many are
  // left to close at the end depends on the number of charts.
  out << "<div class=\"keep\">\n<h2>Trend on " << HtmlEscape(in.trend_host) << "</h2>\n<p class=\"note\">Each test over "
         "this host's stored runs, oldest on the left: the median \xc2\xb5s per cycle as a line, its 95% interval as a "
         "band.</p>\n<div class=\"trends\">\n";
  // Counts the charts written, not the entries in the input, because unknown tests are skipped
  // before it goes up.
  size_t trend_charts = 0;
  for (const auto& [id, points] : in.trends) {
    // Trends are keyed by the test's id, so stored history may name a test that kTests does not
    // list; it is passed over.
    const auto known = std::find_if(kTests.begin(), kTests.end(), [&](const TestInfo& t) { return t.id == id; });
    if (known == kTests.end()) continue;
    int width = 0, height = 0;
    const char* colour = known->group == Group::Counter ? "#3b6fb6" : known->group == Group::Growing ? "#4b9e57" : "#e0822f";
    const std::string svg = TrendChart(points, colour, width, height);
    // True once, at the fourth chart: the first row of three is full, so the block with the
    // heading is closed and the rest go into a new grid that may break across pages.
    if (trend_charts++ == 3) out << "</div>\n</div>\n<div class=\"trends\">\n";
    out << "<div class=\"trend\"><p>" << HtmlEscape(known->name) << " <span>" << HtmlEscape(known->kind) << "</span></p>"
        << SvgImg(svg, width, height, std::string(known->name) + " over " + std::to_string(points.size()) + " runs")
        << "</div>\n";
  }
  // With up to three charts both divs are still open. With more, the heading's block was closed
  // above and only the second grid remains.
  out << (trend_charts <= 3 ? "</div>\n</div>\n" : "</div>\n");
}

// Every warning of every run, in full; a heading prints with what follows it.
void WriteWarnings(std::ostream& out, const HtmlReportInput& in, const std::vector<std::vector<std::string>>& warnings) {
  // The lists in warnings run parallel to in.runs and are read with the same index.
  out << "<div class=\"keep\">\n<h2>Warnings</h2>\n";
  for (size_t i = 0; i < in.runs.size(); ++i) {
    const Report& r = in.runs[i].report;
    // The first run shares the block opened with the section's heading; later ones open their own.
    // Each pass closes one block on either path, so the divs balance.
    if (i > 0) out << "<div class=\"keep\">\n";
    out << "<h3>" << RunLabel(in, i) << " <span class=\"muted\">" << HtmlEscape(r.machine.host) << ", "
        << HtmlEscape(Time(r.started)) << "</span></h3>\n";
    if (warnings[i].empty()) {
      out << "<p class=\"muted\">None.</p>\n</div>\n";
      continue;
    }
    out << "<ul class=\"warnings\">\n";
    for (const std::string& w : warnings[i]) out << "<li>" << HtmlEscape(w) << "</li>\n";
    out << "</ul>\n</div>\n";
  }
}

}  // namespace

// When there are runs, in.baseline must be a valid index into them. The sections are written
// straight to the stream, so their order here is their order on the page.
void WriteHtmlReport(std::ostream& out, const HtmlReportInput& in) {
  const size_t n = in.runs.size();
  // A set, so that several runs from one host count once.
  std::set<std::string> hosts;
  for (const ReportRun& r : in.runs) hosts.insert(r.report.machine.host);
  const std::vector<size_t> tests = TestsRun(in);
  int faster = 0, slower = 0;
  // Also sets faster and slower. With no runs it has nothing to compare and leaves both at 0.
  const VerdictCells cell = CompareWithBaseline(in, tests, faster, slower);
  // Runs stored before warnings about tests were gathered show alike.
  std::vector<std::vector<std::string>> run_warnings;
  size_t warnings = 0;
  for (const ReportRun& r : in.runs) {
    // One list per run, even if it is empty, because WriteWarnings finds them by the run's index.
    run_warnings.push_back(GatherWarnings(r.report.warnings, r.report.results.size()));
    warnings += run_warnings.back().size();
  }

  WriteHead(out, in, hosts.size());
  // Ends the page here, since the sections below describe at least one run. It has to close the
  // same elements as the footer does.
  if (n == 0) {
    out << "<p class=\"muted\">No runs selected.</p>\n</div>\n</body>\n</html>\n";
    return;
  }
  WriteSummary(out, n, hosts.size(), faster, slower, warnings);
  WriteRuns(out, in);
  WriteMachines(out, in);
  for (Group group : {Group::Counter, Group::Growing, Group::Bar}) {
    // Filtering keeps the order of kTests within the group. A group that no run has tests in gets
    // no section at all.
    std::vector<size_t> in_group;
    for (size_t t : tests)
      if (kTests[t].group == group) in_group.push_back(t);
    if (!in_group.empty()) WriteGroup(out, in, group, in_group, cell);
  }
  // The smallest change that counts is printed from the constant, so the text follows if the
  // threshold is altered.
  out << "<p class=\"note\">Ratio: this run's median over the baseline's (above 1 is slower), with its 95% interval "
         "from a bootstrap. A verdict of faster or slower needs a Mann\xe2\x80\x93Whitney test at 5%, an interval "
         "wholly on one side of 1 and a change of at least "
      << Fixed(kMinEffect * 100, 0) << "%.</p>\n";
  WriteTrends(out, in);
  WriteWarnings(out, in, run_warnings);
  // The store's file name only: its folder may be a home directory, not for
  // everyone the report is passed on to.
  out << "<p class=\"footer\">Written by drawbench-batch " << HtmlEscape(in.version) << " on "
      << HtmlEscape(Time(in.generated)) << " from " << HtmlEscape(std::filesystem::path(in.store).filename().string())
      << ". Run ids are the first 8 of 16 digits.</p>\n"
      << "</div>\n</body>\n</html>\n";
}

}  // namespace batch
