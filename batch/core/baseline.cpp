#include "baseline.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>

namespace batch::baseline {
namespace {

using nlohmann::json;

constexpr int kReadableSchemaVersion = 1;

// Our reports nest four levels. nlohmann parses any depth, but 16 MiB of '['
// would build some 1.2 GB of empty arrays first.
constexpr size_t kMaxDepth = 32;

// Text from the file or the system, made fit for a one-line message: control
// characters, C1 (U+0080..U+009F, a terminal's CSI among them) too, as '?'.
std::string OneLine(std::string_view text, size_t max_length = 200) {
  std::string line;
  const std::string_view shown = text.substr(0, max_length);
  for (size_t i = 0; i < shown.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(shown[i]);
    if (c == 0xC2 && i + 1 < shown.size() && static_cast<unsigned char>(shown[i + 1]) <= 0x9F) {
      line += '?';
      ++i;
    } else {
      line += c < 0x20 || c == 0x7f ? '?' : shown[i];
    }
  }
  if (text.size() > max_length) line += "...";
  return line;
}

std::string Quoted(std::string_view text) {
  // Named first: GCC 12 warns (-Wrestrict, wrongly) on "..." + a temporary string.
  const std::string line = OneLine(text, 60);
  return "\"" + line + "\"";
}

[[noreturn]] void Fail(const std::string& reason) { throw BaselineError(OneLine(reason, 400)); }

bool NestedTooDeeply(std::string_view text) {
  size_t depth = 0;
  bool in_string = false, escaped = false;
  for (char c : text) {
    if (in_string) {
      if (escaped)
        escaped = false;
      else if (c == '\\')
        escaped = true;
      else if (c == '"')
        in_string = false;
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      if (++depth > kMaxDepth) return true;
    } else if ((c == ']' || c == '}') && depth > 0) {
      --depth;
    }
  }
  return false;
}

// nlohmann's messages start with their own "[json.exception.parse_error.101] " tag.
std::string WithoutTag(const char* what) {
  const std::string_view text = what;
  const size_t tag_end = text.find("] ");
  return std::string(tag_end == std::string_view::npos ? text : text.substr(tag_end + 2));
}

std::string Shortest(double value) {
  char text[32];
  const auto end = std::to_chars(text, text + sizeof text, value).ptr;
  return std::string(text, end);
}

// Fields of the environment: absent is "unknown", present with the wrong type
// is a broken file.
const json* Member(const json& object, const char* key) {
  const auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

const json* ObjectMember(const json& object, const char* key, const std::string& where) {
  const json* member = Member(object, key);
  if (member && !member->is_object()) Fail(where + "\"" + key + "\" is not an object");
  return member;
}

std::optional<std::string> StringMember(const json* object, const char* key, const std::string& where,
                                        bool null_is_none = false) {
  const json* member = object ? Member(*object, key) : nullptr;
  if (!member) return std::nullopt;
  if (null_is_none && member->is_null()) return "none";
  if (!member->is_string()) Fail(where + "\"" + key + "\" is not a string");
  return member->get<std::string>();
}

std::optional<std::string> IntegerMember(const json* object, const char* key, const std::string& where) {
  const json* member = object ? Member(*object, key) : nullptr;
  if (!member) return std::nullopt;
  if (!member->is_number_integer()) Fail(where + "\"" + key + "\" is not an integer");
  return member->dump();
}

std::string Known(const std::optional<std::string>& value) { return value ? *value : "unknown"; }

// cycles as the report gives it: an integer inside int32 (the loop counter's range).
int32_t Cycles(const json& test, const std::string& where) {
  const json* cycles = Member(test, "cycles");
  if (!cycles) Fail(where + "no \"cycles\"");
  if (!cycles->is_number_integer()) Fail(where + "\"cycles\" is not an integer");
  const bool fits = cycles->is_number_unsigned()
                        ? cycles->get<uint64_t>() <= static_cast<uint64_t>(std::numeric_limits<int32_t>::max())
                        : cycles->get<int64_t>() >= std::numeric_limits<int32_t>::min() &&
                              cycles->get<int64_t>() <= std::numeric_limits<int32_t>::max();
  if (!fits) Fail(where + "\"cycles\" " + cycles->dump() + " is outside the 32-bit range");
  return static_cast<int32_t>(cycles->get<int64_t>());
}

// A positive, finite time. The parser already refuses numbers beyond double's
// range; this also keeps out zero and negatives, which no clock reading gives.
double Time(const json& value, const std::string& what) {
  if (!value.is_number()) Fail(what + " is not a number");
  const double v = value.get<double>();
  if (!std::isfinite(v) || !(v > 0)) Fail(what + " " + value.dump() + " is not a positive time");
  return v;
}

// A list of samples, refused before it is read when it holds more than a run can.
const json& SampleList(const json& list, const std::string& what) {
  if (list.size() > kMaxSamplesPerTest)
    Fail(what + " holds " + std::to_string(list.size()) + " samples, more than the " +
         std::to_string(kMaxSamplesPerTest) + " a test of a run can have");
  return list;
}

BaselineTest ReadTest(const json& test, size_t index) {
  std::string where = "tests[" + std::to_string(index) + "]: ";
  if (!test.is_object()) Fail(where + "not an object");
  BaselineTest result;
  if (!Member(test, "id")) Fail(where + "no \"id\"");
  result.id = *StringMember(&test, "id", where);
  if (result.id.empty()) Fail(where + "empty \"id\"");
  where = "test " + Quoted(result.id) + ": ";
  if (!Member(test, "name")) Fail(where + "no \"name\"");
  result.name = *StringMember(&test, "name", where);
  result.cycles = Cycles(test, where);

  bool usable = result.cycles >= 0;
  if (const json* valid = Member(test, "valid")) {
    if (!valid->is_boolean()) Fail(where + "\"valid\" is not true or false");
    usable = usable && valid->get<bool>();
  }
  if (const json* error = Member(test, "error")) {
    if (!error->is_null() && !error->is_string()) Fail(where + "\"error\" is neither null nor a message");
    usable = usable && error->is_null();
  }

  const json* samples = Member(test, "samples");
  if (!samples) Fail(where + "no \"samples\"");
  std::vector<double> us;
  if (!samples->is_null()) {
    if (!samples->is_object()) Fail(where + "\"samples\" is not an object");
    const json* list = Member(*samples, "us");
    if (!list) Fail(where + "no \"samples\".\"us\"");
    if (!list->is_array()) Fail(where + "\"samples\".\"us\" is not a list");
    SampleList(*list, where + "\"samples\".\"us\"");
    for (size_t i = 0; i < list->size(); ++i)
      us.push_back(Time((*list)[i], where + "sample " + std::to_string(i)));
  }

  if (const json* per_cycle = Member(test, "us_per_cycle"); per_cycle && !per_cycle->is_null()) {
    if (!per_cycle->is_object()) Fail(where + "\"us_per_cycle\" is neither null nor an object");
    const json* median = Member(*per_cycle, "median");
    if (!median) Fail(where + "\"us_per_cycle\" has no \"median\"");
    Time(*median, where + "median");
  }

  // The painted figure: null (no compositor) or an object whose samples
  // are times, or null for a run not painted within the bound.
  std::vector<double> painted;
  if (const json* p = Member(test, "painted"); p && !p->is_null()) {
    if (!p->is_object()) Fail(where + "\"painted\" is neither null nor an object");
    const json* list = Member(*p, "samples_us");
    if (!list || !list->is_array()) Fail(where + "\"painted\" has no \"samples_us\" list");
    SampleList(*list, where + "\"painted\".\"samples_us\"");
    for (size_t i = 0; i < list->size(); ++i)
      if (!(*list)[i].is_null()) painted.push_back(Time((*list)[i], where + "painted sample " + std::to_string(i)));
  }

  if (usable) {
    const double cycles_run = static_cast<double>(result.cycles) + 1;  // INT32_MAX + 1 must not wrap
    for (double v : us) result.us_per_cycle.push_back(v / cycles_run);
    for (double v : painted) result.painted_us_per_cycle.push_back(v / cycles_run);
  }
  return result;
}

}  // namespace

bool Baseline::HasPainted() const {
  return std::any_of(tests.begin(), tests.end(), [](const BaselineTest& t) { return !t.painted_us_per_cycle.empty(); });
}

std::map<std::string, std::string> EnvironmentOf(const json& document) {
  if (!document.is_object()) Fail("the report is not a JSON object");
  const json* machine = ObjectMember(document, "machine", "");
  const json* placement = ObjectMember(document, "placement", "");
  const std::string in_machine = "machine: ";
  std::map<std::string, std::string> env;

  env["host"] = Known(StringMember(machine, "host", in_machine));
  env["cpu"] = Known(StringMember(machine, "cpu", in_machine));
  env["cpus"] = Known(IntegerMember(machine, "cpus", in_machine));

  const auto vendor = StringMember(machine, "x_server_vendor", in_machine);
  const auto release = IntegerMember(machine, "x_server_release", in_machine);
  env["x_server"] = vendor && release ? *vendor + " " + *release : vendor ? *vendor : Known(release);

  const json* screen = machine ? ObjectMember(*machine, "screen", in_machine) : nullptr;
  const auto width = IntegerMember(screen, "width", "machine.screen: ");
  const auto height = IntegerMember(screen, "height", "machine.screen: ");
  const auto depth = IntegerMember(screen, "depth", "machine.screen: ");
  env["screen"] = width && height && depth ? *width + "x" + *height + "x" + *depth : "unknown";

  env["window_manager"] = Known(StringMember(machine, "window_manager", in_machine, true));
  env["compositor"] = Known(StringMember(machine, "compositing_manager", in_machine, true));
  env["rendering"] = Known(StringMember(machine, "rendering", in_machine));

  const json* font = machine ? ObjectMember(*machine, "font", in_machine) : nullptr;
  const auto family = StringMember(font, "family", "machine.font: ");
  std::optional<std::string> size;
  if (const json* pixels = font ? Member(*font, "pixel_size") : nullptr) {
    if (!pixels->is_number()) Fail("machine.font: \"pixel_size\" is not a number");
    size = Shortest(pixels->get<double>()) + " px";
  }
  env["font"] = family && size ? *family + " " + *size : family ? *family : Known(size);

  env["placement"] = Known(StringMember(placement, "mode", "placement: "));
  return env;
}

Baseline ParseBaseline(std::string_view text) {
  if (text.empty()) Fail("empty file");
  if (NestedTooDeeply(text)) Fail("not a report: nested deeper than " + std::to_string(kMaxDepth) + " levels");
  try {
    json document;
    try {
      document = json::parse(text);
    } catch (const json::exception& error) {  // parse_error, and out_of_range for 1e400
      Fail("not JSON: " + WithoutTag(error.what()));
    }
    if (!document.is_object()) Fail("not a report: the document is not a JSON object");

    Baseline baseline;
    const json* version = Member(document, "schema_version");
    if (!version) Fail("not a report of this tool, or one older than schema_version 1: no \"schema_version\"");
    if (!version->is_number_integer()) Fail("\"schema_version\" is not an integer");
    if (version->dump() != std::to_string(kReadableSchemaVersion))
      Fail("schema_version " + version->dump() + " is not one this version reads (" +
           std::to_string(kReadableSchemaVersion) + ")");
    baseline.schema_version = kReadableSchemaVersion;

    const json* tests = Member(document, "tests");
    if (!tests || !tests->is_array()) Fail("no \"tests\" list");
    std::set<std::string> ids;
    for (size_t i = 0; i < tests->size(); ++i) {
      BaselineTest test = ReadTest((*tests)[i], i);
      if (!ids.insert(test.id).second) Fail("test id " + Quoted(test.id) + " appears twice");
      baseline.tests.push_back(std::move(test));
    }
    baseline.environment = EnvironmentOf(document);
    return baseline;
  } catch (const json::exception& error) {
    // Every access above checks the type first; this is the net should one not.
    Fail("malformed report: " + WithoutTag(error.what()));
  }
}

namespace {

// The text of a file of at most kMaxBaselineBytes.
std::string ReadLimited(const std::string& path) {
  const std::string where = OneLine(path) + ": ";
  // open/fstat/read rather than a stream: each failure has its own errno,
  // read right after the call that set it.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) {
    const int error = errno;
    Fail(where + "cannot open: " + std::strerror(error));
  }
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};

