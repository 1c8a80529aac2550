/*
 * Turns message structs into single JSON lines and back, checking what it reads field by field.
 * Write calls Encode, which picks the Body overload for the variant's alternative and puts the
 * type in front. Read gathers one bounded line for Decode, which parses it, checks depth and type,
 * and hands the object to ReadBody and the reader for that type; the readers fetch fields through
 * Fields. Refusals leave through Refuse as ProtocolError. Nothing is remembered between calls, so
 * the order of messages is for the callers to keep, with Expect and AgreeVersion to help.
 */
#include "protocol.h"

#include <algorithm>
#include <cmath>
#include <istream>
#include <limits>
#include <nlohmann/json.hpp>
#include <ostream>
#include <set>

#include "baseline.h"

namespace batch::protocol {
namespace {

using nlohmann::json;
using Json = nlohmann::ordered_json;

// The fields' names, for the writer and the reader alike.
namespace key {
constexpr char kType[] = "type";
constexpr char kProtocol[] = "protocol", kOldestProtocol[] = "oldest_protocol", kTool[] = "tool",
               kBackend[] = "backend", kDisplay[] = "display", kTests[] = "tests", kCompositing[] = "compositing";
constexpr char kId[] = "id", kCycles[] = "cycles", kWarmup[] = "warmup";
constexpr char kTest[] = "test", kRound[] = "round";
constexpr char kMs[] = "ms", kUs[] = "us", kPaintedMethod[] = "painted_method", kPaintedUs[] = "painted_us",
               kShown[] = "shown", kDisturbance[] = "disturbance", kRaised[] = "raised";
constexpr char kMessage[] = "message";
constexpr char kRun[] = "run";
}  // namespace key

// Our messages nest three levels (setup: its tests, each an object); a few
// more leave a later revision room.
constexpr int kMaxDepth = 8;

// Reasons often quote the peer's own text, so they go through OneLine here, in one place, before
// they become what().
[[noreturn]] void Refuse(const std::string& reason) { throw ProtocolError(baseline::OneLine(reason, 400)); }

std::string Shown(const json& value) { return baseline::OneLine(value.dump(), 40); }

// ---- writing

std::string Cut(const std::string& text) {
  // The dots count towards the bound: 1025 bytes become the first 1021 and "...". The cut is by
  // bytes and may split a UTF-8 character; the dump in Encode then writes the broken piece as
  // U+FFFD.
  return text.size() <= kMaxTextBytes ? text : text.substr(0, kMaxTextBytes - 3) + "...";
}

// Indices into kTests mean something only within one build, so the pipe carries ids; TestIn and
// ReadHello turn them back.
std::string_view IdOf(size_t test) { return kTests.at(test).id; }

// One Body overload for each alternative of Message, without the type, which Encode adds. A new
// alternative without its overload fails to compile at the std::visit there.
Json Body(const Hello& hello) {
  Json ids = Json::array();
  for (size_t t : hello.tests) ids.push_back(IdOf(t));
  Json body{{key::kProtocol, hello.protocol.newest}, {key::kOldestProtocol, hello.protocol.oldest},
              {key::kTool, Cut(hello.tool)},           {key::kBackend, Cut(hello.backend)},
              {key::kDisplay, Cut(hello.display)},     {key::kTests, ids},
              {key::kCompositing, hello.compositing}};
  // Ours, and bounded so that the line stays far below kMaxLineBytes; a
  // header that is not an object or too long is left out, not cut.
  if (!hello.run.empty() && hello.run.size() <= kMaxLineBytes / 2) {
    // With exceptions switched off, text that does not parse gives a discarded value; is_object()
    // is false for it, so the field is simply left out.
    Json run = Json::parse(hello.run, nullptr, false);
    if (run.is_object()) body[key::kRun] = std::move(run);
  }
  return body;
}
Json Body(const Setup& setup) {
  Json tests = Json::array();
  for (const SetupTest& t : setup.tests) tests.push_back(Json{{key::kId, IdOf(t.test)}, {key::kCycles, t.cycles}});
  return Json{{key::kProtocol, setup.protocol}, {key::kTests, tests}, {key::kWarmup, setup.warmup}};
}
Json Body(const Ready&) { return Json::object(); }
Json Body(const Run& run) {
  return Json{{key::kTest, IdOf(run.test)}, {key::kCycles, run.cycles}, {key::kRound, run.round}};
}
Json Body(const Reading& reading) {
  Json body{{key::kTest, IdOf(reading.test)}, {key::kRound, reading.round}};
  // A raised reading ends here, with test, round and the message but no figures; ReadReading stops
  // at the same point and asks for none.
  if (reading.raised) {
    body[key::kRaised] = Cut(*reading.raised);
    return body;
  }
  const RunReading& run = reading.run;
  body[key::kMs] = run.ms;
  body[key::kUs] = run.us;
  body[key::kPaintedMethod] = PaintMethodName(run.painted_method);
  // Written as null rather than omitted when there is no painted time; the reader takes both to
  // mean none.
  body[key::kPaintedUs] = run.painted_us ? Json(*run.painted_us) : Json(nullptr);
  // Derived from the reason, so the two cannot contradict each other on the wire: the reader
  // insists on a reason exactly when this is false.
  body[key::kShown] = reading.disturbance.empty();
  if (!reading.disturbance.empty()) body[key::kDisturbance] = Cut(reading.disturbance);
  return body;
}
Json Body(const End&) { return Json::object(); }
Json Body(const Error& error) { return Json{{key::kMessage, Cut(error.message)}}; }

// ---- reading: each field checked for presence, type and range, refused
// with the message and field named.

class Fields {
 public:
  // Keeps a reference, so a Fields must not outlive the document it reads. `where` is the path
  // that reasons start with: for an element of a list it is "setup.tests[2]", which makes its
  // field "setup.tests[2].cycles".
  Fields(const json& object, std::string where) : object_(object), where_(std::move(where)) {}

