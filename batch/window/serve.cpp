#include "serve.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <iostream>
#include <map>
#include <sstream>
#include <streambuf>

#include "Unit1.h"
#include "backend_choice.h"
#include "display.h"
#include "json_format.h"
#include "placement.h"
#include "protocol.h"
#include "window_runs.h"

namespace batch {

namespace {

namespace proto = protocol;

// Standard input read with read(2), so that what is buffered and what the
// descriptor still holds can both be asked before blocking.
class InputBuffer : public std::streambuf {
 public:
  explicit InputBuffer(int fd) : fd_(fd) {}

  // Until a line may be read, the window handles its events, as it would
  // between a user's clicks: a window that sits unattended for the other
  // configurations' runs would otherwise keep stale paints and unanswered
  // pings.
  void AwaitInput() {
    while (gptr() == egptr()) {
      pollfd ready{fd_, POLLIN, 0};
      if (poll(&ready, 1, 10) != 0) return;  // input, end of input or an error: read() tells
      ui::Application->ProcessMessages();
    }
  }

 protected:
  int_type underflow() override {
    if (gptr() < egptr()) return traits_type::to_int_type(*gptr());
    ssize_t got;
    do got = read(fd_, buffer_, sizeof buffer_);
    while (got < 0 && errno == EINTR);
    if (got <= 0) return traits_type::eof();
    setg(buffer_, buffer_, buffer_ + got);
    return traits_type::to_int_type(*gptr());
  }

 private:
  int fd_;
  char buffer_[4096];
};

// A refusal on stderr too, for a person trying the command by hand; a
// session reports it once, from the error line.
void TellPerson(const std::string& message) {
  if (isatty(STDOUT_FILENO)) std::fprintf(stderr, "drawbench-batch serve: %s\n", message.c_str());
}

// Why the conversation ends early, to be told the session in one error line.
struct Refusal {
  std::string message;
};

class Server {
 public:
  Server(std::istream& in, InputBuffer& input, std::ostream& out) : in_(in), input_(input), out_(out) {}

  // The conversation after the hello; the exit status.
  int Converse() {
    try {
      std::optional<proto::Message> first = Next();
      if (!first || std::holds_alternative<proto::End>(*first)) return kExitOk;
      if (!SetUp(proto::Expect<proto::Setup>(std::move(*first)))) return kExitWriteFailed;
      while (std::optional<proto::Message> message = Next()) {
        if (std::holds_alternative<proto::End>(*message)) return kExitOk;
        if (!Send(RunOne(proto::Expect<proto::Run>(std::move(*message))))) return kExitWriteFailed;
      }
      return kExitOk;
    } catch (const proto::ProtocolError& error) {
      return Refuse(error.what());
    }
  }

  // One error line; the status a refusal ends with.
  int Refuse(const std::string& message) {
    TellPerson(message);
    Send(proto::Error{message});
    return kExitUsage;
  }

  // False when stdout is closed: the session is gone.
  bool Send(const proto::Message& message) {
    proto::Write(out_, message);
    return static_cast<bool>(out_);
  }

 private:
  std::optional<proto::Message> Next() {
    input_.AwaitInput();
    return proto::Read(in_);
  }

  bool SetUp(const proto::Setup& setup) {
    // The session chose from the hello's range; it must be one this build speaks.
    proto::AgreeVersion(proto::kSpoken, {setup.protocol, setup.protocol});
    for (const proto::SetupTest& test : setup.tests) cycles_[test.test] = test.cycles;
    // Warm-up runs, like a run's warm-up rounds: nothing of them is reported,
    // and a test that raises says so in its first reading.
    for (int w = 0; w < setup.warmup; ++w)
      for (const proto::SetupTest& test : setup.tests) Attempt(test.test, test.cycles);
    return Send(proto::Ready{});
  }

  proto::Reading RunOne(const proto::Run& run) {
    if (!cycles_.contains(run.test))
      throw proto::ProtocolError("run.test \"" + std::string(kTests[run.test].id) + "\" was not set up");
    return Attempt(run.test, run.cycles, run.round);
  }

  // One attempt of a run's round: the window readied, one click, its events
  // handled and the watch asked.
  proto::Reading Attempt(size_t test, int32_t cycles, int round = 1) {
    proto::Reading reading;
    reading.test = test;
    reading.round = round;
    hooks_.ready();
    try {
      reading.run = hooks_.click(test, cycles);
    } catch (const std::exception& error) {
      reading.raised = error.what();
    }
    const std::string disturbance = hooks_.disturbance();
    if (!reading.raised) reading.disturbance = disturbance;
    return reading;
  }

  std::istream& in_;
  InputBuffer& input_;
  std::ostream& out_;
  ui::TShownWatch watch_{*Form1};
  RoundHooks hooks_ = WindowHooks(watch_);
  std::map<size_t, int32_t> cycles_;  // the tests set up
};

}  // namespace

int RefuseToServe(const std::string& message) {
  TellPerson(message);
  proto::Write(std::cout, proto::Error{message});
  return kExitUsage;
}

int Serve(const Settings& settings, const std::string& tool_version) {
  // A session that went away shows as a failed write, not a signal.
  std::signal(SIGPIPE, SIG_IGN);
  std::ios::sync_with_stdio(false);
  InputBuffer input(STDIN_FILENO);
  std::istream in(&input);
  std::ostream& out = std::cout;

  if (AnsiString reason; !ui::OpenDisplay(reason)) return RefuseToServe(reason.str());
  // Placed as --cpu says, as a run is, for the whole session.
  const ui::TDisplayFacts display = ui::DisplayFacts();
  ui::TRendererProbe renderer(display.Name);
  const CpuMode mode = ParseCpuMode(settings.cpu).value_or(CpuMode::Same);
  Pinning pinning(mode, SocketPeerPid(display.ConnectionFd), IsRemoteDisplay(display.Name),
                  ui::kBuiltBackend == ui::TBackend::Wayland);
  const Report header = BeginRun(settings, nullptr, renderer, pinning, mode);
  int status = kExitOk;
  {
    Server server(in, input, out);
    proto::Hello hello;
    hello.tool = tool_version;
    hello.backend = ui::BackendName(ui::kBuiltBackend);
    hello.display = display.Name;
    std::ostringstream run;
    WriteJson(run, header);
    hello.run = run.str();
    for (size_t t = 0; t < kTests.size(); ++t) hello.tests.push_back(t);
    hello.compositing = ui::CompositingManagerRunning();
    status = server.Send(hello) ? server.Converse() : kExitWriteFailed;
  }
  pinning.Restore();
  CloseWindow();
  return status;
}

}  // namespace batch