  const std::string too_large = where + "larger than " + std::to_string(kMaxBaselineBytes >> 20) + " MiB";
  struct stat status {};
  if (::fstat(fd, &status) != 0) {
    const int error = errno;
    Fail(where + "cannot read: " + std::strerror(error));
  }
  if (S_ISDIR(status.st_mode)) Fail(where + "is a directory");
  if (S_ISREG(status.st_mode) && static_cast<uint64_t>(status.st_size) > kMaxBaselineBytes) Fail(too_large);

  // Devices and pipes have no size: read one byte past the limit to tell.
  std::string text;
  char buffer[65536];
  while (text.size() <= kMaxBaselineBytes) {
    const size_t want = std::min(sizeof buffer, kMaxBaselineBytes + 1 - text.size());
    const ssize_t got = ::read(fd, buffer, want);
    if (got < 0) {
      const int error = errno;
      if (error == EINTR) continue;
      Fail(where + "cannot read: " + std::strerror(error));
    }
    if (got == 0) break;
    text.append(buffer, static_cast<size_t>(got));
  }
  if (text.size() > kMaxBaselineBytes) Fail(too_large);
  if (text.empty()) Fail(where + "empty file");
  return text;
}

}  // namespace

Baseline ReadBaselineFile(const std::string& path) {
  const std::string text = ReadLimited(path);
  try {
    return ParseBaseline(text);
  } catch (const BaselineError& error) {
    Fail(OneLine(path) + ": " + error.what());
  }
}