  // A field that is present but null is found, not nullptr. Callers for which null means absent
  // check that themselves, as ReadReading does.
  const json* Find(const char* name) const {
    const auto it = object_.find(name);
    return it == object_.end() ? nullptr : &*it;
  }
  std::string What(const char* name) const { return where_ + "." + name; }
  const json& Required(const char* name) const {
    const json* value = Find(name);
    if (!value) Refuse(What(name) + " is missing");
    return *value;
  }

  int64_t Integer(const char* name, int64_t low, int64_t high) const {
    return IntegerIn(Required(name), What(name), low, high);
  }
  // The static forms take a value already at hand: a list element or an optional field. Both
  // bounds are allowed values. The check has to come before get, which would quietly turn 2.5 into
  // 2.
  static int64_t IntegerIn(const json& value, const std::string& what, int64_t low, int64_t high) {
    if (!baseline::IsIntegerIn(value, low, high))
      Refuse(what + " " + Shown(value) + " is not an integer from " + std::to_string(low) + " to " +
             std::to_string(high));
    return value.get<int64_t>();
  }
  // A time: finite, at least 0.
  double NonNegative(const char* name) const { return NonNegativeIn(Required(name), What(name)); }
  static double NonNegativeIn(const json& value, const std::string& what) {
    // is_number() comes first because get<double>() throws on any other type, and that exception
    // would not name the field.
    if (!value.is_number() || !std::isfinite(value.get<double>()) || !(value.get<double>() >= 0))
      Refuse(what + " " + Shown(value) + " is not a number of at least 0");
    return value.get<double>();
  }
  std::string String(const char* name) const { return StringIn(Required(name), What(name)); }
  static std::string StringIn(const json& value, const std::string& what) {
    if (!value.is_string()) Refuse(what + " " + Shown(value) + " is not a string");
    return value.get<std::string>();
  }
  bool Bool(const char* name) const {
    const json& value = Required(name);
    if (!value.is_boolean()) Refuse(What(name) + " " + Shown(value) + " is not true or false");
    return value.get<bool>();
  }
  const json& List(const char* name) const {
    const json& value = Required(name);
    if (!value.is_array()) Refuse(What(name) + " " + Shown(value) + " is not a list");
    return value;
  }
  size_t Test(const char* name) const { return TestIn(Required(name), What(name)); }
  // An unknown id is refused here, since a setup, run or reading is about that very test;
  // ReadHello looks ids up itself because it skips unknown ones.
  static size_t TestIn(const json& value, const std::string& what) {
    const std::optional<size_t> test = timed::FindById(StringIn(value, what));
    if (!test) Refuse(what + " " + Shown(value) + " is not a test this version has");
    return *test;
  }
  // The upper bounds here and in Round() keep the narrowing casts lossless.
  int32_t Cycles() const { return static_cast<int32_t>(Integer(key::kCycles, 1, INT32_MAX)); }
  int Round() const { return static_cast<int>(Integer(key::kRound, 1, kMaxRound)); }

