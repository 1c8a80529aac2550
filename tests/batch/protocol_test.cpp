// The session's messages: what is written reads back the same, every fault
// of a line read is refused in one line naming its field, the versions two
// builds agree on, and the bound on a line.
#include "protocol.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <sstream>
#include <streambuf>
#include <string>
#include <vector>

namespace batch::protocol {
namespace {

// These are positions in kTests. The messages built here hold a test as its position while the
// JSON lines name it by id, so moving an entry in that table means changing these three as well.
constexpr size_t kLabel = 0;    // counter.label.inttostr
constexpr size_t kStep1 = 13;   // bar.step1
constexpr size_t kHeight = 14;  // bar.step_height

// Gives SCOPED_TRACE the encoded line, so a failure shows the message as it would travel.
std::string Describe(const Message& message) { return Encode(message); }

// Two loops call this separately and compare by position, so it has to return the same messages in
// the same order each time.
std::vector<Message> EveryKind() {
  // A Reading holds the test, the round, the figures (ms, us, painted method, painted us), the
  // disturbance and the text of what was raised. An empty disturbance is written as shown being
  // true.
  Reading drawn{kStep1, 3, RunReading{12, 12345.5, PaintMethod::NoCompositor, std::nullopt}, "", std::nullopt};
  Reading painted{kLabel, kMaxRound, RunReading{0, 0.25, PaintMethod::Observer, 13000.125}, "", std::nullopt};
  // A paint method without a painted time has to stay apart from the next reading, whose painted
  // time is 0.0: zero is a figure and must not read back as a missing one.
  Reading unpainted{kLabel, 1, RunReading{7, 7001, PaintMethod::FrameSync, std::nullopt}, "", std::nullopt};
  // INT64_MAX has no exact double, so a count passed through floating point would come back
  // changed. The quotes and the newline in the text must be escaped for the message to stay on one
  // line.
  Reading covered{kHeight, 2, RunReading{INT64_MAX, 1e300, PaintMethod::FrameSync, 0.0}, "covered by \"xterm\"\n",
                  std::nullopt};
  // The two bytes after "caf" are one valid UTF-8 character and must come back unchanged. A
  // reading that raised carries default figures, since none are read for it.
  Reading raised{kStep1, 4, RunReading{}, "", "Access violation: caf\xc3\xa9"};
  // Hello's last field holds a JSON object as text, and an empty one means that the line has no
  // "run" field. The Setup and Run rows put cycles, rounds and warm-up at the ends of their
  // ranges.
  return {
      Hello{kSpoken, "1.4.0-12-gabc", "x11", ":1", {kLabel, kStep1, kHeight}, true, R"({"machine":{"host":"h"},"schema_version":2})"},
      Hello{{1, 3}, "", "", "", {}, false, ""},
      protocol::Setup{1, {{kStep1, 8000}, {kLabel, 1}, {kHeight, INT32_MAX}}, kMaxWarmup},
      protocol::Setup{2, {{kLabel, 5000}}, 0},
      Ready{},
      protocol::Run{kStep1, 8000, 1},
      protocol::Run{kHeight, INT32_MAX, kMaxRound},
      drawn,
      painted,
      unpainted,
      covered,
      raised,
      End{},
      Error{"run.cycles 0 is not an integer from 1 to 2147483647"},
  };
}

// Each message is checked alone through Encode and Decode, and also written to one shared stream.
// Reading that stream back afterwards shows that Read takes exactly one line at a time and leaves
// the next message whole.
TEST(Protocol, EveryMessageReadsBackAsWrittenOneLineEach) {
  std::stringstream pipe;
  for (const Message& message : EveryKind()) {
    SCOPED_TRACE(Describe(message));
    const std::string line = Encode(message);
    // The newline is what ends a message, so one left raw inside a text would split the message in
    // two for the reader.
    EXPECT_EQ(line.find('\n'), std::string::npos);
    EXPECT_EQ(Decode(line), message);
    Write(pipe, message);
  }
  for (const Message& message : EveryKind()) {
    SCOPED_TRACE(Describe(message));
    EXPECT_EQ(Read(pipe), std::optional(message));
  }
  // A stream that ends between two lines is a normal end and gives no message. One that ends
  // inside a line is refused, as a later test checks.
  EXPECT_EQ(Read(pipe), std::nullopt);
}

// Lines another build may send: what it adds is ignored, a number at the
// edge of its range is one.
TEST(Protocol, ReadsWhatALaterRevisionAddsAndTheEdgesOfEachRange) {
  // An unknown test in a hello is dropped, so {kStep1} is left of the two listed, while a setup or
  // a run naming one is refused. VersionRange holds the oldest version first: protocol 2 with
  // oldest_protocol 1 becomes {1, 2}. In the row that raised, "ms" is -1 and still no fault,
  // because the figures are not looked at once "raised" is present.
  const struct {
    const char* line;
    Message expected;
  } cases[] = {
      {R"({"type":"run","test":"bar.step1","cycles":2147483647,"round":1,"priority":{"of":[1,"x"]}})",
       protocol::Run{kStep1, INT32_MAX, 1}},
      {R"({"type":"hello","protocol":2,"oldest_protocol":1,"tool":"t","backend":"b","display":"d",)"
       R"("tests":["bar.step1","bar.step_sideways"],"compositing":false,"gpu":"none"})",
       Hello{{1, 2}, "t", "b", "d", {kStep1}, false, ""}},
      {R"({"type":"setup","protocol":1,"tests":[{"id":"bar.step1","cycles":1,"note":""}],"warmup":100})",
       protocol::Setup{1, {{kStep1, 1}}, 100}},
      {R"({"type":"reading","test":"bar.step1","round":2000,"ms":0,"us":0,"painted_method":"none","shown":true})",
       Reading{kStep1, 2000, RunReading{0, 0, PaintMethod::NoCompositor, std::nullopt}, "", std::nullopt}},
      {R"({"type":"reading","test":"bar.step1","round":1,"raised":"boom","ms":-1})",
       Reading{kStep1, 1, RunReading{}, "", "boom"}},
      {R"({"type":"end","protocol":9})", End{}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(Decode(c.line), c.expected);
  }
}

// One row per fault; the refusal names the field (or says what is wrong
// with the line as a whole) and is one line.
TEST(Protocol, RefusesEachFaultInOneLineNamingTheField) {
  // These fragments are joined into whole objects. This one has neither a leading comma nor a
  // closing brace, "reading" ends in a comma and "figures" does not. A row that joins them wrongly
  // would be refused as "not JSON" and never reach the fault it is meant for.
  const std::string hello_rest = R"("tool":"t","backend":"b","display":"d","compositing":false)";
  const std::string reading = R"({"type":"reading","test":"bar.step1","round":3,)";
  const std::string figures = R"("ms":12,"us":5.5,"painted_method":"none")";
  // "names" is only a part of the refusal, mostly the field's path and the value as JSON, which is
  // why strings appear in quotes. Among the cycles, 2147483648 is one above INT32_MAX and
  // 18446744073709551615 is 2^64 - 1, which would turn into -1 in a signed 64-bit integer. 1e400
  // is beyond a double, so the parser itself rejects it.
  const struct {
    std::string line;
    const char* names;
  } cases[] = {
      {"", "empty line"},
      {R"({"type":"run",)", "not JSON"},
      {R"({"type":"run","test":"bar.step1","cycles":1e400,"round":1})", "not JSON"},
      {"[1,2]", "[1,2] is not a JSON object"},
      {R"({"test":"bar.step1"})", "\"type\""},
      {R"({"type":7})", "type 7 is not a string"},
      {R"({"type":"halo"})", "type \"halo\""},
      {R"({"type":"run","test":"bar.step1","cycles":1,"round":1,"x":[[[[[[[[[[]]]]]]]]]]})", "nested deeper"},
      // hello
      {R"({"type":"hello","oldest_protocol":1,"tests":[],)" + hello_rest + "}", "hello.protocol is missing"},
      {R"({"type":"hello","protocol":0,"oldest_protocol":1,"tests":[],)" + hello_rest + "}", "hello.protocol 0"},
      {R"({"type":"hello","protocol":1,"oldest_protocol":2,"tests":[],)" + hello_rest + "}",
       "hello.oldest_protocol 2"},
      {R"({"type":"hello","protocol":1,"oldest_protocol":1,"tests":"bar.step1",)" + hello_rest + "}",
       "hello.tests \"bar.step1\" is not a list"},
      {R"({"type":"hello","protocol":1,"oldest_protocol":1,"tests":[1],)" + hello_rest + "}", "hello.tests[0] 1"},
      {R"({"type":"hello","protocol":1,"oldest_protocol":1,"tests":[],"run":"{}",)" + hello_rest + "}",
       "hello.run \"{}\" is not an object"},
      {R"({"type":"hello","protocol":1,"oldest_protocol":1,"tests":["bar.step1","bar.step1"],)" + hello_rest + "}",
       "hello.tests[1] \"bar.step1\" is listed twice"},
      {R"({"type":"hello","protocol":1,"oldest_protocol":1,"tests":[],"backend":"b","display":"d","compositing":true})",
       "hello.tool is missing"},
      {R"({"type":"hello","protocol":1,"oldest_protocol":1,"tests":[],"tool":"t","backend":"b","display":"d",)"
       R"("compositing":"yes"})",
       "hello.compositing \"yes\""},
      // setup
      {R"({"type":"setup","protocol":0,"tests":[{"id":"bar.step1","cycles":1}],"warmup":1})", "setup.protocol 0"},
      {R"({"type":"setup","protocol":1,"tests":[],"warmup":1})", "setup.tests is empty"},
      {R"({"type":"setup","protocol":1,"tests":["bar.step1"],"warmup":1})", "setup.tests[0] \"bar.step1\""},
      {R"({"type":"setup","protocol":1,"tests":[{"id":"bar.nope","cycles":1}],"warmup":1})",
       "setup.tests[0].id \"bar.nope\" is not a test"},
      {R"({"type":"setup","protocol":1,"tests":[{"id":"bar.step1","cycles":1},{"id":"bar.step1","cycles":2}],)"
       R"("warmup":1})",
       "setup.tests[1].id \"bar.step1\" is given twice"},
      {R"({"type":"setup","protocol":1,"tests":[{"id":"bar.step1","cycles":0}],"warmup":1})",
       "setup.tests[0].cycles 0"},
      {R"({"type":"setup","protocol":1,"tests":[{"id":"bar.step1","cycles":1}],"warmup":101})", "setup.warmup 101"},
      {R"({"type":"setup","protocol":1,"tests":[{"id":"bar.step1","cycles":1}],"warmup":-1})", "setup.warmup -1"},
      {R"({"type":"setup","protocol":1,"tests":[{"id":"bar.step1","cycles":1}]})", "setup.warmup is missing"},
      // run
      {R"({"type":"run","cycles":1,"round":1})", "run.test is missing"},
      {R"({"type":"run","test":"Button15","cycles":1,"round":1})", "run.test \"Button15\" is not a test"},
      {R"({"type":"run","test":["bar.step1"],"cycles":1,"round":1})", "run.test [\"bar.step1\"] is not a string"},
      {R"({"type":"run","test":"bar.step1","cycles":0,"round":1})", "run.cycles 0 is not an integer from 1"},
      {R"({"type":"run","test":"bar.step1","cycles":2147483648,"round":1})", "run.cycles 2147483648"},
      {R"({"type":"run","test":"bar.step1","cycles":-5,"round":1})", "run.cycles -5"},
      {R"({"type":"run","test":"bar.step1","cycles":18446744073709551615,"round":1})",
       "run.cycles 18446744073709551615"},
      {R"({"type":"run","test":"bar.step1","cycles":"8000","round":1})", "run.cycles \"8000\""},
      {R"({"type":"run","test":"bar.step1","cycles":8000.5,"round":1})", "run.cycles 8000.5"},
      {R"({"type":"run","test":"bar.step1","cycles":null,"round":1})", "run.cycles null"},
      {R"({"type":"run","test":"bar.step1","cycles":1,"round":0})", "run.round 0"},
      {R"({"type":"run","test":"bar.step1","cycles":1,"round":2001})", "run.round 2001"},
      // reading
      {reading + R"("ms":-1,"us":5.5,"painted_method":"none","shown":true})", "reading.ms -1"},
      {reading + R"("ms":1.5,"us":5.5,"painted_method":"none","shown":true})", "reading.ms 1.5"},
      {reading + R"("ms":12,"us":-0.5,"painted_method":"none","shown":true})", "reading.us -0.5"},
      {reading + R"("ms":12,"us":"5.5","painted_method":"none","shown":true})", "reading.us \"5.5\""},
      {reading + R"("ms":12,"painted_method":"none","shown":true})", "reading.us is missing"},
      {reading + R"("ms":12,"us":5.5,"painted_method":"vsync","shown":true})", "reading.painted_method \"vsync\""},
      {reading + figures + R"(,"painted_us":-1,"shown":true})", "reading.painted_us -1"},
      {reading + figures + R"(,"painted_us":"soon","shown":true})", "reading.painted_us \"soon\""},
      {reading + figures + "}", "reading.shown is missing"},
      {reading + figures + R"(,"shown":"no"})", "reading.shown \"no\""},
      {reading + figures + R"(,"shown":false})", "reading.disturbance is missing"},
      {reading + figures + R"(,"shown":false,"disturbance":""})", "reading.disturbance is empty"},
      {reading + figures + R"(,"shown":false,"disturbance":3})", "reading.disturbance 3"},
      {reading + R"("raised":5})", "reading.raised 5"},
      {R"({"type":"reading","test":"bar.step1","raised":"boom"})", "reading.round is missing"},
      // error
      {R"({"type":"error"})", "error.message is missing"},
      {R"({"type":"error","message":{"text":"x"}})", "error.message {\"text\":\"x\"}"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    try {
      Decode(c.line);
      // Reached only if Decode returned. ADD_FAILURE records the failure without leaving the loop,
      // so the remaining rows still run. An exception of another type is not caught here and fails
      // the whole test.
      ADD_FAILURE() << "read without a refusal";
    } catch (const ProtocolError& error) {
      const std::string what = error.what();
      EXPECT_NE(what.find(c.names), std::string::npos) << what;
      EXPECT_EQ(what.find('\n'), std::string::npos) << what;
    }
  }
}

// Whatever the texts hold, a written line stays within the bound and reads
// back, the texts cut.
TEST(Protocol, LongAndOddTextsAreCutSoTheLineStaysWithinTheBound) {
  // Escaping happens after a text is cut, or the cut has to allow for it: one byte here takes six
  // in the line, and a hello carries three such texts besides its test ids.
  const std::string controls(5 * kMaxTextBytes, '\x01');  // each escaped as six bytes
  // The byte 0xff never occurs in UTF-8, so these texts consist wholly of bytes that have to be
  // replaced before they can stand in JSON.
  const std::string not_utf8(5 * kMaxTextBytes, '\xff');
  // Listing every test makes the hello as long as its list can be without repeats, on top of the
  // three long texts.
  std::vector<size_t> every_test;
  for (size_t t = 0; t < kTests.size(); ++t) every_test.push_back(t);
  const Message cases[] = {
      Hello{kSpoken, controls, controls, controls, every_test, true, ""},
      Hello{kSpoken, not_utf8, not_utf8, not_utf8, every_test, true, ""},
      Reading{kStep1, 1, RunReading{1, 2, PaintMethod::Observer, 3}, controls, std::nullopt},
      Reading{kStep1, 1, RunReading{}, "", not_utf8},
      Error{controls},
  };
  for (const Message& message : cases) {
    const std::string line = Encode(message);
    // Only the start of the line is traced, as the whole may be up to kMaxLineBytes long.
    SCOPED_TRACE(line.substr(0, 200));
    EXPECT_LE(line.size(), kMaxLineBytes);
    std::istringstream in(line + "\n");
    const std::optional<Message> read = Read(in);
    // ASSERT leaves the test here, because the next lines dereference the optional.
    ASSERT_TRUE(read);
    // The texts come back cut and so differ from what was sent. Only the kind of message can be
    // compared, and for a hello also the list of tests, which must not be shortened.
    EXPECT_EQ(read->index(), message.index());
    if (const Hello* hello = std::get_if<Hello>(&*read)) {
      EXPECT_EQ(hello->tests, every_test);
      EXPECT_LE(hello->tool.size(), 3 * kMaxTextBytes);  // U+FFFD is three bytes
      // The dots show a reader that the text was cut.
      EXPECT_NE(hello->tool.find("..."), std::string::npos);
    }
  }
}

// A stream that hands out `limit` bytes of 'x' and no newline, counting
// what was taken: a peer gone wrong.
class Endless : public std::streambuf {
 public:
  // The whole chunk is filled once and handed out again on each refill, so the stream can be far
  // longer than the memory it takes.
  explicit Endless(size_t limit) : limit_(limit), chunk_(4096, 'x') {}
  // Counts bytes when a chunk is handed to the stream, not when the reader takes them. It can
  // therefore run ahead of the reader by up to one chunk.
  size_t given = 0;

 protected:
  // istream calls this when its get area is empty. It sets the area to the whole chunk and returns
  // the first character without consuming it, as streambuf requires.
  int_type underflow() override {
    // Checked before a chunk is given, so what is given is always a multiple of 4096 and may pass
    // a limit that is not.
    if (given >= limit_) return traits_type::eof();
    given += chunk_.size();
    setg(chunk_.data(), chunk_.data(), chunk_.data() + chunk_.size());
    return traits_type::to_int_type(chunk_[0]);
  }

 private:
  size_t limit_;
  // The get area points into this string, so it must not be resized while a stream reads from it.
  std::string chunk_;
};

TEST(Protocol, ALineOverTheBoundIsRefusedAfterReadingOneByteMore) {
  // A run padded with an ignored field to exactly the bound is read.
  const std::string head = R"({"type":"run","test":"bar.step1","cycles":1,"round":1,"pad":")";
  // The 2 stands for the closing quote and brace added after the padding, which brings the line to
  // exactly kMaxLineBytes. The newline is not counted in the bound.
  const std::string fits = head + std::string(kMaxLineBytes - head.size() - 2, 'p') + "\"}";
  ASSERT_EQ(fits.size(), kMaxLineBytes);
  {
    std::istringstream in(fits + "\n");
    EXPECT_EQ(Read(in), std::optional<Message>(protocol::Run{kStep1, 1, 1}));
  }
  // The first row puts one more "p" into the line that just fitted. The second holds a complete
  // JSON object but no newline, and it is still refused: without the newline the reader cannot
  // know that the line was whole. The 65536 in the refusal is kMaxLineBytes written out, so it
  // changes with that constant.
  const struct {
    const char* what;
    std::string stream;
    const char* refusal;
  } cases[] = {
      {"one byte over", head + "p" + fits.substr(head.size()) + "\n", "a line longer than 65536 bytes"},
      {"cut short by the peer's end", R"({"type":"end"})", "ended inside a line"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::istringstream in(c.stream);
    try {
      Read(in);
      ADD_FAILURE() << "read without a refusal";
    } catch (const ProtocolError& error) {
      EXPECT_NE(std::string(error.what()).find(c.refusal), std::string::npos) << error.what();
    }
  }

  // Sixteen times the bound, no newline: refused having taken little more
  // than the bound (the stream's buffer), not read to its end.
  Endless endless(16 * kMaxLineBytes);
  std::istream in(&endless);
  try {
    Read(in);
    ADD_FAILURE() << "read without a refusal";
  } catch (const ProtocolError& error) {
    EXPECT_NE(std::string(error.what()).find("longer than"), std::string::npos) << error.what();
  }
  // With chunks of 4096 bytes, sixteen make up the 65536 of the bound, and the byte that breaks it
  // needs a seventeenth: 69632 bytes, just what is allowed here, out of 1048576 on offer.
  EXPECT_LE(endless.given, kMaxLineBytes + 4096);
}

// The agreed version is the lower of the two newest ones, provided that neither side's oldest is
// above it. {1, 3} with {1, 2} gives 2; {1, 1} with {2, 3} would give 1, which the session no
// longer speaks, and is refused. A setup names a single version, so it is checked as a range with
// equal ends.
TEST(Protocol, TwoBuildsSpeakTheNewestVersionBothDoOrRefuseNamingBoth) {
  const struct {
    const char* what;
    VersionRange server, session;
    int version;          // 0: refused
    // A range with equal ends is written as one number, "the server speaks 1", and a wider one as
    // "2 to 3".
    const char* refusal;  // names both sides' versions
  } cases[] = {
      {"the same build", kSpoken, kSpoken, kSpoken.newest, ""},
      {"a later server serves an earlier session", {1, 3}, {1, 1}, 1, ""},
      {"a later server, a session between", {1, 3}, {1, 2}, 2, ""},
      {"a later session speaks down to an earlier server", {1, 1}, {1, 2}, 1, ""},
      {"the server checks the version a setup names", {1, 2}, {2, 2}, 2, ""},
      {"a server too old for the session", {1, 1}, {2, 3}, 0, "the server speaks 1, the session 2 to 3"},
      {"a server that no longer speaks the session's", {3, 4}, {1, 2}, 0,
       "the server speaks 3 to 4, the session 1 to 2"},
      {"a setup naming a version above the server's", {1, 2}, {3, 3}, 0, "the server speaks 1 to 2, the session 3"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.version) {
      EXPECT_EQ(AgreeVersion(c.server, c.session), c.version);
      continue;
    }
    try {
      AgreeVersion(c.server, c.session);
      ADD_FAILURE() << "agreed without a common version";
    } catch (const ProtocolError& error) {
      EXPECT_NE(std::string(error.what()).find(c.refusal), std::string::npos) << error.what();
    }
  }
}

TEST(Protocol, ExpectGivesTheMessageOrSaysWhatCameInstead) {
  // The qualified name is needed because inside a TEST body plain Run finds the member function of
  // testing::Test. The parentheses around the expected value keep the macro from splitting it at
  // the commas in its braces.
  EXPECT_EQ(Expect<protocol::Run>(protocol::Run{kStep1, 5, 2}), (protocol::Run{kStep1, 5, 2}));
  // An Error is not reported as a wrong kind of message: its own text is passed on after "the
  // other side: ", so the cause is not lost. Other kinds are refused by naming both the expected
  // and the received type.
  const struct {
    Message got;
    const char* refusal;
  } cases[] = {
      {Error{"no display :9"}, "the other side: no display :9"},
      {Hello{}, "expected a \"reading\" message, got \"hello\""},
      {End{}, "expected a \"reading\" message, got \"end\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.refusal);
    try {
      Expect<Reading>(c.got);
      ADD_FAILURE() << "took a " << TypeName(c.got) << " for a reading";
    } catch (const ProtocolError& error) {
      EXPECT_NE(std::string(error.what()).find(c.refusal), std::string::npos) << error.what();
    }
  }
}

}  // namespace
}  // namespace batch::protocol
