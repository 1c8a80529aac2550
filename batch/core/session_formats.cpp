/*
 * Five writers turn one finished SessionReport into a text table, CSV, JSON, an SVG chart and an
 * HTML page; they only read the report, and the comparisons in it are already computed.
 * Configuration 0 is the reference: its results fix how many tests are shown and in what order,
 * and the other configurations are looked up by the same index. ResultAt and ComparisonAt give
 * null where a run was cut short or nothing was compared, and the writers turn that into a dash,
 * an empty field, a null or a skipped entry. The wording helpers at the top are shared, so the
 * table, the chart and the page agree, and the page embeds the same SVG that the chart writer puts
 * out.
 */
#include "session_formats.h"

#include <algorithm>
#include <cmath>
#include <sstream>

#include "chart_parts.h"
#include "environment.h"
#include "html_report.h"
#include "json_format.h"
#include "placement.h"
#include "text.h"

namespace batch {

namespace {

// ---- what every format says alike

// A configuration's median per cycle of the figure compared, with its
// interval; nothing when its test raised, was not shown or has no cycle.
std::optional<Estimate> FigureOf(const TestResult& result, Figure figure) {
  return figure == Figure::Painted ? result.PaintedPerCycleEstimate() : result.UsPerCycleEstimate();
}

// Configuration c's result of the session's test t; the runs hold them in
// the session's order, but a run cut short may hold fewer.
const TestResult* ResultAt(const SessionReport& s, size_t c, size_t t) {
  // Only t is checked here: c must be below configurations.size(), which the callers' loops
  // ensure.
  const std::vector<TestResult>& results = s.configurations[c].run.results;
  return t < results.size() ? &results[t] : nullptr;
}

// Configuration c (from 1) against the reference on test t, when there is one.
const PairedComparison* ComparisonAt(const SessionReport& s, size_t c, size_t t) {
  // Comparisons are stored from configuration 1 on, so configuration c sits at index c - 1: with A
  // as reference, B (c = 1) is at 0 and C at 1. The reference itself gives null, as does a test
  // past the stored comparisons.
  if (c == 0 || t >= s.comparisons.size() || c - 1 >= s.comparisons[t].size()) return nullptr;
  return &s.comparisons[t][c - 1];
}

// The reference's result count bounds the loops over tests, so inside them
// configurations[0].run.results[t] can be read directly, while other configurations need ResultAt.
// It is 0 without configurations, which keeps those loops from touching configurations[0] at all.
size_t TestCount(const SessionReport& s) {
  return s.configurations.empty() ? 0 : s.configurations[0].run.results.size();
}

// The words of the table and the page: "no change" keeps the columns narrow.
std::string VerdictWord(Verdict verdict) {
  // There is no default case, so a compiler can warn when a new verdict is added; Unknown leaves
  // the switch for the shared return below.
  switch (verdict) {
    case Verdict::Faster: return "faster";
    case Verdict::Slower: return "slower";
    case Verdict::NoChange: return "no change";
    case Verdict::Unknown: break;
  }
  return "unknown";
}

// A missing comparison and one that could not tell count the same here. When this is true the
// pointer is not null, so callers may read through it without another check.
bool Known(const PairedComparison* c) { return c && c->verdict != Verdict::Unknown; }

// "1.12 [1.08–1.15]"; "-" when the comparison could not tell.
std::string RatioText(const PairedComparison* c) {
  if (!Known(c)) return "-";
  return Fixed(c->ratio, 2) + " [" + Fixed(c->ratio_low, 2) + "–" + Fixed(c->ratio_high, 2) + "]";
}

// Why a configuration's test has no figure: "error: ..." or "invalid: ...".
std::optional<std::string> WhyNoFigure(const TestResult* result) {
  // The order matters when several apply: a test with both an error and an invalid mark is
  // reported as an error. No value means only that no reason is recorded, which is why the chart
  // and the page add "no figure" as a fallback.
  if (!result) return "not run";
  if (result->error) return "error: " + *result->error;
  if (result->invalid) return "invalid: " + *result->invalid;
  return std::nullopt;
}

// Each character is replaced one for one, so "a\r\nb" becomes "a", two spaces, "b". Without this a
// message with a line break would leave its "# " header line or its table row and start a line of
// its own.
std::string OneLine(std::string text) {
  std::replace_if(text.begin(), text.end(), [](char c) { return c == '\n' || c == '\r' || c == '\t'; }, ' ');
  return text;
}

// The display its process opened (what an empty display= stood for), and
// the build: "this one" is the session's own program.
std::string DisplayText(const SessionEntry& e) {
  // The name as given wins, then the display the process reported, then the fixed words when both
  // are empty.
  if (!e.display.empty()) return e.display;
  return e.run.machine.display.empty() ? "the session's own" : e.run.machine.display;
}
std::string BuildText(const SessionEntry& e) { return e.build.empty() ? "the session's own" : e.build; }


// "incomplete: B lost in round 4: its process ended"; rounds count from 1.
std::string LostText(const SessionReport& s) {
  // Empty when no configuration was lost; callers test s.lost first so that they print no empty
  // line or paragraph.
  if (!s.lost) return {};
  // An index outside the list still gets a name, counted from 1: index 2 of two configurations
  // reads "configuration 3".
  const std::string name = s.lost->configuration < s.configurations.size()
                               ? s.configurations[s.lost->configuration].name
                               : "configuration " + std::to_string(s.lost->configuration + 1);
  // A negative round stands for a warm-up, which has no number of its own; counted rounds are
  // stored from 0, so 3 is printed as "round 4".
  const std::string when = s.lost->round < 0 ? "a warm-up round" : "round " + std::to_string(s.lost->round + 1);
  return "incomplete: " + name + " lost in " + when + ": " + OneLine(s.lost->why);
}

std::string FigureName(Figure figure) { return figure == Figure::Painted ? "painted" : "drawn"; }

// How the ratio and the verdict were found, in one line.
std::string MethodText(const SessionReport& s) {
  // Safe to call without configurations: the sentence then says "the reference" instead of a name.
  const std::string reference = s.configurations.empty() ? "the reference" : s.configurations[0].name;
  // The p limit is fixed text, while the least effect is read from kMinEffect and shown as a
  // percentage, without decimals when it is whole: 0.05 would print "5%", 0.025 would print
  // "2.5%".
  return "ratio = configuration / " + reference + " median " + (s.figure == Figure::Painted ? "painted " : "") +
         "µs per cycle, paired by round, 95% interval; a verdict needs p < 0.05, the interval clear of 1 and at least " +
         Fixed(kMinEffect * 100, kMinEffect * 100 == std::floor(kMinEffect * 100) ? 0 : 1) + "% apart";
}


// ---- the table


std::vector<std::string> SessionHeader(const SessionReport& s) {
  // The lines carry neither the "# " mark nor a line end, because WriteSessionTable adds both. For
  // that reason free text such as warnings goes through OneLine before it is put here.
  std::vector<std::string> lines = {"drawbench-batch " + s.version + " comparison session, started " + s.started +
                                    ", finished " + s.finished};
  for (size_t c = 0; c < s.configurations.size(); ++c) {
    const SessionEntry& e = s.configurations[c];
    // The version is the one this configuration's own process reported, which can differ from
    // s.version in the first line when another build was run.
    lines.push_back(e.name + (c == 0 ? " (reference)" : "") + ": display " + DisplayText(e) + ", build " +
                    BuildText(e) + ", backend " + e.backend + ", drawbench-batch " + e.run.version +
                    ", CPU placement " + PlacementText(e.run.conditions.placement));
  }
  // The seed is shown for the random order alone. The two round counts differ after a session that
  // stopped early, for example "4 of 10 run".
  lines.push_back("order: " + std::string(SessionOrderName(s.order)) +
                  (s.order == SessionOrder::Random ? ", seed " + std::to_string(s.seed) : "") + "; rounds: " +
                  std::to_string(s.rounds_run) + " of " + std::to_string(s.settings.repeat) + " run, after " +
                  std::to_string(s.settings.warmup) + " warm-up; figure: " + FigureName(s.figure));
  if (s.lost) lines.push_back(LostText(s));
  lines.push_back(MethodText(s));
  for (const std::string& w : SessionWarnings(s)) lines.push_back("WARNING: " + OneLine(w));
  return lines;
}

}  // namespace

// The header lines start with "# " and blank lines set the grid apart from them and from the
// closing counts lines.
void WriteSessionTable(std::ostream& out, const SessionReport& s) {
  for (const std::string& line : SessionHeader(s)) out << "# " << line << '\n';
  out << '\n';
  const size_t k = s.configurations.size();
  // The columns must be added in the order in which the cells are pushed below: test, cycles, one
  // median per configuration, then a ratio and a verdict for each configuration but the reference.
  // Three configurations give 2 + 3 + 4 = 9 columns, and a row must have as many cells.
  std::vector<GridColumn> columns = {{"test", false, 0}, {"cycles", true}};
  for (const SessionEntry& e : s.configurations) columns.push_back({e.name + " µs/cycle", true});
  for (size_t c = 1; c < k; ++c) {
    columns.push_back({s.configurations[c].name + "/" + s.configurations[0].name, true});
    columns.push_back({"verdict", false});
  }
  std::vector<GridRow> rows;
  for (size_t t = 0; t < TestCount(s); ++t) {
    // Reading index 0 is allowed here because TestCount is 0 when there are no configurations.
    const TestResult& reference = s.configurations[0].run.results[t];
    GridRow row;
    row.cells = {std::string(kTests[reference.test].name), std::to_string(reference.cycles)};
    // Reasons for missing figures are gathered by configuration and put in the row's message, so
    // the cell itself can stay a narrow "-".
    std::vector<std::string> why;
    for (size_t c = 0; c < k; ++c) {
      const TestResult* result = ResultAt(s, c, t);
      const auto figure = result ? FigureOf(*result, s.figure) : std::nullopt;
      row.cells.push_back(figure ? Short(figure->median) : "-");
      if (const auto reason = WhyNoFigure(result)) why.push_back(s.configurations[c].name + " " + OneLine(*reason));
    }
    for (size_t c = 1; c < k; ++c) {
      const PairedComparison* comparison = ComparisonAt(s, c, t);
      row.cells.push_back(RatioText(comparison));
      // A comparison that does not exist is worded like one that could not tell, so the verdict
      // column is never blank.
      row.cells.push_back(comparison ? VerdictWord(comparison->verdict) : "unknown");
    }
    // Several reasons share one message, as in "A error: ...; B not run".
    for (size_t i = 0; i < why.size(); ++i) row.message += (i ? "; " : "") + why[i];
    rows.push_back(std::move(row));
  }
  WriteGrid(out, columns, rows);
  out << '\n';
  for (size_t c = 1; c < k; ++c) out << CountsLine(s, c) << '\n';
}

// ---- CSV

void WriteSessionCsv(std::ostream& out, const SessionReport& s) {
  // The 26 names must stay in step with the fields pushed below, since nothing ties a value to its
  // column but its position. A new column needs its name here and its field at the same place in
  // the row.
  out << "started,order,seed,complete,configuration,display,build,reference,id,button,group,cycles,n,"
         "us_per_cycle_median,us_per_cycle_ci_low,us_per_cycle_ci_high,ratio,ratio_ci_low,ratio_ci_high,p_value,"
         "paired_test,pairs,verdict,valid,invalid,error\n";
  const std::string reference = s.configurations.empty() ? "" : s.configurations[0].name;
  // Tests are the outer loop, so the records of one test stand together, the reference's first.
  for (size_t t = 0; t < TestCount(s); ++t)
    for (size_t c = 0; c < s.configurations.size(); ++c) {
      const TestResult* result = ResultAt(s, c, t);
      // A configuration that never reached this test gets no record, where the table would show
      // "not run".
      if (!result) continue;
      const SessionEntry& e = s.configurations[c];
      const TestInfo& info = kTests[result->test];
      const auto figure = FigureOf(*result, s.figure);
      // Takes the member to print, so the median and both interval ends share one rule: four
      // decimals, or an empty field when there is no figure. An empty field cannot be mistaken for
      // a measured 0.
      const auto number = [&](double Estimate::*field) { return figure ? Fixed((*figure).*field, 4) : ""; };
      std::vector<std::string> fields = {
          CsvField(s.started), std::string(SessionOrderName(s.order)), std::to_string(s.seed),
          s.Complete() ? "true" : "false", CsvField(e.name), CsvField(e.display), CsvField(e.build),
          CsvField(reference), std::string(info.id), std::string(info.name), std::string(GroupName(info.group)),
          std::to_string(result->cycles), figure ? std::to_string(figure->n) : "0", number(&Estimate::median),
          number(&Estimate::ci_low), number(&Estimate::ci_high)};
      // The reference has no comparison; one that could not tell gives its
      // pair count and verdict, never a bare ratio.
      const PairedComparison* comparison = ComparisonAt(s, c, t);
      const bool known = Known(comparison);
      // The zeros only keep a null pointer from being read while the list is built. They do not
      // reach the output, because known is then false and the four fields are left empty.
      for (double v : {comparison ? comparison->ratio : 0, comparison ? comparison->ratio_low : 0,
                       comparison ? comparison->ratio_high : 0, comparison ? comparison->p_value : 0})
        fields.push_back(known ? Fixed(v, 4) : "");
      fields.push_back(known ? CsvField(PairedTestName(comparison->test)) : "");
      fields.push_back(comparison ? std::to_string(comparison->pairs) : "");
      fields.push_back(comparison ? CsvField(VerdictName(comparison->verdict)) : "");
      // This column reflects the invalid mark alone: a test that raised without being marked
      // invalid has "true" here and its message in the error column.
      fields.push_back(result->invalid ? "false" : "true");
      fields.push_back(result->invalid ? CsvField(*result->invalid) : "");
      fields.push_back(result->error ? CsvField(*result->error) : "");
      for (size_t i = 0; i < fields.size(); ++i) out << (i ? "," : "") << fields[i];
      out << '\n';
    }
}

// ---- JSON

void WriteSessionJson(std::ostream& out, const SessionReport& s) {
  using Json = nlohmann::ordered_json;
  // Stays null for a complete session, so the key is present either way. Inside it the
  // configuration is null when its index is not in the list, and the round is null for a warm-up
  // and otherwise counts from 1.
  Json lost = nullptr;
  if (s.lost)
    lost = Json{{"configuration", s.lost->configuration < s.configurations.size()
                                      ? Json(s.configurations[s.lost->configuration].name)
                                      : Json(nullptr)},
                {"round", s.lost->round < 0 ? Json(nullptr) : Json(s.lost->round + 1)},
                {"why", s.lost->why}};
  Json configurations = Json::array();
  // Display and build are written as given, so an empty string stays empty here, while the table
  // and the page put words in its place.
  for (const SessionEntry& e : s.configurations)
    configurations.push_back(Json{{"name", e.name},
                                  {"display", e.display},
                                  {"build", e.build},
                                  {"backend", e.backend},
                                  {"run", RunJson(e.run)}});
  // Made as an array from the start, so a session without tests writes [] and not null.
  Json comparisons = Json::array();
  for (size_t t = 0; t < TestCount(s); ++t) {
    Json against = Json::array();
    for (size_t c = 1; c < s.configurations.size(); ++c) {
      const PairedComparison* p = ComparisonAt(s, c, t);
      // A skipped configuration makes the array shorter, so readers must match entries by name and
      // not by position.
      if (!p) continue;
      // Too few pairs to tell give no ratio at all rather than a bare one.
      const auto known = [&](Json v) { return p->verdict == Verdict::Unknown ? Json(nullptr) : v; };
      against.push_back(Json{{"name", s.configurations[c].name},
                             {"ratio", known(p->ratio)},
                             {"ratio_low", known(p->ratio_low)},
                             {"ratio_high", known(p->ratio_high)},
                             {"p_value", known(p->p_value)},
                             {"test", known(std::string(PairedTestName(p->test)))},
                             {"pairs", p->pairs},
                             {"verdict", VerdictName(p->verdict)}});
    }
    // Kept even when against is empty, so there is one entry per test of the reference, in its
    // order.
    comparisons.push_back(Json{{"id", kTests[s.configurations[0].run.results[t].test].id}, {"against", against}});
  }
  Json summary = Json::array();
  const std::vector<VerdictCounts> counts = s.Counts();
  // The counts start at configuration 1, hence c - 1. The second bound stops the loop when there
  // are fewer counts than configurations.
  for (size_t c = 1; c < s.configurations.size() && c - 1 < counts.size(); ++c) {
    const VerdictCounts& n = counts[c - 1];
    summary.push_back(Json{{"name", s.configurations[c].name},
                           {"against", s.configurations[0].name},
                           {"faster", n.faster},
                           {"slower", n.slower},
                           {"unchanged", n.unchanged},
                           {"unknown", n.unknown}});
  }
  // The ordered Json type keeps the keys in the order written here. "rounds" is the number asked
  // for and "rounds_run" the number begun. "warnings" holds the session's own ones alone, not the
  // merged list SessionWarnings makes for the table and the page.
  const Json document{
      {report_key::kSchemaVersion, kSchemaVersion},
      {"tool", Json{{"name", "drawbench-batch"}, {"version", s.version}}},
      // The seed as text: a JSON number is read as a double by many
      // readers, which keeps 53 of its 64 bits.
      {"session", Json{{"started", s.started},
                       {"finished", s.finished},
                       {"order", SessionOrderName(s.order)},
                       {"seed", std::to_string(s.seed)},
                       {"figure", FigureName(s.figure)},
                       {"rounds", s.settings.repeat},
                       {"warmup", s.settings.warmup},
                       {"rounds_run", s.rounds_run},
                       {"complete", s.Complete()},
                       {"lost", lost}}},
      {"configurations", configurations},
      {"comparisons", comparisons},
      {"summary", summary},
      {"warnings", s.warnings},
  };
  WriteJsonDocument(out, document);
}

// ---- the chart

namespace {

// One colour per configuration, the legend's and the bars'; none of them the
// verdicts' red and green.
constexpr const char* kConfigurationColours[] = {"#4a7fc1", "#d98c2b", "#8e5bb5", "#2aa6a6", "#b8860b", "#6b7b8c"};
// The six colours repeat: configuration 6 has the colour of the reference, and 7 that of
// configuration 1.
const char* ConfigurationColour(size_t c) { return kConfigurationColours[c % std::size(kConfigurationColours)]; }

constexpr int kRatioRight = 700;  // the plot's right end: the ratios and verdicts go after it

// Sizes in pixels of a test's row, which holds one bar per configuration. Bars get thinner as
// configurations are added, between 10 and 4: two give 36 / 2 = 18, cut to 10, four give 9, and
// twelve give 3, raised to 4. With two, a row is 2 * (10 + 2) + 10 = 34 high. Members are
// initialised in the order they are declared, so bar and gap must stay before row_height, which is
// computed from them.
struct SessionChartLayout {
  int bar, gap, row_height;
  explicit SessionChartLayout(size_t configurations)
      : bar(std::clamp(36 / static_cast<int>(std::max<size_t>(configurations, 1)), 4, 10)),
        gap(2),
        row_height(static_cast<int>(configurations) * (bar + gap) + 10) {}
};

// The session's tests by group, in the session's order.
std::vector<std::pair<Group, std::vector<size_t>>> SessionPanels(const SessionReport& s) {
  // Panels come in the order in which their groups first appear. A group that turns up again later
  // joins its earlier panel, so a group has one panel even when its tests are not next to each
  // other. The numbers kept are indexes into the session's tests.
  std::vector<std::pair<Group, std::vector<size_t>>> panels;
  for (size_t t = 0; t < TestCount(s); ++t) {
    const Group group = kTests[s.configurations[0].run.results[t].test].group;
    auto it = std::find_if(panels.begin(), panels.end(), [&](const auto& p) { return p.first == group; });
    // The iterator is taken from insert because adding a panel can move the vector's elements and
    // leave older iterators invalid.
    if (it == panels.end()) it = panels.insert(panels.end(), {group, {}});
    it->second.push_back(t);
  }
  return panels;
}

// Needs at least one configuration, because the title names the reference; SessionChart checks
// this before the call.
void WriteSessionChartHead(std::ostream& svg, const SessionReport& s) {
  using namespace chart;
  svg << R"(<text x=")" << kNameX << R"(" y="26" font-size="16" font-weight="bold">)"
      << (s.figure == Figure::Painted ? "painted " : "")
      << "µs per cycle: median (bar), 95% interval (whiskers); ratio to " << XmlEscape(s.configurations[0].name)
      << " and verdict at the right</text>\n";
  const std::string subtitle = std::to_string(s.rounds_run) + " rounds · order " +
                               std::string(SessionOrderName(s.order)) + " · started " + s.started;
  svg << R"(<text x=")" << kNameX << R"(" y="46" fill="#555555">)" << XmlEscape(subtitle) << "</text>\n";
  // Set at the right end of the subtitle's own line, so an incomplete session takes no extra
  // height.
  if (s.lost)
    svg << R"(<text x=")" << kWidth - 16 << R"(" y="46" text-anchor="end" fill="#b00020">)" << XmlEscape(LostText(s))
        << "</text>\n";
  for (size_t c = 0; c < s.configurations.size(); ++c) {
    // Five legend entries fit in a row, 185 apart, and rows are 16 apart: configuration 6 is the
    // second entry of the second row, at y = 59 + 16 = 75. SessionChart reserves its space by the
    // same 5 and 16, so these must change together.
    const int x = kNameX + static_cast<int>(c % 5) * 185, y = 59 + static_cast<int>(c / 5) * 16;
    svg << R"(<rect class="legend" x=")" << x << R"(" y=")" << y << R"(" width="12" height="12" stroke="none" fill=")"
        << ConfigurationColour(c) << R"("/><text x=")" << x + 17 << R"(" y=")" << y + 10 << R"(">)"
        << XmlEscape(s.configurations[c].name + (c == 0 ? " (reference)" : "")) << "</text>\n";
  }
}