Report ReadReportFile(const std::string& path) {
  const std::string text = ReadLimited(path);
  try {
    return ParseReport(text);
  } catch (const BaselineError& error) {
    Fail(OneLine(path) + ": " + error.what());
  }
}

namespace {

// Text and flags ParseBaseline does not check: absent or of another type
// reads as the default, since nothing here is worth refusing a run's samples
// over, and no conversion of one can go wrong.
std::string Str(const json* object, const char* key, std::string fallback = {}) {
  const json* member = object && object->is_object() ? Member(*object, key) : nullptr;
  return member && member->is_string() ? member->get<std::string>() : fallback;
}
std::optional<std::string> OptStr(const json* object, const char* key) {
  const json* member = object && object->is_object() ? Member(*object, key) : nullptr;
  return member && member->is_string() ? std::optional(member->get<std::string>()) : std::nullopt;
}
// Numbers are checked, not defaulted: converting one outside its type's
// range is undefined, and a value no run writes would mislead the report.
// Absent or null reads as the default. `what` names the field.
int64_t IntegerIn(const json& value, const std::string& what, int64_t low, int64_t high) {
  bool fits = false;
  if (value.is_number_unsigned()) {
    const uint64_t v = value.get<uint64_t>();
    fits = v <= static_cast<uint64_t>(high) && (low <= 0 || v >= static_cast<uint64_t>(low));
  } else if (value.is_number_integer()) {
    const int64_t v = value.get<int64_t>();
    fits = v >= low && v <= high;
  }
  if (!fits)
    Fail(what + " " + OneLine(value.dump(), 40) + " is not an integer from " + std::to_string(low) + " to " +
         std::to_string(high));
  return value.get<int64_t>();
}
template <typename T>
T Int(const json* object, const char* key, const std::string& where, int64_t low, int64_t high, T fallback = {}) {
  const json* member = object && object->is_object() ? Member(*object, key) : nullptr;
  if (!member || member->is_null()) return fallback;
  return static_cast<T>(IntegerIn(*member, where + key, low, high));
}
// A finite number of at least 0: a time, a frequency, a size, a load.
double NonNegative(const json& value, const std::string& what) {
  if (!value.is_number() || !std::isfinite(value.get<double>()) || !(value.get<double>() >= 0))
    Fail(what + " " + OneLine(value.dump(), 40) + " is not a number of at least 0");
  return value.get<double>();
}
std::optional<double> OptNonNegative(const json* object, const char* key, const std::string& where) {
  const json* member = object && object->is_object() ? Member(*object, key) : nullptr;
  if (!member || member->is_null()) return std::nullopt;
  return NonNegative(*member, where + key);
}
bool Flag(const json* object, const char* key, bool fallback = false) {
  const json* member = object && object->is_object() ? Member(*object, key) : nullptr;
  return member && member->is_boolean() ? member->get<bool>() : fallback;
}
std::optional<LoadAverage> Load(const json* object, const char* key) {
  const json* list = object && object->is_object() ? Member(*object, key) : nullptr;
  if (!list || list->is_null()) return std::nullopt;
  const std::string what = std::string("load_average.") + key;
  if (!list->is_array() || list->size() != 3) Fail(what + " is not a list of three numbers");
  return LoadAverage{NonNegative((*list)[0], what + "[0]"), NonNegative((*list)[1], what + "[1]"),
                     NonNegative((*list)[2], what + "[2]")};
}
std::vector<int> Cpus(const json* object, const char* key) {
  std::vector<int> cpus;
  const json* list = object && object->is_object() ? Member(*object, key) : nullptr;
  if (!list || list->is_null()) return cpus;
  const std::string what = std::string("placement.") + key;
  if (!list->is_array()) Fail(what + " is not a list");
  for (size_t i = 0; i < list->size(); ++i)
    cpus.push_back(static_cast<int>(IntegerIn((*list)[i], what + "[" + std::to_string(i) + "]", 0, INT32_MAX)));
  return cpus;
}
// Milliseconds of a run: whole clock readings, so 0 is one.
std::vector<double> Milliseconds(const json* list, const std::string& what) {
  std::vector<double> values;
  if (!list) return values;
  if (!list->is_array()) Fail(what + " is not a list");
  SampleList(*list, what);
  for (size_t i = 0; i < list->size(); ++i) values.push_back(NonNegative((*list)[i], what + "[" + std::to_string(i) + "]"));
  return values;
}

}  // namespace

