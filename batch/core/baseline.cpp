/*
 * Turns the text of an earlier report into a Baseline, or refuses it by throwing a BaselineError
 * with a short reason. ReadBaselineFile has the bytes read under a size limit and hands them to
 * ParseBaseline, which checks nesting, JSON syntax and schema version before ReadTest takes each
 * test and EnvironmentOf the machine's description. Small helpers fetch one member each: an absent
 * one comes back as a null pointer or an empty optional, a mistyped one is refused on the spot.
 * EnvironmentDifferences then compares two such descriptions. Nothing is shared between calls but
 * constant tables, and each refusal passes through Refuse, which keeps messages to one line.
 */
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

#include "json_format.h"

namespace batch::baseline {

// Works on bytes, not characters. The marks added after a cut come on top of the limit: 500 plain
// bytes with a limit of 200 give 203.
std::string OneLine(std::string_view text, size_t max_length) {
  std::string line;
  const std::string_view shown = text.substr(0, max_length);
  for (size_t i = 0; i < shown.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(shown[i]);
    // U+0080 to U+009F are the byte 0xC2 and a second byte up to 0x9F in UTF-8. The pair becomes a
    // single '?', so the second byte is skipped here as well. Other bytes from 0x80 up pass
    // through, which keeps accented letters readable.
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

// Cuts the finished message once more, whatever its parts were cut to. A path of 203 bytes, ": "
// and a reason of 403 make 608 bytes, of which 400 and "..." remain.
[[noreturn]] void Refuse(const std::string& reason) { throw BaselineError(OneLine(reason, 400)); }

// The unsigned kind is tested first because is_number_integer() is true for it too. A value above
// int64's range is then compared as it stands, not wrapped into a negative one. `high` must be
// zero or more, since it is converted to unsigned.
bool IsIntegerIn(const nlohmann::json& value, int64_t low, int64_t high) {
  if (value.is_number_unsigned()) {
    const uint64_t v = value.get<uint64_t>();
    // A `low` of zero or less holds for any unsigned value. Converting a negative one would give a
    // huge lower limit and turn every ordinary number away.
    return v <= static_cast<uint64_t>(high) && (low <= 0 || v >= static_cast<uint64_t>(low));
  }
  if (value.is_number_integer()) {
    const int64_t v = value.get<int64_t>();
    return v >= low && v <= high;
  }
  return false;
}

// Looks at the count alone, so an oversized list costs no conversions. What the entries are is
// left to the caller's loop.
const nlohmann::json& SampleList(const nlohmann::json& list, const std::string& what) {
  if (list.size() > kMaxSamplesPerTest)
    Refuse(what + " holds " + std::to_string(list.size()) + " samples, more than the " +
           std::to_string(kMaxSamplesPerTest) + " a test of a run can have");
  return list;
}

namespace {

using nlohmann::json;

// A run's document reads alike in every version from 1 to kSchemaVersion: 2
// added the comparison session's document beside it.
constexpr int kOldestReadableSchemaVersion = 1;

// Our reports nest four levels. nlohmann parses any depth, but 16 MiB of '['
// would build some 1.2 GB of empty arrays first.
constexpr size_t kMaxDepth = 32;

// For names taken from the file: at most 60 bytes of them, so a long test id cannot crowd the
// reason out of the message.
std::string Quoted(std::string_view text) {
  // Named first: GCC 12 warns (-Wrestrict, wrongly) on "..." + a temporary string.
  const std::string line = OneLine(text, 60);
  return "\"" + line + "\"";
}

// One pass over the raw text, before the parser builds anything. It counts open brackets without
// matching their kinds, which is left to the parser. With a limit of 32, the 33rd bracket open at
// once is refused.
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
      // A closing bracket too many is ignored at depth 0: the unsigned count would otherwise wrap
      // to a huge value.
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
  // The result points into the document, so it is valid only as long as the document lives
  // unchanged.
  const auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

// A null result stands for an absent object, and StringMember and IntegerMember accept it as such:
// a report without "machine" gives "unknown" fields, not a refusal. A JSON null is not an object
// and is refused.
const json* ObjectMember(const json& object, const char* key, const std::string& where) {
  const json* member = Member(object, key);
  if (member && !member->is_object()) Refuse(where + "\"" + key + "\" is not an object");
  return member;
}

// Empty when the object or the member is absent, and in no other case. With `null_is_none`, a null
// gives "none": the report states that there is no window manager, say, which differs from not
// telling.
std::optional<std::string> StringMember(const json* object, const char* key, const std::string& where,
                                        bool null_is_none = false) {
  const json* member = object ? Member(*object, key) : nullptr;
  if (!member) return std::nullopt;
  if (null_is_none && member->is_null()) return "none";
  if (!member->is_string()) Refuse(where + "\"" + key + "\" is not a string");
  return member->get<std::string>();
}

std::optional<std::string> IntegerMember(const json* object, const char* key, const std::string& where) {
  const json* member = object ? Member(*object, key) : nullptr;
  if (!member) return std::nullopt;
  if (!member->is_number_integer()) Refuse(where + "\"" + key + "\" is not an integer");
  // The number's own digits, so no integer type has to hold it and no range check is needed.
  return member->dump();
}

std::string Known(const std::optional<std::string>& value) { return value ? *value : "unknown"; }

// cycles as the report gives it: an integer inside int32 (the loop counter's range).
int32_t Cycles(const json& test, const std::string& where) {
  const json* cycles = Member(test, report_key::kCycles);
  if (!cycles) Refuse(where + "no \"cycles\"");
  if (!cycles->is_number_integer()) Refuse(where + "\"cycles\" is not an integer");
  // Each kind is compared in its own type. 3000000000 is refused rather than wrapped into a
  // negative int32, while -5 fits and is kept: ReadTest then treats the test as one without
  // samples.
  const bool fits = cycles->is_number_unsigned()
                        ? cycles->get<uint64_t>() <= static_cast<uint64_t>(std::numeric_limits<int32_t>::max())
                        : cycles->get<int64_t>() >= std::numeric_limits<int32_t>::min() &&
                              cycles->get<int64_t>() <= std::numeric_limits<int32_t>::max();
  if (!fits) Refuse(where + "\"cycles\" " + cycles->dump() + " is outside the 32-bit range");
  return static_cast<int32_t>(cycles->get<int64_t>());
}

// A positive, finite time. The parser already refuses numbers beyond double's
// range; this also keeps out zero and negatives, which no clock reading gives.
double Time(const json& value, const std::string& what) {
  if (!value.is_number()) Refuse(what + " is not a number");
  const double v = value.get<double>();
  // Written as !(v > 0) so that a NaN would fail this test too.
  if (!std::isfinite(v) || !(v > 0)) Refuse(what + " " + value.dump() + " is not a positive time");
  return v;
}

// Checks the fields one by one and refuses at the first that is wrong. Messages name the test by
// its index until the id is known, then by the id.
BaselineTest ReadTest(const json& test, size_t index) {
  std::string where = "tests[" + std::to_string(index) + "]: ";
  if (!test.is_object()) Refuse(where + "not an object");
  BaselineTest result;
  if (!Member(test, report_key::kId)) Refuse(where + "no \"id\"");
  // The optional can be dereferenced because the line before has made sure that the member exists.
  // The same goes for the name below.
  result.id = *StringMember(&test, report_key::kId, where);
  if (result.id.empty()) Refuse(where + "empty \"id\"");
  where = "test " + Quoted(result.id) + ": ";
  if (!Member(test, report_key::kName)) Refuse(where + "no \"name\"");
  result.name = *StringMember(&test, report_key::kName, where);
  result.cycles = Cycles(test, where);

  // Three things make a test's samples useless: a negative count, "valid" false, or an "error"
  // that is not null. An absent "valid" or "error" counts against nothing.
  bool usable = result.cycles >= 0;
  if (const json* valid = Member(test, report_key::kValid)) {
    if (!valid->is_boolean()) Refuse(where + "\"valid\" is not true or false");
    usable = usable && valid->get<bool>();
  }
  if (const json* error = Member(test, report_key::kError)) {
    if (!error->is_null() && !error->is_string()) Refuse(where + "\"error\" is neither null nor a message");
    usable = usable && error->is_null();
  }

  // "samples" must be there but may be null, which leaves the list empty.
  const json* samples = Member(test, report_key::kSamples);
  if (!samples) Refuse(where + "no \"samples\"");
  std::vector<double> us;
  if (!samples->is_null()) {
    if (!samples->is_object()) Refuse(where + "\"samples\" is not an object");
    const json* list = Member(*samples, report_key::kUs);
    if (!list) Refuse(where + "no \"samples\".\"us\"");
    if (!list->is_array()) Refuse(where + "\"samples\".\"us\" is not a list");
    SampleList(*list, where + "\"samples\".\"us\"");
    for (size_t i = 0; i < list->size(); ++i)
      us.push_back(Time((*list)[i], where + "sample " + std::to_string(i)));
  }

  // The median is checked but not kept, since later figures come from the samples themselves.
  if (const json* per_cycle = Member(test, report_key::kUsPerCycle); per_cycle && !per_cycle->is_null()) {
    if (!per_cycle->is_object()) Refuse(where + "\"us_per_cycle\" is neither null nor an object");
    const json* median = Member(*per_cycle, report_key::kMedian);
    if (!median) Refuse(where + "\"us_per_cycle\" has no \"median\"");
    Time(*median, where + "median");
  }

  // The painted figure: null (no compositor) or an object whose samples
  // are times, or null for a run not painted within the bound.
  std::vector<double> painted;
  if (const json* p = Member(test, report_key::kPainted); p && !p->is_null()) {
    if (!p->is_object()) Refuse(where + "\"painted\" is neither null nor an object");
    const json* list = Member(*p, report_key::kSamplesUs);
    if (!list || !list->is_array()) Refuse(where + "\"painted\" has no \"samples_us\" list");
    SampleList(*list, where + "\"painted\".\"samples_us\"");
    // Null entries are skipped but still counted in `i`, so a message gives the sample's place in
    // the file's list.
    for (size_t i = 0; i < list->size(); ++i)
      if (!(*list)[i].is_null()) painted.push_back(Time((*list)[i], where + "painted sample " + std::to_string(i)));
  }

  // Samples are divided only here, after all checks, so a malformed list is refused even in a test
  // whose samples are then dropped. With 99 cycles, a run of 250 µs gives 250 / 100 = 2.5 µs per
  // cycle.
  if (usable) {
    const double cycles_run = static_cast<double>(result.cycles) + 1;  // INT32_MAX + 1 must not wrap
    for (double v : us) result.us_per_cycle.push_back(v / cycles_run);
    for (double v : painted) result.painted_us_per_cycle.push_back(v / cycles_run);
  }
  return result;
}

}  // namespace

// Tests that ReadTest found unusable do not count, as their lists are left empty.
bool Baseline::HasPainted() const {
  return std::any_of(tests.begin(), tests.end(), [](const BaselineTest& t) { return !t.painted_us_per_cycle.empty(); });
}

// Can be called without ParseBaseline, hence its own check of the document's type. Each key is set
// in every result, to "unknown" at the least.
std::map<std::string, std::string> EnvironmentOf(const json& document) {
  if (!document.is_object()) Refuse("the report is not a JSON object");
  const json* machine = ObjectMember(document, report_key::kMachine, "");
  const json* placement = ObjectMember(document, report_key::kPlacement, "");
  const std::string in_machine = "machine: ";
  std::map<std::string, std::string> env;

  env["host"] = Known(StringMember(machine, report_key::kHost, in_machine));
  env["cpu"] = Known(StringMember(machine, report_key::kCpu, in_machine));
  env["cpus"] = Known(IntegerMember(machine, report_key::kCpus, in_machine));

  const auto vendor = StringMember(machine, report_key::kVendor, in_machine);
  const auto release = IntegerMember(machine, report_key::kRelease, in_machine);
  // Both parts joined when both are known, otherwise the one there is, otherwise "unknown".
  env["x_server"] = vendor && release ? *vendor + " " + *release : vendor ? *vendor : Known(release);

  const json* screen = machine ? ObjectMember(*machine, report_key::kScreen, in_machine) : nullptr;
  const auto width = IntegerMember(screen, report_key::kWidth, "machine.screen: ");
  const auto height = IntegerMember(screen, report_key::kHeight, "machine.screen: ");
  const auto depth = IntegerMember(screen, report_key::kDepth, "machine.screen: ");
  // A partial size would mislead, so one missing number makes the whole value "unknown". 1920,
  // 1080 and 24 give "1920x1080x24".
  env["screen"] = width && height && depth ? *width + "x" + *height + "x" + *depth : "unknown";

  env["window_manager"] = Known(StringMember(machine, report_key::kWindowManager, in_machine, true));
  env["compositor"] = Known(StringMember(machine, report_key::kCompositor, in_machine, true));
  env["rendering"] = Known(StringMember(machine, report_key::kRendering, in_machine));

  const json* font = machine ? ObjectMember(*machine, report_key::kFont, in_machine) : nullptr;
  const auto family = StringMember(font, report_key::kFamily, "machine.font: ");
  std::optional<std::string> size;
  // A whole number is accepted as well as a fraction: 10 gives "10 px".
  if (const json* pixels = font ? Member(*font, report_key::kPixelSize) : nullptr) {
    if (!pixels->is_number()) Refuse("machine.font: \"pixel_size\" is not a number");
    size = Shortest(pixels->get<double>()) + " px";
  }
  env["font"] = family && size ? *family + " " + *size : family ? *family : Known(size);

  env["placement"] = Known(StringMember(placement, report_key::kMode, "placement: "));
  return env;
}

// Goes from the cheapest check to the dearest. The refusals thrown inside the try blocks are
// BaselineErrors, not json::exceptions, so neither catch takes them and they reach the caller with
// their wording unchanged.
Baseline ParseBaseline(std::string_view text) {
  if (text.empty()) Refuse("empty file");
  if (NestedTooDeeply(text)) Refuse("not a report: nested deeper than " + std::to_string(kMaxDepth) + " levels");
  try {
    json document;
    try {
      document = json::parse(text);
    } catch (const json::exception& error) {  // parse_error, and out_of_range for 1e400
      Refuse("not JSON: " + WithoutTag(error.what()));
    }
    if (!document.is_object()) Refuse("not a report: the document is not a JSON object");

    Baseline baseline;
    const json* version = Member(document, report_key::kSchemaVersion);
    if (!version) Refuse("not a report of this tool, or one older than schema_version 1: no \"schema_version\"");
    if (!version->is_number_integer()) Refuse("\"schema_version\" is not an integer");
    // Tested before the tests are read, so a report of another version is refused for its version
    // and not for some field that differs. It also makes the conversion to int below exact.
    if (!IsIntegerIn(*version, kOldestReadableSchemaVersion, kSchemaVersion))
      Refuse("schema_version " + version->dump() + " is not one this version reads (" +
             std::to_string(kOldestReadableSchemaVersion) + " to " + std::to_string(kSchemaVersion) + ")");
    baseline.schema_version = version->get<int>();

    const json* tests = Member(document, report_key::kTests);
    if (!tests || !tests->is_array()) Refuse("no \"tests\" list");
    std::set<std::string> ids;
    for (size_t i = 0; i < tests->size(); ++i) {
      BaselineTest test = ReadTest((*tests)[i], i);
      // An id has to name one test, or a comparison by id would be ambiguous. The set exists for
      // this check alone; the vector keeps the report's order.
      if (!ids.insert(test.id).second) Refuse("test id " + Quoted(test.id) + " appears twice");
      baseline.tests.push_back(std::move(test));
    }
    baseline.environment = EnvironmentOf(document);
    return baseline;
  } catch (const json::exception& error) {
    // Every access above checks the type first; this is the net should one not.
    Refuse("malformed report: " + WithoutTag(error.what()));
  }
}

// Tells the kinds of failure apart and leaves the content unread as JSON. The same loop serves
// regular files, whose size is known beforehand, and devices and pipes, whose size is not.
std::string ReadLimitedFile(const std::string& path) {
  const std::string where = OneLine(path) + ": ";
  // open/fstat/read rather than a stream: each failure has its own errno,
  // read right after the call that set it.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) {
    // Saved at once, because building the message may allocate and so change errno.
    const int error = errno;
    Refuse(where + "cannot open: " + std::strerror(error));
  }
  // Closes the descriptor on every way out, the throwing Refuse calls included.
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};

  const std::string too_large = where + "larger than " + std::to_string(kMaxBaselineBytes >> 20) + " MiB";
  struct stat status {};
  if (::fstat(fd, &status) != 0) {
    const int error = errno;
    Refuse(where + "cannot read: " + std::strerror(error));
  }
  if (S_ISDIR(status.st_mode)) Refuse(where + "is a directory");
  // Saves reading a large regular file. The loop keeps its own limit all the same, as the file may
  // grow after this check.
  if (S_ISREG(status.st_mode) && static_cast<uint64_t>(status.st_size) > kMaxBaselineBytes) Refuse(too_large);

  // Devices and pipes have no size: read one byte past the limit to tell.
  std::string text;
  char buffer[65536];
  while (text.size() <= kMaxBaselineBytes) {
    // At least 1 while the loop runs, so a read of 0 bytes can only mean the end. A text of
    // exactly 16 MiB asks for one byte more: if it comes, the loop ends and the file is refused as
    // too large.
    const size_t want = std::min(sizeof buffer, kMaxBaselineBytes + 1 - text.size());
    const ssize_t got = ::read(fd, buffer, want);
    if (got < 0) {
      const int error = errno;
      // A signal interrupted the read before any data came, so it is simply repeated.
      if (error == EINTR) continue;
      Refuse(where + "cannot read: " + std::strerror(error));
    }
    if (got == 0) break;
    text.append(buffer, static_cast<size_t>(got));
  }
  if (text.size() > kMaxBaselineBytes) Refuse(too_large);
  if (text.empty()) Refuse(where + "empty file");
  return text;
}


Baseline ReadBaselineFile(const std::string& path) {
  // Outside the try block, because these reasons already start with the path and would otherwise
  // carry it twice.
  const std::string text = ReadLimitedFile(path);
  try {
    return ParseBaseline(text);
  } catch (const BaselineError& error) {
    Refuse(OneLine(path) + ": " + error.what());
  }
}

// Builds the list of keys first, then looks each up in both maps. Equal environments give an empty
// list.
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
  // A set, so that a key found in both maps is listed once and the keys come sorted by name.
  std::set<std::string> others;
  for (const auto* env : {&old_env, &new_env})
    for (const auto& entry : *env)
      if (std::none_of(std::begin(kLabels), std::end(kLabels), [&](const auto& l) { return entry.first == l.first; }))
        others.insert(entry.first);
  for (const std::string& key : others) keys.emplace_back(key, OneLine(key, 60));

  // A key missing on one side and "unknown" on the other count as equal and give no line.
  auto value = [](const std::map<std::string, std::string>& env, const std::string& key) {
    const auto it = env.find(key);
    return it == env.end() ? std::string("unknown") : it->second;
  };
  std::vector<std::string> lines;
  for (const auto& [key, label] : keys) {
    const std::string before = value(old_env, key), after = value(new_env, key);
    // Values are compared whole and shortened just for display.
    if (before != after) lines.push_back(label + ": " + OneLine(before) + " -> " + OneLine(after));
  }
  return lines;
}

}  // namespace batch::baseline