// Draws one test in the strip that starts at y = row: its name and kind, then for each
// configuration a bar or the reason there is none, and the verdict at the far right. The axis
// belongs to the whole panel, so bars of different tests in it can be compared by length.
void WriteSessionChartRow(std::ostream& svg, const SessionReport& s, size_t t, int row, const chart::PanelAxis& axis,
                          const SessionChartLayout& layout) {
  using namespace chart;
  const TestInfo& info = kTests[s.configurations[0].run.results[t].test];
  const int text_y = row + layout.row_height / 2 + 4;
  svg << R"(<text x=")" << kNameX << R"(" y=")" << text_y << R"(" font-weight="bold">)" << XmlEscape(info.name)
      << R"(</text><text x=")" << kKindX << R"(" y=")" << text_y << R"(">)" << XmlEscape(info.kind) << "</text>\n";
  for (size_t c = 0; c < s.configurations.size(); ++c) {
    // The 5 is half of the 10 that the layout adds to a row's height, leaving equal space above
    // the bars and nearly the same below. With two configurations the second bar starts at row + 5
    // + 12.
    const double top = row + 5 + static_cast<double>(c) * (layout.bar + layout.gap);
    // The texts of a configuration stand on this baseline, just above the lower edge of its bar,
    // so they line up with it.
    const double line_y = top + layout.bar - 1;
    const TestResult* result = ResultAt(s, c, t);
    const auto e = result ? FigureOf(*result, s.figure) : std::nullopt;
    const std::string& name = s.configurations[c].name;
    // The reason takes the place of the bar, so a missing figure does not look like a bar of zero
    // length.
    if (!e) {
      svg << R"(<text x=")" << kPlotLeft + 6 << R"(" y=")" << line_y << R"(" font-size="10" fill="#b00020">)"
          << XmlEscape(name + ": " + OneLine(WhyNoFigure(result).value_or("no figure"))) << "</text>\n";
    } else {
      // The returned position is where the median's text begins, 5 further right, so the text
      // moves with what was drawn.
      const double right = WriteBar(svg, axis, layout.bar, *e, top, ConfigurationColour(c), "bar",
                                    std::string(info.name) + ", " + name + ": median " + Short(e->median) +
                                        " µs per cycle " + IntervalTitle(*e));
      svg << R"(<text x=")" << right + 5 << R"(" y=")" << line_y << R"(" font-size="10">)" << Short(e->median)
          << "</text>\n";
    }
    // The reference has no comparison and so no text here. An unknown verdict is shown without a
    // ratio, as "B unknown", where a known one reads like "B ×1.12 slower".
    if (const PairedComparison* p = ComparisonAt(s, c, t))
      svg << R"(<text class="verdict" x=")" << kWidth - 16 << R"(" y=")" << line_y
          << R"(" font-size="11" text-anchor="end" fill=")" << VerdictColour(p->verdict) << R"(">)"
          << XmlEscape(name) << " " << (Known(p) ? "×" + Fixed(p->ratio, 2) + " " : std::string())
          << VerdictWord(p->verdict) << "</text>\n";
  }
}