Report ParseReport(std::string_view text) {
  ParseBaseline(text);  // the checks a comparison relies on
  const json document = json::parse(text);
  const json* machine = Member(document, "machine");
  const json* placement = Member(document, "placement");
  const json* load = Member(document, "load_average");
  const json* settings = Member(document, "settings");
  Report r;
  r.version = Str(Member(document, "tool"), "version", "unknown");
  MachineInfo& m = r.machine;
  m.host = Str(machine, "host", "unknown");
  m.cpu = Str(machine, "cpu", "unknown");
  m.cpus = Int<unsigned>(machine, "cpus", "machine.", 0, INT32_MAX);
  m.display = Str(machine, "display");
  m.vendor = Str(machine, "x_server_vendor", "unknown");
  m.release = Int<int>(machine, "x_server_release", "machine.", 0, INT32_MAX);
  m.xwayland = Flag(machine, "xwayland");
  const json* screen = machine ? Member(*machine, "screen") : nullptr;
  m.screen_width = Int<int>(screen, "width", "machine.screen.", 0, INT32_MAX);
  m.screen_height = Int<int>(screen, "height", "machine.screen.", 0, INT32_MAX);
  m.depth = Int<int>(screen, "depth", "machine.screen.", 0, INT32_MAX);
  m.window_manager = OptStr(machine, "window_manager");
  m.compositor = OptStr(machine, "compositing_manager");
  const std::string rendering = Str(machine, "rendering");
  m.renderer.rendering = rendering == "hardware"   ? Rendering::Hardware
                         : rendering == "software" ? Rendering::Software
                                                   : Rendering::Unknown;
  m.renderer.renderer = Str(machine, "renderer");
  m.renderer.how = Str(machine, "rendering_detected_by");
  const json* font = machine ? Member(*machine, "font") : nullptr;
  m.font_family = Str(font, "family", "unknown");
  m.font_pixels = OptNonNegative(font, "pixel_size", "machine.font.").value_or(0);
  m.fallback_font = m.font_family != "Liberation Sans";
  m.dri = Str(machine, "dri");

  Placement& p = r.conditions.placement;
  p.mode = ParseCpuMode(Str(placement, "mode")).value_or(CpuMode::Free);
  p.applied = Flag(placement, "applied", p.mode == CpuMode::Free);
  p.not_applied_reason = Str(placement, "reason");
  if (const json* pid = placement ? Member(*placement, "server_pid") : nullptr; pid && !pid->is_null())
    p.server_pid = static_cast<pid_t>(IntegerIn(*pid, "placement.server_pid", 1, INT32_MAX));
  p.server_command = Str(placement, "server_command");
  p.runner_cpus = Cpus(placement, "runner_cpus");
  p.server_cpus = Cpus(placement, "server_cpus");
  r.conditions.clock.governor = OptStr(placement, "governor");
  r.conditions.clock.mhz = OptNonNegative(placement, "frequency_mhz", "placement.");
  r.conditions.load_start = Load(load, "start");
  r.conditions.load_end = Load(load, "end");

  if (const json* warnings = Member(document, "warnings"); warnings && warnings->is_array())
    for (const json& w : *warnings)
      if (w.is_string()) r.warnings.push_back(w.get<std::string>());

  Settings& s = r.settings;
  r.started = Str(settings, "started");
  r.finished = Str(settings, "finished");
  const std::string in_settings = "settings.";
  s.counter = Int<int32_t>(settings, "counter", in_settings, INT32_MIN, INT32_MAX, s.counter);
  s.growing = Int<int32_t>(settings, "growing", in_settings, INT32_MIN, INT32_MAX, s.growing);
  s.bar = Int<int32_t>(settings, "bar", in_settings, INT32_MIN, INT32_MAX, s.bar);
  s.min_time_ms = Int<int>(settings, "min_time_ms", in_settings, 0, kMaxMinTimeMs, 0);  // 0: counts as given
  s.repeat = Int<int>(settings, "rounds", in_settings, 1, kMaxRounds, s.repeat);
  s.warmup = Int<int>(settings, "warmup", in_settings, 0, kMaxWarmup, s.warmup);
  s.retries = Int<int>(settings, "retries", in_settings, 0, kMaxRetries, s.retries);
  s.cpu = std::string(CpuModeName(p.mode));
  s.tests.clear();

  const json& tests = document["tests"];
  for (size_t i = 0; i < tests.size(); ++i) {
    const json& test = tests[i];
    const std::string id = test["id"].get<std::string>();
    const auto known = std::find_if(kTests.begin(), kTests.end(), [&](const TestInfo& t) { return t.id == id; });
    if (known == kTests.end()) Fail("test " + Quoted(id) + " is not one this version knows");
    TestResult t;
    t.test = static_cast<size_t>(known - kTests.begin());
    t.caption = Str(&test, "caption", std::string(known->name));
    t.cycles = test["cycles"].get<int32_t>();
    const std::string where = "test " + Quoted(id) + ": ";
    t.repeated = Int<int>(&test, "repeated", where, 0, INT32_MAX);
    t.invalid = OptStr(&test, "invalid_reason");
    if (!t.invalid && !Flag(&test, "valid", true)) t.invalid = "not valid";
    t.error = OptStr(&test, "error");
    const json* samples = Member(test, "samples");
    if (samples && samples->is_object()) {
      t.ms = Milliseconds(Member(*samples, "ms"), where + "samples.ms");
      t.us = samples->at("us").get<std::vector<double>>();  // ParseBaseline has checked them
    }
    if (const json* painted = Member(test, "painted"); painted && painted->is_object()) {
      // ParseBaseline has checked the samples: times or null.
      t.painted_method = ParsePaintMethod(Str(painted, "method")).value_or(PaintMethod::NoCompositor);
      for (const json& v : (*painted)["samples_us"])
        t.painted.push_back(v.is_null() ? std::nullopt : std::optional(v.get<double>()));
      if (t.painted_method == PaintMethod::NoCompositor) t.painted.clear();
    }
    s.tests.push_back(t.test);
    r.results.push_back(std::move(t));
  }
  return r;
}

