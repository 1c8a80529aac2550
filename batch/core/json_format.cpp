/*
 * Turns a Report into the JSON document kept for a run and reads such a document back into a
 * Report. On the way out, RunJson joins the parts built by the small writers and WriteJson puts
 * the schema version in front before printing. On the way in, ParseReport first lets
 * baseline::ParseBaseline check the text, then walks the document with readers that take a null
 * pointer for a missing part, so sections absent from a file need no special case. Text and flags
 * fall back to defaults, while numbers outside their range end the read through Refuse. Both
 * directions share the report_key names and some conventions: rounds count from 1 in the file and
 * from 0 in memory, and null stands for a value that is not known.
 */
#include "json_format.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>

namespace batch {
namespace {

namespace key = report_key;

// ---- writing

using Json = nlohmann::ordered_json;

// A whole value is written as an integer, so 12.0 comes out as 12 and 12.5 stays 12.5. The bound
// of 9e15 lies just under 2^53, where each whole double is still exact, and well inside int64_t,
// so the cast cannot overflow. NaN and infinities fail the test and pass through as doubles, which
// the JSON library prints as null.
Json Number(double value) {
  if (value == std::floor(value) && std::fabs(value) < 9e15) return static_cast<int64_t>(value);
  return value;
}

// No estimate becomes null rather than an object of zeros. The median, the interval, min and max
// go through Number, so whole values lose their fraction; the other figures are handed over as
// they are.
Json EstimateJson(const std::optional<Estimate>& e) {
  if (!e) return nullptr;
  return Json{{"n", e->n},
              {key::kMedian, Number(e->median)},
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

// The order is kept, because an entry's index ties it to the entry at the same place in the lists
// beside it.
Json Numbers(const std::vector<double>& values) {
  Json list = Json::array();
  for (double v : values) list.push_back(Number(v));
  return list;
}

// A run not painted within the bound keeps its place as null.
Json PaintedNumbers(const std::vector<std::optional<double>>& values) {
  Json list = Json::array();
  for (const std::optional<double>& p : values) list.push_back(p ? Number(*p) : Json(nullptr));
  return list;
}

// 1-based, as the header and the warnings count rounds.
Json RoundNumbers(const std::vector<int>& rounds) {
  // The round stored as 0 is written as 1. Rounds takes the 1 off again when reading, so the two
  // must change together.
  Json list = Json::array();
  for (int r : rounds) list.push_back(r + 1);
  return list;
}

// The counted runs, with the round of each where it is known: a session's
// runs are paired by round, and a round missing on one side must not shift
// the pairs after it.
Json SamplesJson(const TestResult& result) {
  Json json{{key::kMs, Numbers(result.ms)}, {key::kUs, Numbers(result.us)}};
  // Rounds are written only when there is one for each time in us. A list of another length could
  // not be matched to the runs, and ParseReport would refuse the file.
  if (!result.rounds.empty() && result.rounds.size() == result.us.size()) json[key::kRounds] = RoundNumbers(result.rounds);
  // Only on Wayland, where the compositor lends the buffers back.
  if (!result.release_waits.empty()) json[key::kReleaseWaits] = result.release_waits;
  return json;
}

// The lists run in parallel: entry i of each belongs to the same left-out run, and ReadExcluded
// refuses lists of unequal length. Rounds, ms and us are written even when empty; the other two
// are left out then.
Json ExcludedJson(const TestResult::Excluded& excluded) {
  Json json{{key::kRounds, RoundNumbers(excluded.rounds)},
            {key::kMs, Numbers(excluded.ms)},
            {key::kUs, Numbers(excluded.us)}};
  // As the counted runs' painted samples: only where a compositor ran.
  if (!excluded.painted.empty()) json[key::kPaintedUs] = PaintedNumbers(excluded.painted);
  if (!excluded.release_waits.empty()) json[key::kReleaseWaits] = excluded.release_waits;
  return json;
}

// Keeps "not known" apart from an empty string or a zero: no value gives null, while a present but
// empty text stays a string.
template <typename T>
Json OrNull(const std::optional<T>& value) {
  return value ? Json(*value) : Json(nullptr);
}

// The three averages are told apart by position alone, one, five, fifteen, and Load reads them
// back in that order.
Json LoadJson(const std::optional<LoadAverage>& load) {
  if (!load) return nullptr;
  return Json::array({load->one, load->five, load->fifteen});
}

// ---- reading. ParseBaseline has checked what a comparison relies on (the
// tests' ids, names, cycles and drawn and painted samples); the rest is
// checked here.

using nlohmann::json;
using baseline::Refuse;

// Accepts a null object and gives null back, so lookups can be chained: without a machine section,
// its screen and the screen's width come out null too. A member whose value is JSON null still
// gives a pointer, which is why callers test is_null as well. The pointer leads into the document
// and is good only while that lives unchanged.
const json* Member(const json* object, const char* name) {
  if (!object || !object->is_object()) return nullptr;
  const auto it = object->find(name);
  return it == object->end() ? nullptr : &*it;
}

// Text and flags: absent or of another type reads as the default, since
// nothing here is worth refusing a run's samples over, and no conversion of
// one can go wrong.
std::string Str(const json* object, const char* name, std::string fallback = {}) {
  const json* member = Member(object, name);
  return member && member->is_string() ? member->get<std::string>() : fallback;
}
// Reads back what OrNull wrote: null, a missing member and another type all give no value, and an
// empty string stays a value.
std::optional<std::string> OptStr(const json* object, const char* name) {
  const json* member = Member(object, name);
  return member && member->is_string() ? std::optional(member->get<std::string>()) : std::nullopt;
}
// Only a JSON true or false counts; a number such as 1 reads as the fallback.
bool Flag(const json* object, const char* name, bool fallback = false) {
  const json* member = Member(object, name);
  return member && member->is_boolean() ? member->get<bool>() : fallback;
}

// Numbers are checked, not defaulted: converting one outside its type's
// range is undefined, and a value no run writes would mislead the report.
// Absent or null reads as the default. `what` names the field.
int64_t IntegerIn(const json& value, const std::string& what, int64_t low, int64_t high) {
  // The range check has to come before the conversion below, which relies on Refuse not returning.
  if (!baseline::IsIntegerIn(value, low, high))
    Refuse(what + " " + baseline::OneLine(value.dump(), 40) + " is not an integer from " + std::to_string(low) +
           " to " + std::to_string(high));
  return value.get<int64_t>();
}
// The bounds passed in must fit T, since the cast relies on them alone. The fallback is returned
// unchecked, so a caller can pass a setting's current value to keep it when the file has none.
template <typename T>
T Int(const json* object, const char* name, const std::string& where, int64_t low, int64_t high, T fallback = {}) {
  const json* member = Member(object, name);
  if (!member || member->is_null()) return fallback;
  return static_cast<T>(IntegerIn(*member, where + name, low, high));
}
// A finite number of at least 0: a time, a frequency, a size, a load.
double NonNegative(const json& value, const std::string& what) {
  // The type is tested first because get<double>() throws the library's own exception on a string
  // or a list, and the caller would then miss the refusal that names the field.
  if (!value.is_number() || !std::isfinite(value.get<double>()) || !(value.get<double>() >= 0))
    Refuse(what + " " + baseline::OneLine(value.dump(), 40) + " is not a number of at least 0");
  return value.get<double>();
}
// A finite number above 0: a time no clock reading gives as 0, a factor.
double Positive(const json& value, const std::string& what) {
  // Differs from NonNegative in refusing 0 as well.
  if (!value.is_number() || !std::isfinite(value.get<double>()) || !(value.get<double>() > 0))
    Refuse(what + " " + baseline::OneLine(value.dump(), 40) + " is not a number above 0");
  return value.get<double>();
}
// Absent and null give no value, not 0, so an unknown frequency is not mistaken for a measured
// one.
std::optional<double> OptNonNegative(const json* object, const char* name, const std::string& where) {
  const json* member = Member(object, name);
  if (!member || member->is_null()) return std::nullopt;
  return NonNegative(*member, where + name);
}
// A list of any other length is refused rather than padded, since the meaning of an entry rests on
// its position.
std::optional<LoadAverage> Load(const json* object, const char* name) {
  const json* list = Member(object, name);
  if (!list || list->is_null()) return std::nullopt;
  const std::string what = std::string(key::kLoad) + "." + name;
  if (!list->is_array() || list->size() != 3) Refuse(what + " is not a list of three numbers");
  return LoadAverage{NonNegative((*list)[0], what + "[0]"), NonNegative((*list)[1], what + "[1]"),
                     NonNegative((*list)[2], what + "[2]")};
}

// A list, absent or null read as empty, refused when it holds more than a
// test of a run can; `item` reads each entry, given its name for a refusal.
template <typename T, typename ReadItem>
std::vector<T> List(const json* object, const char* name, const std::string& where, ReadItem item) {
  // Absent, null and empty lists all come out as an empty vector. A caller that must tell them
  // apart has to look the member up itself, as ParseReport does for the rounds of the samples.
  std::vector<T> values;
  const json* list = Member(object, name);
  if (!list || list->is_null()) return values;
  const std::string what = where + name;
  if (!list->is_array()) Refuse(what + " is not a list");
  // Runs before the loop, so a list that is too long is refused before any entry is converted.
  baseline::SampleList(*list, what);
  // The index in a refusal counts from 0, so the third entry is named with [2].
  for (size_t i = 0; i < list->size(); ++i) values.push_back(item((*list)[i], what + "[" + std::to_string(i) + "]"));
  return values;
}
std::vector<int> Cpus(const json* object, const char* name) {
  return List<int>(object, name, std::string(key::kPlacement) + ".", [](const json& v, const std::string& what) {
    return static_cast<int>(IntegerIn(v, what, 0, INT32_MAX));
  });
}
// Milliseconds of a run: whole clock readings, so 0 is one.
std::vector<double> Milliseconds(const json* object, const std::string& where) {
  return List<double>(object, key::kMs, where, NonNegative);
}
std::vector<double> Times(const json* object, const char* name, const std::string& where) {
  return List<double>(object, name, where, Positive);
}
// A null entry stays in the list as an empty optional. Dropping it would move the later samples to
// the wrong runs.
std::vector<std::optional<double>> PaintedTimes(const json* object, const char* name, const std::string& where) {
  return List<std::optional<double>>(object, name, where, [](const json& v, const std::string& what) {
    return v.is_null() ? std::nullopt : std::optional(Positive(v, what));
  });
}
// Rounds as the report counts them, from 1, among the rounds that can run;
// 0-based in the Report.
std::vector<int> Rounds(const json* object, const char* name, const std::string& where) {
  // The range is checked on the number as written, before the 1 is taken off, so 0 is refused
  // instead of becoming -1. A 3 in the file becomes 2, and the results run from 0 to 2 *
  // kMaxRounds - 1.
  return List<int>(object, name, where, [](const json& v, const std::string& what) {
    return static_cast<int>(IntegerIn(v, what, 1, 2 * static_cast<int64_t>(kMaxRounds))) - 1;
  });
}

// Waits for a buffer in a run: a count.
std::vector<int64_t> ReleaseWaits(const json* object, const std::string& where) {
  return List<int64_t>(object, key::kReleaseWaits, where, [](const json& v, const std::string& what) {
    return IntegerIn(v, what, 0, INT64_MAX);
  });
}

// The runs of the rounds left out: one round, drawn time and label reading
// each, and a painted sample each where a compositor ran.
TestResult::Excluded ReadExcluded(const json* excluded, const std::string& where) {
  // A report with no such section passes a null pointer here; all five lists are then empty and
  // the length check passes.
  TestResult::Excluded e;
  const std::string in = where + key::kExcluded + ".";
  e.rounds = Rounds(excluded, key::kRounds, in);
  e.ms = Milliseconds(excluded, in);
  e.us = Times(excluded, key::kUs, in);
  e.painted = PaintedTimes(excluded, key::kPaintedUs, in);
  e.release_waits = ReleaseWaits(excluded, in);
  // Rounds sets the length the others must have: with rounds 2 and 5, ms and us need two entries
  // each. Painted samples and release waits may be missing altogether, but if given they need two
  // entries as well.
  if (e.ms.size() != e.rounds.size() || e.us.size() != e.rounds.size() ||
      (!e.painted.empty() && e.painted.size() != e.rounds.size()) ||
      (!e.release_waits.empty() && e.release_waits.size() != e.rounds.size()))
    Refuse(where + key::kExcluded + " does not give each left-out run its round, ms and us");
  return e;
}

// Counted rounds run, which of them the machine slowed as a whole and by how
// much. Absent in reports from before rounds were judged: none then.
void ReadRounds(const json* rounds, Report& r) {
  // Fills the Report's round fields in place. The factors must be read before the disturbed
  // rounds, as their number sets how many flags there are and which round numbers can be accepted.
  const std::string in = std::string(key::kRounds) + ".";
  r.rounds_run = Int<int>(rounds, key::kRun, in, 0, 2 * static_cast<int64_t>(kMaxRounds));
  r.screen.judged = Flag(rounds, key::kJudged);
  // Null: a round with too few tests to judge, whose factor the Report keeps as 0.
  r.screen.factors = List<double>(rounds, key::kFactors, in, [](const json& v, const std::string& what) {
    return v.is_null() ? 0.0 : Positive(v, what);
  });
  // One flag per factor, all off, so the loop below can set them by index and both vectors keep
  // the same length.
  r.screen.disturbed.assign(r.screen.factors.size(), false);
  for (int round : Rounds(rounds, key::kDisturbed, in)) {
    // The round is 0-based by now. With two factors, a 3 in the file arrives as 2, which is not
    // below 2, and the message adds the 1 back to name round 3.
    if (static_cast<size_t>(round) >= r.screen.factors.size())
      Refuse(in + key::kDisturbed + " names round " + std::to_string(round + 1) + ", which has no factor");
    r.screen.disturbed[static_cast<size_t>(round)] = true;
  }
  // Without a limit in the file, rounds_limit keeps the value the Report was made with.
  if (const json* limit = Member(rounds, key::kLimit); limit && !limit->is_null())
    r.rounds_limit = Positive(*limit, in + key::kLimit);
}

}  // namespace

namespace {

// Unknown optional values are written as null, so their keys are still there. The renderer is a
// plain string whose empty value means none; it becomes null too, and Str turns that back into an
// empty string.
Json MachineJson(const MachineInfo& m) {
  Json machine{
      {key::kHost, m.host},
      {key::kCpu, m.cpu},
      {key::kCpus, m.cpus},
      {key::kDisplay, m.display},
      {key::kVendor, m.vendor},
      {key::kRelease, m.release},
      {key::kXwayland, m.xwayland},
      {key::kScreen, Json{{key::kWidth, m.screen_width}, {key::kHeight, m.screen_height}, {key::kDepth, m.depth}}},
      {key::kWindowManager, OrNull(m.window_manager)},
      {key::kCompositor, OrNull(m.compositor)},
      {key::kRendering, RenderingName(m.renderer.rendering)},
      {key::kRenderer, m.renderer.renderer.empty() ? Json(nullptr) : Json(m.renderer.renderer)},
      {key::kDetectedBy, m.renderer.how},
      {key::kDri, m.dri},
      {key::kFont, Json{{key::kFamily, m.font_family}, {key::kPixelSize, Number(m.font_pixels)}}},
      {key::kDisplayServer, m.display_server},
  };
  // Only on Wayland: what an X server's report says stays as it was.
  if (m.display_server == "wayland") {
    // Tied to the display server, not to whether the values are known: on Wayland both keys
    // appear, with null for an unknown one.
    machine[key::kWaylandCompositor] = OrNull(m.wayland_compositor);
    machine[key::kBufferRelease] = OrNull(m.buffer_release);
  }
  return machine;
}

// The reason is given only where a mode other than Free was not applied; in the other cases it is
// null, whatever the field holds. The clock's governor and frequency are stored in this section
// although they live outside Placement in the Report, and ParseReport looks for them here.
Json PlacementJson(const Report& r) {
  const Placement& p = r.conditions.placement;
  Json placement{
      {key::kMode, CpuModeName(p.mode)},
      {key::kApplied, p.applied},
      {key::kReason, p.applied || p.mode == CpuMode::Free ? Json(nullptr) : Json(p.not_applied_reason)},
      {key::kServerPid, OrNull(p.server_pid)},
      {key::kServerCommand, p.server_command.empty() ? Json(nullptr) : Json(p.server_command)},
      {key::kRunnerCpus, p.runner_cpus},
      {key::kServerCpus, p.server_cpus},
      {key::kGovernor, OrNull(r.conditions.clock.governor)},
      {key::kFrequency, OrNull(r.conditions.clock.mhz)},
  };
  // Only under XWayland: what an X server's report says stays as it was.
  if (p.compositor_pid) {
    // The pid decides for both keys: a command without a pid is not written.
    placement[key::kCompositorPid] = *p.compositor_pid;
    placement[key::kCompositorCommand] = p.compositor_command.empty() ? Json(nullptr) : Json(p.compositor_command);
  }
  return placement;
}

// Tests are stored by id, not by their index in kTests, so the file does not depend on the order
// of that table. A minimum time of 0 is written as null and reads back as 0. What the run was
// compared with, and on which figure, is written for readers of the file; ParseReport does not
// take it up.
Json SettingsJson(const Report& r) {
  const Settings& s = r.settings;
  Json ids = Json::array();
  for (size_t t : s.tests) ids.push_back(kTests[t].id);
  return Json{
      {key::kStarted, r.started},
      {key::kFinished, r.finished},
      {key::kTests, ids},
      {key::kCounter, s.counter},
      {key::kGrowing, s.growing},
      {key::kBar, s.bar},
      {key::kMinTime, s.min_time_ms > 0 ? Json(s.min_time_ms) : Json(nullptr)},
      {key::kRounds, s.repeat},
      {key::kWarmup, s.warmup},
      {key::kRetries, s.retries},
      {key::kCompare, r.compared ? Json(r.compared_with) : Json(nullptr)},
      {key::kFigure, r.compared ? Json(r.compared_figure == Figure::Painted ? "painted" : "drawn") : Json(nullptr)},
  };
}

// Factors are listed for all rounds by position, disturbed rounds by number. Factors 1.02, 0 and
// 1.4 with the last one flagged give [1.02, null, 1.4] and [3]. The size test allows for fewer
// flags than factors; a round without a flag counts as undisturbed.
Json RoundsJson(const Report& r) {
  Json factors = Json::array(), disturbed = Json::array();
  for (size_t i = 0; i < r.screen.factors.size(); ++i) {
    factors.push_back(r.screen.factors[i] > 0 ? Json(r.screen.factors[i]) : Json(nullptr));
    if (i < r.screen.disturbed.size() && r.screen.disturbed[i]) disturbed.push_back(i + 1);
  }
  return Json{{key::kRun, r.rounds_run},
              {key::kJudged, r.screen.judged},
              {key::kFactors, factors},
              {key::kDisturbed, disturbed},
              {key::kLimit, r.rounds_limit}};
}

// Too few runs to tell give no ratio at all rather than a bare one.
Json ComparisonJson(const TestResult& result) {
  const auto& c = result.comparison;
  if (!c) return nullptr;
  // An Unknown verdict blanks the ratio, its interval and the p-value together; the old estimate
  // and the verdict itself are still written.
  const auto known = [&](double v) { return c->verdict == Verdict::Unknown ? Json(nullptr) : Json(v); };
  return Json{{"old", EstimateJson(result.baseline)},
              {"ratio", known(c->ratio)},
              {"ratio_ci_low", known(c->ratio_low)},
              {"ratio_ci_high", known(c->ratio_high)},
              {"p_value", known(c->p_value)},
              {"verdict", VerdictName(c->verdict)}};
}

// The estimates here are derived from the samples written beside them. ParseReport reads the
// samples and passes over the estimates, so a change to how an estimate is computed also shows
// when an old file is read again.
Json TestJson(const Report& r, const TestResult& result) {
  const TestInfo& info = kTests[result.test];
  Json test{
      {key::kId, info.id},
      {key::kName, info.name},
      {key::kCaption, result.caption},
      {key::kGroup, GroupName(info.group)},
      {key::kKind, info.kind},
      {key::kCycles, result.cycles},
      {key::kValid, !result.invalid},
      {key::kInvalidReason, OrNull(result.invalid)},
      {key::kRepeated, result.repeated},
      {key::kSamples, SamplesJson(result)},
      {key::kExcluded, ExcludedJson(result.excluded)},
      {key::kMs, EstimateJson(result.Ms())},
      {key::kUs, EstimateJson(result.Us())},
      {key::kUsPerCycle, EstimateJson(result.UsPerCycleEstimate())},
      {key::kError, OrNull(result.error)},
  };
  // The comparison is placed beside the figure it was made on: in the test itself for drawn times,
  // inside the painted object for painted ones. A compared run writes the key as null for a test
  // that has no comparison; a run that was not compared leaves the key out.
  const Json comparison = r.compared ? ComparisonJson(result) : Json();
  if (r.compared && r.compared_figure == Figure::Drawn) test[key::kComparison] = comparison;
  // Null without a compositor: no method, no samples. A run not painted
  // within the bound keeps its place among the samples as null.
  if (result.painted_method == PaintMethod::NoCompositor) {
    // With no painted object there is no place for a comparison of painted times, so none is
    // written for this test.
    test[key::kPainted] = nullptr;
  } else {
    Json painted{{key::kMethod, PaintMethodName(result.painted_method)},
                 {key::kSamplesUs, PaintedNumbers(result.painted)},
                 {key::kTimeouts, result.PaintedTimeouts()},
                 {key::kUs, EstimateJson(result.PaintedUsEstimate())},
                 {key::kUsPerCycle, EstimateJson(result.PaintedPerCycleEstimate())}};
    if (r.compared && r.compared_figure == Figure::Painted) painted[key::kComparison] = comparison;
    test[key::kPainted] = std::move(painted);
  }
  return test;
}

}  // namespace

// Builds the document of a single run without a schema version, which WriteJson adds. ordered_json
// keeps members as inserted, so the order of these statements is the order in the file.
Json RunJson(const Report& r) {
  Json document;
  document[key::kTool] = Json{{key::kName, "drawbench-batch"}, {key::kVersion, r.version}};
  document[key::kMachine] = MachineJson(r.machine);
  document[key::kPlacement] = PlacementJson(r);
  document[key::kPainted] = Json{
      {key::kMethod, PaintMethodName(PaintedMethod(r))},
      {key::kCompositor, OrNull(r.machine.compositor)},
      {key::kDescription, PaintedText(r)},
  };
  document[key::kLoad] = Json{{key::kStart, LoadJson(r.conditions.load_start)},
                              {key::kEnd, LoadJson(r.conditions.load_end)}};
  document[key::kWarnings] = r.warnings;
  document[key::kSettings] = SettingsJson(r);
  document[key::kRounds] = RoundsJson(r);
  Json tests = Json::array();
  for (const TestResult& result : r.results) tests.push_back(TestJson(r, result));
  document[key::kTests] = std::move(tests);
  return document;
}

// dump makes the whole text before anything reaches the stream. Valid non-ASCII characters stay as
// UTF-8 instead of being escaped.
void WriteJsonDocument(std::ostream& out, const Json& document) {
  // Names from the X server or an exception's message need not be UTF-8:
  // replace what is not rather than fail the whole report.
  out << document.dump(2, ' ', false, Json::error_handler_t::replace) << '\n';
}

// Starting from the version keeps it as the first member, as update appends the run's members
// after it.
void WriteJson(std::ostream& out, const Report& r) {
  Json document{{key::kSchemaVersion, kSchemaVersion}};
  document.update(RunJson(r));
  WriteJsonDocument(out, document);
}

// Builds the Report section by section and throws on the first thing refused, so a caller gets a
// complete Report or none. Fields that are missing keep a default, which lets reports with fewer
// fields be read.
Report ParseReport(std::string_view text) {
  // Must stay first: the id, cycles and samples further down are fetched without checks of their
  // own.
  baseline::ParseBaseline(text);  // the checks a comparison relies on
  const json document = json::parse(text);
  const json* machine = Member(&document, key::kMachine);
  const json* placement = Member(&document, key::kPlacement);
  const json* load = Member(&document, key::kLoad);
  const json* settings = Member(&document, key::kSettings);
  Report r;
  r.version = Str(Member(&document, key::kTool), key::kVersion, "unknown");
  MachineInfo& m = r.machine;
  const std::string in_machine = std::string(key::kMachine) + ".";
  m.host = Str(machine, key::kHost, "unknown");
  m.cpu = Str(machine, key::kCpu, "unknown");
  m.cpus = Int<unsigned>(machine, key::kCpus, in_machine, 0, INT32_MAX);
  m.display = Str(machine, key::kDisplay);
  m.vendor = Str(machine, key::kVendor, "unknown");
  m.release = Int<int>(machine, key::kRelease, in_machine, 0, INT32_MAX);
  m.xwayland = Flag(machine, key::kXwayland);
  const json* screen = Member(machine, key::kScreen);
  const std::string in_screen = in_machine + key::kScreen + ".";
  m.screen_width = Int<int>(screen, key::kWidth, in_screen, 0, INT32_MAX);
  m.screen_height = Int<int>(screen, key::kHeight, in_screen, 0, INT32_MAX);
  m.depth = Int<int>(screen, key::kDepth, in_screen, 0, INT32_MAX);
  m.window_manager = OptStr(machine, key::kWindowManager);
  m.compositor = OptStr(machine, key::kCompositor);
  const std::string rendering = Str(machine, key::kRendering);
  m.renderer.rendering = rendering == "hardware"   ? Rendering::Hardware
                         : rendering == "software" ? Rendering::Software
                                                   : Rendering::Unknown;
  m.renderer.renderer = Str(machine, key::kRenderer);
  m.renderer.how = Str(machine, key::kDetectedBy);
  const json* font = Member(machine, key::kFont);
  m.font_family = Str(font, key::kFamily, "unknown");
  m.font_pixels = OptNonNegative(font, key::kPixelSize, in_machine + key::kFont + ".").value_or(0);
  // Not stored in the file but worked out from the family, so a report without a family, read as
  // "unknown", counts as using a fallback font too.
  m.fallback_font = m.font_family != "Liberation Sans";
  m.dri = Str(machine, key::kDri);
  m.display_server = Str(machine, key::kDisplayServer, "x11");
  m.wayland_compositor = OptStr(machine, key::kWaylandCompositor);
  m.buffer_release = OptStr(machine, key::kBufferRelease);

  Placement& p = r.conditions.placement;
  const std::string in_placement = std::string(key::kPlacement) + ".";
  // A missing or unknown mode reads as Free. The next line depends on it: without the flag, Free
  // counts as applied and any other mode as not applied.
  p.mode = ParseCpuMode(Str(placement, key::kMode)).value_or(CpuMode::Free);
  p.applied = Flag(placement, key::kApplied, p.mode == CpuMode::Free);
  p.not_applied_reason = Str(placement, key::kReason);
  // A pid starts from 1, so a 0 is refused rather than read as unknown; absent or null leaves it
  // unset.
  if (const json* pid = Member(placement, key::kServerPid); pid && !pid->is_null())
    p.server_pid = static_cast<pid_t>(IntegerIn(*pid, in_placement + key::kServerPid, 1, INT32_MAX));
  p.server_command = Str(placement, key::kServerCommand);
  if (const json* pid = Member(placement, key::kCompositorPid); pid && !pid->is_null())
    p.compositor_pid = static_cast<pid_t>(IntegerIn(*pid, in_placement + key::kCompositorPid, 1, INT32_MAX));
  p.compositor_command = Str(placement, key::kCompositorCommand);
  p.runner_cpus = Cpus(placement, key::kRunnerCpus);
  p.server_cpus = Cpus(placement, key::kServerCpus);
  r.conditions.clock.governor = OptStr(placement, key::kGovernor);
  r.conditions.clock.mhz = OptNonNegative(placement, key::kFrequency, in_placement);
  r.conditions.load_start = Load(load, key::kStart);
  r.conditions.load_end = Load(load, key::kEnd);

  // Entries that are not strings are skipped, and a value that is not a list gives no warnings.
  if (const json* warnings = Member(&document, key::kWarnings); warnings && warnings->is_array())
    for (const json& w : *warnings)
      if (w.is_string()) r.warnings.push_back(w.get<std::string>());

  Settings& s = r.settings;
  r.started = Str(settings, key::kStarted);
  r.finished = Str(settings, key::kFinished);
  const std::string in_settings = std::string(key::kSettings) + ".";
  // Passing the field itself as the fallback keeps the default of Settings when the file has no
  // value.
  s.counter = Int<int32_t>(settings, key::kCounter, in_settings, INT32_MIN, INT32_MAX, s.counter);
  s.growing = Int<int32_t>(settings, key::kGrowing, in_settings, INT32_MIN, INT32_MAX, s.growing);
  s.bar = Int<int32_t>(settings, key::kBar, in_settings, INT32_MIN, INT32_MAX, s.bar);
  s.min_time_ms = Int<int>(settings, key::kMinTime, in_settings, 0, kMaxMinTimeMs, 0);  // 0: counts as given
  // This is the number of rounds asked for; the rounds that ran are in the document's own rounds
  // section, read by ReadRounds.
  s.repeat = Int<int>(settings, key::kRounds, in_settings, 1, kMaxRounds, s.repeat);
  s.warmup = Int<int>(settings, key::kWarmup, in_settings, 0, kMaxWarmup, s.warmup);
  s.retries = Int<int>(settings, key::kRetries, in_settings, 0, kMaxRetries, s.retries);
  // Taken from the parsed mode, not from the file's text, so the name and p.mode agree even where
  // the text was not known.
  s.cpu = std::string(CpuModeName(p.mode));
  // Emptied because the loop below fills it from the tests that have results, in the order of the
  // file; the list of ids in the settings section is not read.
  s.tests.clear();
  ReadRounds(Member(&document, key::kRounds), r);

  // operator[] on a const document does not check that the key exists, so this relies on
  // ParseBaseline having found the list.
  const json& tests = document[key::kTests];
  for (size_t i = 0; i < tests.size(); ++i) {
    const json& test = tests[i];
    const std::string id = test[key::kId].get<std::string>();
    // The id is turned back into an index into this program's kTests, which TestJson and
    // SettingsJson use to look the test up. An unknown id refuses the whole report, as there is no
    // index to give it.
    const auto known = std::find_if(kTests.begin(), kTests.end(), [&](const TestInfo& t) { return t.id == id; });
    const std::string where = "test \"" + baseline::OneLine(id, 60) + "\": ";
    if (known == kTests.end()) Refuse(where + "not one this version knows");
    TestResult t;
    t.test = static_cast<size_t>(known - kTests.begin());
    t.caption = Str(&test, key::kCaption, std::string(known->name));
    t.cycles = test[key::kCycles].get<int32_t>();
    t.repeated = Int<int>(&test, key::kRepeated, where, 0, INT32_MAX);
    t.invalid = OptStr(&test, key::kInvalidReason);
    // The optional reason is what marks a test invalid in the Report, so a file that says not
    // valid but gives no reason gets a stock one. A reason in the file marks the test invalid even
    // if the flag says otherwise.
    if (!t.invalid && !Flag(&test, key::kValid, true)) t.invalid = "not valid";
    t.error = OptStr(&test, key::kError);
    if (const json* samples = Member(&test, key::kSamples); samples && samples->is_object()) {
      t.ms = Milliseconds(samples, where + key::kSamples + ".");
      t.us = samples->at(key::kUs).get<std::vector<double>>();  // ParseBaseline has checked them
      // Leaving the rounds out is allowed, but once the key is there it must match the runs: a
      // null reads as an empty list and is refused if there are any runs.
      if (Member(samples, key::kRounds)) {
        t.rounds = Rounds(samples, key::kRounds, where + key::kSamples + ".");
        if (t.rounds.size() != t.us.size()) Refuse(where + key::kSamples + " does not give each run its round");
      }
      t.release_waits = ReleaseWaits(samples, where + key::kSamples + ".");
      // An empty list passes, as the writer leaves the key out when there are no waits.
      if (!t.release_waits.empty() && t.release_waits.size() != t.us.size())
        Refuse(where + key::kSamples + " does not give each run its release waits");
    }
    if (const json* painted = Member(&test, key::kPainted); painted && painted->is_object()) {
      // ParseBaseline has checked the samples: times or null.
      t.painted_method = ParsePaintMethod(Str(painted, key::kMethod)).value_or(PaintMethod::NoCompositor);
      for (const json& v : (*painted)[key::kSamplesUs])
        t.painted.push_back(v.is_null() ? std::nullopt : std::optional(v.get<double>()));
      // An unknown method name also reads as NoCompositor. Its samples are dropped so that the
      // method and the list agree, matching TestJson, which writes null for that method.
      if (t.painted_method == PaintMethod::NoCompositor) t.painted.clear();
    }
    t.excluded = ReadExcluded(Member(&test, key::kExcluded), where);
    // Added in step with the result below, so entry i of the tests and of the results are the same
    // test.
    s.tests.push_back(t.test);
    r.results.push_back(std::move(t));
  }
  return r;
}

// Puts the path in front of whatever ParseReport refuses, so a user reading several files can tell
// which one is meant. The file is read outside the try, so an error from reading it passes on
// unchanged.
Report ReadReportFile(const std::string& path) {
  const std::string text = baseline::ReadLimitedFile(path);
  try {
    return ParseReport(text);
  } catch (const baseline::BaselineError& error) {
    // Throws a new error from inside the handler; the function has no return after it, so Refuse
    // must not come back.
    Refuse(baseline::OneLine(path) + ": " + error.what());
  }
}

}  // namespace batch