// The chart and its height, for the page's image.
std::string SessionChart(const SessionReport& s, int& height) {
  using namespace chart;
  // The total height is needed for the opening tag, before anything is drawn, so it is summed
  // first and the panels are drawn in a second pass. That pass moves y by the same amounts; a
  // change to one without the other would cut off panels or leave a blank area.
  const SessionChartLayout layout(s.configurations.size());
  const auto panels = SessionPanels(s);
  // Rounds up to whole rows of five: 5 configurations need one row, 6 need two. The first row fits
  // above kTop, and each further one moves the panels down by 16.
  const int legend_rows = static_cast<int>((s.configurations.size() + 4) / 5);
  const int first = kTop + 16 * (legend_rows - 1);
  height = first;
  for (const auto& panel : panels)
    height += kPanelHead + layout.row_height * static_cast<int>(panel.second.size()) + kPanelFoot + kPanelGap;
  height += 8;
  std::ostringstream svg;
  WriteSvgStart(svg, height);
  if (!s.configurations.empty()) WriteSessionChartHead(svg, s);
  int y = first;
  for (const auto& [group, tests] : panels) {
    // The axis must reach the highest interval end among the panel's tests and configurations, so
    // that no whisker runs past the plot. Each panel has its own scale, and top stays 0 when none
    // of its tests has a figure.
    double top = 0;
    std::vector<int32_t> cycles;
    for (size_t t : tests) {
      cycles.push_back(s.configurations[0].run.results[t].cycles);
      for (size_t c = 0; c < s.configurations.size(); ++c)
        if (const TestResult* result = ResultAt(s, c, t))
          if (const auto e = FigureOf(*result, s.figure)) top = std::max(top, e->ci_high);
    }
    const PanelAxis axis = AxisUpTo(top, kRatioRight);
    const int rows_top = y + kPanelHead;
    const int rows_bottom = rows_top + layout.row_height * static_cast<int>(tests.size());
    WritePanelFrame(svg, group, cycles, axis, y, rows_top, rows_bottom, layout.row_height);
    for (size_t i = 0; i < tests.size(); ++i)
      WriteSessionChartRow(svg, s, tests[i], rows_top + static_cast<int>(i) * layout.row_height, axis, layout);
    // The next panel starts below this one's foot and gap, the same step that was added to the
    // height above.
    y = rows_bottom + kPanelFoot + kPanelGap;
  }
  svg << "</svg>\n";
  return svg.str();
}

}  // namespace

