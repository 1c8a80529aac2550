// The messages between a comparison session and the drawbench-batch
// processes it drives, one per configuration, over pipes: one JSON object a
// line, each with a "type". A codec only: it reads and writes lines of
// streams and nothing else; who sends what when is the session's and the
// serving process's business (docs/protocol.md).
//
// Every line read is untrusted: a refusal is a ProtocolError whose what() is
// one line naming the message and field ("run.cycles 0 is not an integer
// from 1 to 2147483647"); nothing read makes it crash or allocate beyond
// kMaxLineBytes. Fields a message does not know are ignored, so a later
// revision can add some without a new version.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "options.h"
#include "round_loop.h"

namespace batch::protocol {

// The versions this build speaks: it serves a session of any of them, so a
// session of an earlier build can drive a later one.
struct VersionRange {
  int oldest = 1, newest = 1;
  bool operator==(const VersionRange&) const = default;
};
inline constexpr VersionRange kSpoken{1, 1};

// The longest line either side reads: far above the longest message this
// build writes (a hello that lists every test, with texts at their bound),
// low enough that a peer gone wrong costs little memory.
inline constexpr size_t kMaxLineBytes = 64 << 10;
// Texts (names, reasons, messages) are written cut to this many bytes, so
// that a written line stays under kMaxLineBytes even escaped.
inline constexpr size_t kMaxTextBytes = 1024;
// Rounds count from 1; a session runs no more than the runner's most rounds,
// extra ones included.
inline constexpr int kMaxRound = 2 * kMaxRounds;

struct ProtocolError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Server to session, first: what this process is and has.
struct Hello {
  VersionRange protocol = kSpoken;
  std::string tool;     // the program's version
  std::string backend;  // the platform backend that draws
  std::string display;  // the display it draws on
  // Indices into kTests, in the order sent. Ids this build does not know
  // (a later build's tests) are left out when read.
  std::vector<size_t> tests;
  bool compositing = false;  // a compositing manager runs: painted figures exist
  // What the serving process knows of where it runs, as a JSON report of a
  // run without tests (tool, machine, placement, settings): the session
  // reports each configuration as a run of its own. Compact JSON text, sent
  // as an object; empty when not sent (it came after version 1's first
  // hellos, and is optional so that they still read).
  std::string run;
  bool operator==(const Hello&) const = default;
};

// Session to server, first: the version it chose and what it will run.
struct SetupTest {
  size_t test = 0;  // index into kTests
  int32_t cycles = 1;
  bool operator==(const SetupTest&) const = default;
};
struct Setup {
  int protocol = kSpoken.newest;
  std::vector<SetupTest> tests;  // each test once; their warm-up runs use these cycles
  int warmup = 0;  // runs of each test before the first round, not reported
  bool operator==(const Setup&) const = default;
};

// Server to session: set up and warmed up, waiting for runs.
struct Ready {
  bool operator==(const Ready&) const = default;
};

// Session to server: run one test once.
struct Run {
  size_t test = 0;  // index into kTests
  int32_t cycles = 1;
  int round = 1;
  bool operator==(const Run&) const = default;
};

// Server to session: what that run gave, or what the test raised.
struct Reading {
  size_t test = 0;  // as in the Run it answers
  int round = 1;
  RunReading run;           // all zero when the test raised
  std::string disturbance;  // why the window was not shown in full; empty: it was
  std::optional<std::string> raised;  // the message of what the test raised
  bool operator==(const Reading&) const;
};

// Session to server: no more runs; the server closes its window and exits.
struct End {
  bool operator==(const End&) const = default;
};

// Either side: why it refused a line or cannot go on. The session ends.
struct Error {
  std::string message;
  bool operator==(const Error&) const = default;
};

using Message = std::variant<Hello, Setup, Ready, Run, Reading, End, Error>;

// Its "type": "hello", "setup", "ready", "run", "reading", "end", "error".
std::string_view TypeName(const Message& message);

// One line, without its '\n'. Texts longer than kMaxTextBytes are cut.
std::string Encode(const Message& message);
// The message read from one line (without '\n'); throws ProtocolError.
Message Decode(std::string_view line);

// Encode's line and '\n', flushed: the peer waits for it.
void Write(std::ostream& out, const Message& message);
// The next line's message; nothing at the end of the stream. Throws
// ProtocolError for a line longer than kMaxLineBytes (having read one byte
// more, no further), for a stream that ends inside a line, and as Decode.
std::optional<Message> Read(std::istream& in);

// The version two sides speak: the newest both do. Throws ProtocolError
// naming both ranges when they have none in common. The session calls it
// with the hello's range and its own, and sends the result in its setup;
// the server checks that with its own range and {v, v}.
int AgreeVersion(VersionRange server, VersionRange session);

// `message` as a T. Throws ProtocolError with the peer's own message when
// it is an Error, or naming both types when it is another.
[[noreturn]] void Unexpected(const Message& message, std::string_view expected);
template <typename T>
T Expect(Message message) {
  if (T* wanted = std::get_if<T>(&message)) return std::move(*wanted);
  Unexpected(message, TypeName(Message(T{})));
}

}  // namespace batch::protocol