std::vector<std::string> EnvironmentDifferences(const std::map<std::string, std::string>& old_env,
                                                const std::map<std::string, std::string>& new_env) {
  static const std::pair<const char*, const char*> kLabels[] = {
      {"host", "host"},
      {"cpu", "CPU"},
      {"cpus", "CPUs"},
      {"x_server", "X server"},
      {"screen", "screen"},
      {"window_manager", "window manager"},
      {"compositor", "compositor"},
      {"rendering", "rendering"},
      {"font", "font"},
      {"placement", "placement"},
  };
  std::vector<std::pair<std::string, std::string>> keys;  // key, label
  for (const auto& [key, label] : kLabels) keys.emplace_back(key, label);
  std::set<std::string> others;
  for (const auto* env : {&old_env, &new_env})
    for (const auto& entry : *env)
      if (std::none_of(std::begin(kLabels), std::end(kLabels), [&](const auto& l) { return entry.first == l.first; }))
        others.insert(entry.first);
  for (const std::string& key : others) keys.emplace_back(key, OneLine(key, 60));

  auto value = [](const std::map<std::string, std::string>& env, const std::string& key) {
    const auto it = env.find(key);
    return it == env.end() ? std::string("unknown") : it->second;
  };
  std::vector<std::string> lines;
  for (const auto& [key, label] : keys) {
    const std::string before = value(old_env, key), after = value(new_env, key);
    if (before != after) lines.push_back(label + ": " + OneLine(before) + " -> " + OneLine(after));
  }
  return lines;
}

}  // namespace batch::baseline