void WriteSessionChart(std::ostream& out, const SessionReport& s) {
  // The SVG already carries its height, so the value is not used here; the page needs it for its
  // image.
  int height = 0;
  out << SessionChart(s, height);
}

// ---- the page

namespace {

// Put after kReportStyle in the same style element, so where both style the same thing with equal
// weight these rules win.
const char* kSessionStyle = R"(
p.counts{font-size:20px;font-weight:bold;margin:6px 0}
p.incomplete{background:#fadcd9;color:#a2261c;font-weight:bold;padding:6px 10px;border-radius:4px}
td.build{word-break:break-all}
)";

// kSessionStyle defines none of these class names, so they have to match what kReportStyle offers
// for badges.
const char* VerdictCss(Verdict v) {
  return v == Verdict::Faster ? "v-faster" : v == Verdict::Slower ? "v-slower" : v == Verdict::NoChange ? "v-same" : "v-unknown";
}

void WriteConfigurations(std::ostream& out, const SessionReport& s) {
  out << "<div class=\"keep\">\n<h2>Configurations</h2>\n<table>\n<thead><tr><th>name</th><th>display</th><th>build</th>"
         "<th>backend</th><th>version</th><th>host</th><th>X server</th><th>CPU placement</th></tr></thead>\n";
  for (size_t c = 0; c < s.configurations.size(); ++c) {
    const SessionEntry& e = s.configurations[c];
    const MachineInfo& m = e.run.machine;
    // The swatch takes its colour from the same function as the bars, so this table also serves as
    // a key to the chart.
    out << "<tr><td><span class=\"sw\" style=\"background:" << ConfigurationColour(c) << "\"></span><b>"
        << HtmlEscape(e.name) << "</b>" << (c == 0 ? " <span class=\"badge v-base\">reference</span>" : "")
        << "</td><td>" << HtmlEscape(DisplayText(e)) << "</td><td class=\"build\">" << HtmlEscape(BuildText(e))
        << "</td><td>" << HtmlEscape(e.backend) << "</td><td>" << HtmlEscape(e.run.version) << "</td><td>"
        << HtmlEscape(m.host) << "</td><td>" << HtmlEscape(DisplayServerName(m)) << "</td><td>"
        << HtmlEscape(PlacementText(e.run.conditions.placement)) << "</td></tr>\n";
  }
  out << "</table>\n</div>\n";
}

void WriteTestTable(std::ostream& out, const SessionReport& s) {
  const size_t k = s.configurations.size();
  out << "<h2>Tests</h2>\n<table>\n<thead><tr><th>test</th><th class=\"num\">cycles</th>";
  // The cells below follow this order: a figure per configuration first, then a ratio and a
  // verdict for each but the reference. The micro sign is spelled as its two UTF-8 bytes, matching
  // the page's declared charset.
  for (const SessionEntry& e : s.configurations)
    out << "<th class=\"num\">" << HtmlEscape(e.name) << " \xc2\xb5s/cycle</th>";
  for (size_t c = 1; c < k; ++c)
    out << "<th class=\"num\">" << HtmlEscape(s.configurations[c].name + " / " + s.configurations[0].name)
        << "</th><th>verdict</th>";
  out << "</tr></thead>\n<tbody>\n";
  for (size_t t = 0; t < TestCount(s); ++t) {
    const TestResult& reference = s.configurations[0].run.results[t];
    const TestInfo& info = kTests[reference.test];
    out << "<tr><td class=\"test\"><b>" << HtmlEscape(info.name) << "</b><span>" << HtmlEscape(info.kind)
        << "</span></td><td class=\"num\">" << reference.cycles << "</td>";
    // Unlike the text table, the page has room for the interval under the median and for the
    // reason in the cell itself. The reason is escaped but not put through OneLine, since HTML
    // shows line breaks as spaces.
    for (size_t c = 0; c < k; ++c) {
      const TestResult* result = ResultAt(s, c, t);
      if (const auto e = result ? FigureOf(*result, s.figure) : std::nullopt)
        out << "<td class=\"num\"><b>" << Short(e->median) << "</b><br><span class=\"muted\">" << Short(e->ci_low)
            << "\xe2\x80\x93" << Short(e->ci_high) << "</span></td>";
      else
        out << "<td class=\"muted\">" << HtmlEscape(WhyNoFigure(result).value_or("no figure")) << "</td>";
    }
    for (size_t c = 1; c < k; ++c) {
      const PairedComparison* p = ComparisonAt(s, c, t);
      // A missing comparison gets the same dash, badge and word as an unknown verdict, so the row
      // keeps its number of cells.
      out << "<td class=\"num\">" << HtmlEscape(RatioText(p)) << "</td><td><span class=\"badge "
          << VerdictCss(p ? p->verdict : Verdict::Unknown) << "\">" << (p ? VerdictWord(p->verdict) : "unknown")
          << "</span></td>";
    }
    out << "</tr>\n";
  }
  // The note explains the method in the words of the text table's header, and adds when a verdict
  // is unknown, with the limit read from kMinPairs.
  out << "</tbody>\n</table>\n<p class=\"note\">" << HtmlEscape(MethodText(s)) << ". Unknown: fewer than " << kMinPairs
      << " rounds with a figure on both sides.</p>\n";
}

}  // namespace