 private:
  const json& object_;
  std::string where_;
};

Hello ReadHello(const Fields& f) {
  Hello hello;
  // The versions first: a hello keeps the first version's fields, so an
  // earlier session can read this far and say what it cannot speak.
  hello.protocol.newest = static_cast<int>(f.Integer(key::kProtocol, 1, INT32_MAX));
  // Bounded by the newest version just read, so a range such as newest 2, oldest 3 is refused and
  // AgreeVersion gets ordered ranges from a hello.
  hello.protocol.oldest = static_cast<int>(f.Integer(key::kOldestProtocol, 1, hello.protocol.newest));
  hello.tool = f.String(key::kTool);
  hello.backend = f.String(key::kBackend);
  hello.display = f.String(key::kDisplay);
  const json& ids = f.List(key::kTests);
  std::set<std::string> seen;
  for (size_t i = 0; i < ids.size(); ++i) {
    const std::string what = f.What(key::kTests) + "[" + std::to_string(i) + "]";
    const std::string id = Fields::StringIn(ids[i], what);
    // Compared as text, before the lookup, so that an id this build does not know is also refused
    // when listed twice.
    if (!seen.insert(id).second) Refuse(what + " " + Shown(ids[i]) + " is listed twice");
    if (const std::optional<size_t> test = timed::FindById(id)) hello.tests.push_back(*test);
  }
  hello.compositing = f.Bool(key::kCompositing);
  if (const json* run = f.Find(key::kRun)) {
    if (!run->is_object()) Refuse(f.What(key::kRun) + " " + Shown(*run) + " is not an object");
    // Dumped again from the parsed object, whose keys are kept sorted: the values are the
    // sender's, the order of the keys may not be.
    hello.run = run->dump();
  }
  return hello;
}

Setup ReadSetup(const Fields& f) {
  Setup setup;
  setup.protocol = static_cast<int>(f.Integer(key::kProtocol, 1, INT32_MAX));
  const json& tests = f.List(key::kTests);
  // A setup must ask for something, whereas a hello's list may be empty, or become so once unknown
  // ids are dropped.
  if (tests.empty()) Refuse(f.What(key::kTests) + " is empty");
  std::set<size_t> seen;
  for (size_t i = 0; i < tests.size(); ++i) {
    const std::string what = f.What(key::kTests) + "[" + std::to_string(i) + "]";
    if (!tests[i].is_object()) Refuse(what + " " + Shown(tests[i]) + " is not an object");
    const Fields test(tests[i], what);
    const SetupTest read{test.Test(key::kId), test.Cycles()};
    // The index identifies the test here, as unknown ids have already been refused. The lookup by
    // key in the reason needs the field to exist, which test.Test() has ensured.
    if (!seen.insert(read.test).second)
      Refuse(test.What(key::kId) + " " + Shown(tests[i][key::kId]) + " is given twice");
    setup.tests.push_back(read);
  }
  setup.warmup = static_cast<int>(f.Integer(key::kWarmup, 0, kMaxWarmup));
  return setup;
}

// Braces evaluate left to right, so when several fields are bad the reason names test before
// cycles before round.
Run ReadRun(const Fields& f) { return Run{f.Test(key::kTest), f.Cycles(), f.Round()}; }

Reading ReadReading(const Fields& f) {
  Reading reading;
  reading.test = f.Test(key::kTest);
  reading.round = f.Round();
  // A null counts as absent. With a message present, reading.run keeps its defaults and any
  // figures in the line are ignored.
  if (const json* raised = f.Find(key::kRaised); raised && !raised->is_null()) {
    reading.raised = Fields::StringIn(*raised, f.What(key::kRaised));
    return reading;
  }
  reading.run.ms = f.Integer(key::kMs, 0, std::numeric_limits<int64_t>::max());
  reading.run.us = f.NonNegative(key::kUs);
  const std::string method = f.String(key::kPaintedMethod);
  const std::optional<PaintMethod> parsed = ParsePaintMethod(method);
  if (!parsed) Refuse(f.What(key::kPaintedMethod) + " " + Shown(json(method)) + " is not none, frame-sync or observer");
  reading.run.painted_method = *parsed;
  if (const json* painted = f.Find(key::kPaintedUs); painted && !painted->is_null())
    reading.run.painted_us = Fields::NonNegativeIn(*painted, f.What(key::kPaintedUs));
  // When the window was shown, a disturbance in the line is ignored and stays empty, which is how
  // Body and other users of Reading recognise an undisturbed run.
  if (!f.Bool(key::kShown)) {
    reading.disturbance = f.String(key::kDisturbance);
    if (reading.disturbance.empty()) Refuse(f.What(key::kDisturbance) + " is empty: a window not shown needs a reason");
  }
  return reading;
}

Error ReadError(const Fields& f) { return Error{f.String(key::kMessage)}; }

// The types, in the order of Message's alternatives.
constexpr std::string_view kTypeNames[] = {"hello", "setup", "ready", "run", "reading", "end", "error"};
// Checks the number of names only, not their order. A new message needs its name at the same
// position as in Message, and a branch in ReadBody.
static_assert(std::size(kTypeNames) == std::variant_size_v<Message>);

// Ready and End carry no fields, so `f` goes unused for them and extra fields pass. Refuse does
// not return, hence no return at the end.
Message ReadBody(std::string_view type, const Fields& f) {
  if (type == "hello") return ReadHello(f);
  if (type == "setup") return ReadSetup(f);
  if (type == "ready") return Ready{};
  if (type == "run") return ReadRun(f);
  if (type == "reading") return ReadReading(f);
  if (type == "end") return End{};
  if (type == "error") return ReadError(f);
  Refuse("type " + Shown(json(type)) + " is not a message this version knows");
}

}  // namespace

// RunReading is compared member by member, so a member added to it must be added here too, or
// readings that differ in it count as equal.
bool Reading::operator==(const Reading& other) const {
  return test == other.test && round == other.round && run.ms == other.run.ms && run.us == other.run.us &&
         run.painted_method == other.run.painted_method && run.painted_us == other.run.painted_us &&
         disturbance == other.disturbance && raised == other.raised;
}

std::string_view TypeName(const Message& message) { return kTypeNames[message.index()]; }

std::string Encode(const Message& message) {
  // ordered_json keeps insertion order, so "type" leads each line; a Ready, whose body is empty,
  // becomes {"type":"ready"}.
  Json line{{key::kType, TypeName(message)}};
  Json body = std::visit([](const auto& m) { return Body(m); }, message);
  for (auto& [name, value] : body.items()) line[name] = std::move(value);
  // Texts come from the system and the tests: bytes that are not UTF-8 are
  // sent as U+FFFD rather than refused.
  return line.dump(-1, ' ', false, Json::error_handler_t::replace);
}

Message Decode(std::string_view line) {
  if (line.empty()) Refuse("an empty line, not a message");
  try {
    json document;
    bool too_deep = false;
    try {
      // The outermost object starts at depth 0 and the fields of a setup's test lie at depth 3;
      // depth 9 is the first refused. From then on the callback discards everything, so deep input
      // is not built up in memory.
      document = json::parse(line, [&too_deep](int depth, json::parse_event_t, json&) {
        if (depth > kMaxDepth) too_deep = true;
        return !too_deep;
      });
    } catch (const json::exception& error) {  // parse_error, and out_of_range for 1e400
      // ProtocolError is no json::exception, so this refusal, and those from ReadBody, pass the
      // outer catch with their own reason intact.
      Refuse(std::string("not JSON: ") + error.what());
    }
    // Must precede the object check: the discarded document is no object any more, and the reason
    // would blame the wrong thing.
    if (too_deep) Refuse("a message nested deeper than " + std::to_string(kMaxDepth) + " levels");
    if (!document.is_object()) Refuse("not a message: " + Shown(document) + " is not a JSON object");
    const auto type = document.find(key::kType);
    if (type == document.end()) Refuse("a message without a \"type\"");
    if (!type->is_string()) Refuse("type " + Shown(*type) + " is not a string");
    const std::string name = type->get<std::string>();
    // The type's name doubles as the start of the path in reasons, as in "run.cycles".
    return ReadBody(name, Fields(document, name));
  } catch (const json::exception& error) {
    // Every access above checks the type first; this is the net should one not.
    Refuse(std::string("malformed message: ") + error.what());
  }
}

void Write(std::ostream& out, const Message& message) { out << Encode(message) << '\n' << std::flush; }

std::optional<Message> Read(std::istream& in) {
  std::string line;
  char c = 0;
  while (in.get(c)) {
    if (c == '\n') return Decode(line);
    // Tested before the byte is stored, so a line of exactly kMaxLineBytes passes if '\n' comes
    // next. Reading byte by byte is what makes this possible: std::getline would store the whole
    // line first.
    if (line.size() == kMaxLineBytes)
      Refuse("a line longer than " + std::to_string(kMaxLineBytes) + " bytes, more than any message takes");
    line.push_back(c);
  }
  // Even a complete JSON object is refused without its '\n', as nothing else marks a line as
  // finished. A stream that ends between lines is an orderly end.
  if (!line.empty()) Refuse("the stream ended inside a line: the other side stopped mid-message");
  return std::nullopt;
}

int AgreeVersion(VersionRange server, VersionRange session) {
  const int version = std::min(server.newest, session.newest);
  // Server 1 to 3 and session 2 to 5: the lower newest is 3, the higher oldest is 2, so they agree
  // on 3. Server 1 and session 2 to 3: 1 is below 2, so there is none.
  if (version >= std::max(server.oldest, session.oldest)) return version;
  const auto text = [](VersionRange r) {
    return r.oldest == r.newest ? std::to_string(r.newest)
                                : std::to_string(r.oldest) + " to " + std::to_string(r.newest);
  };
  Refuse("no protocol version in common: the server speaks " + text(server) + ", the session " + text(session));
}

void Unexpected(const Message& message, std::string_view expected) {
  // Looked at first, so that the peer's own explanation is reported rather than a mere mismatch of
  // types.
  if (const Error* error = std::get_if<Error>(&message)) Refuse("the other side: " + error->message);
  Refuse("expected a \"" + std::string(expected) + "\" message, got \"" + std::string(TypeName(message)) + "\"");
}

}  // namespace batch::protocol