void WriteSessionHtml(std::ostream& out, const SessionReport& s) {
  std::string names;
  // Joined for the page's title, as in "A, B, C".
  for (size_t c = 0; c < s.configurations.size(); ++c) names += (c ? ", " : "") + s.configurations[c].name;
  out << "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
      << "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"
      << "<title>drawbench comparison: " << HtmlEscape(names) << "</title>\n<style>" << kReportStyle << kSessionStyle
      << "</style>\n</head>\n<body>\n<div class=\"page\">\n<h1>drawbench comparison session</h1>\n";
  out << "<p class=\"lead\">" << s.configurations.size() << " configurations, " << s.rounds_run << " of "
      << s.settings.repeat << " rounds in " << HtmlEscape(SessionOrderName(s.order)) << " order"
      << (s.order == SessionOrder::Random ? " (seed " + std::to_string(s.seed) + ")" : "") << ", "
      << FigureName(s.figure) << " figure; " << HtmlEscape(s.started) << " to " << HtmlEscape(s.finished) << ".</p>\n";
  if (s.lost) out << "<p class=\"incomplete\">" << HtmlEscape(LostText(s)) << "</p>\n";
  // Starts at 1, as the reference has no line against itself.
  for (size_t c = 1; c < s.configurations.size(); ++c)
    out << "<p class=\"counts\">" << HtmlEscape(CountsLine(s, c)) << "</p>\n";
  // Without configurations there is nothing to tabulate or draw, so the page ends early. The tags
  // closed here are the ones the footer closes otherwise, and both must follow what was opened
  // above.
  if (s.configurations.empty()) {
    out << "<p class=\"muted\">No configurations.</p>\n</div>\n</body>\n</html>\n";
    return;
  }
  WriteConfigurations(out, s);
  WriteTestTable(out, s);
  int height = 0;
  // Must be a statement of its own before the output below: SessionChart sets height, and SvgImg
  // has to read it afterwards.
  const std::string svg = SessionChart(s, height);
  out << "<div class=\"keep\">\n<h2>Chart</h2>\n"
      << SvgImg(svg, chart::kWidth, height, "microseconds per cycle per configuration") << "\n</div>\n";
  // The list is tested before the heading is written, so a session without warnings has no empty
  // section.
  if (const std::vector<std::string> warnings = SessionWarnings(s); !warnings.empty()) {
    out << "<div class=\"keep\">\n<h2>Warnings</h2>\n<ul class=\"warnings\">\n";
    for (const std::string& w : warnings) out << "<li>" << HtmlEscape(w) << "</li>\n";
    out << "</ul>\n</div>\n";
  }
  out << "<p class=\"footer\">Written by drawbench-batch " << HtmlEscape(s.version) << ".</p>\n</div>\n</body>\n</html>\n";
}

}  // namespace batch
