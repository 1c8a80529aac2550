// drawbench-batch serve as a comparison session drives it: a process on the
// current display, its standard input and output pipes of this test's own,
// every line read back through the session's codec.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "protocol.h"

extern char** environ;

namespace {

namespace proto = batch::protocol;

size_t TestId(std::string_view id) {
  for (size_t t = 0; t < batch::kTests.size(); ++t)
    if (batch::kTests[t].id == id) return t;
  ADD_FAILURE() << "no test " << id;
  return 0;
}

bool WindowExists() { return std::system("xdotool search --name '^Form1$' >/dev/null 2>&1") == 0; }
// The X server takes a window down once it has seen its client go: give it a moment.
bool WindowGone() {
  for (int tries = 0; tries < 20; ++tries, usleep(50000))
    if (!WindowExists()) return true;
  return false;
}

// One serving process, its stdin and stdout ours.
class Server {
 public:
  // `environment`: the child's; this process's own when empty.
  explicit Server(std::vector<std::string> environment = {}) {
    int in[2], out[2];
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) {
      ADD_FAILURE() << "no pipes";
      return;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    char* argv[] = {const_cast<char*>(DRAWBENCH_BATCH_BIN), const_cast<char*>("serve"), nullptr};
    // Signals as a session would leave them: a shell without job control
    // starts background commands with SIGINT ignored, and children inherit it.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t defaults;
    sigemptyset(&defaults);
    for (int sig : {SIGINT, SIGTERM, SIGPIPE}) sigaddset(&defaults, sig);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);
    std::vector<char*> envp;
    for (std::string& e : environment) envp.push_back(e.data());
    envp.push_back(nullptr);
    const int failed =
        posix_spawn(&pid_, argv[0], &actions, &attributes, argv, environment.empty() ? environ : envp.data());
    posix_spawnattr_destroy(&attributes);
    if (failed != 0) {
      ADD_FAILURE() << "cannot start " << argv[0] << ": " << std::strerror(failed);
      pid_ = -1;
    }
    posix_spawn_file_actions_destroy(&actions);
    close(in[0]);
    close(out[1]);
    to_ = in[1];
    from_ = out[0];
    signal(SIGPIPE, SIG_IGN);  // a server that went away shows as a failed write here
  }
  ~Server() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    CloseInput();
    CloseOutput();
  }

  void Send(const std::string& line) {
    const std::string text = line + "\n";
    ASSERT_EQ(write(to_, text.data(), text.size()), static_cast<ssize_t>(text.size()));
  }
  void Send(const proto::Message& message) { Send(proto::Encode(message)); }
  void CloseInput() {
    if (to_ >= 0) close(to_);
    to_ = -1;
  }
  void CloseOutput() {
    if (from_ >= 0) close(from_);
    from_ = -1;
  }

  // The next line, without '\n'; nothing at the end of the output or after
  // 60 s without one.
  std::optional<std::string> Line() {
    while (true) {
      if (const size_t end = buffered_.find('\n'); end != std::string::npos) {
        std::string line = buffered_.substr(0, end);
        buffered_.erase(0, end + 1);
        return line;
      }
      pollfd ready{from_, POLLIN, 0};
      if (poll(&ready, 1, 60000) <= 0) {
        ADD_FAILURE() << "no line from the server within 60 s";
        return std::nullopt;
      }
      char chunk[4096];
      const ssize_t got = read(from_, chunk, sizeof chunk);
      if (got <= 0) return std::nullopt;
      buffered_.append(chunk, static_cast<size_t>(got));
    }
  }
  // The next line's message; an End at the end of the output (the server
  // never sends one), so that a missing line shows as the wrong type.
  proto::Message Next() {
    const std::optional<std::string> line = Line();
    if (!line) return proto::End{};
    try {
      return proto::Decode(*line);
    } catch (const proto::ProtocolError& error) {
      ADD_FAILURE() << "the server wrote " << *line << ": " << error.what();
      return proto::End{};
    }
  }

  // The exit code, or -signal; waits up to 30 s, then kills it.
  int Wait() {
    for (int waited = 0; waited < 30000; waited += 20) {
      int status = 0;
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
      }
      usleep(20000);
    }
    ADD_FAILURE() << "the server did not end within 30 s";
    return -SIGKILL;
  }
  pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
  int to_ = -1, from_ = -1;
  std::string buffered_;
};

const size_t kBar = TestId("bar.step1");
const size_t kLabel = TestId("counter.label.inttostr");
const proto::Setup kSetup{.protocol = proto::kSpoken.newest, .tests = {{kBar, 22}, {kLabel, 20}}, .warmup = 1};

// The hello, checked; the window it has shown is there.
proto::Hello Greeted(Server& server) {
  const proto::Hello hello = proto::Expect<proto::Hello>(server.Next());
  EXPECT_EQ(hello.protocol, proto::kSpoken);
  EXPECT_EQ(hello.backend, "x11");
  EXPECT_FALSE(hello.display.empty());
  EXPECT_EQ(hello.tests.size(), batch::kTests.size());
  EXPECT_TRUE(WindowExists());
  return hello;
}

TEST(BatchServe, AnswersEachRunWithItsReadingAndEndsWhenTold) {
  Server server;
  const proto::Hello hello = Greeted(server);
  server.Send(kSetup);
  EXPECT_EQ(server.Next(), proto::Message(proto::Ready{}));
  for (int round = 1; round <= 2; ++round)
    for (size_t test : {kLabel, kBar}) {
      server.Send(proto::Run{.test = test, .cycles = test == kBar ? 22 : 20, .round = round});
      const proto::Reading reading = proto::Expect<proto::Reading>(server.Next());
      EXPECT_EQ(reading.test, test);
      EXPECT_EQ(reading.round, round);
      EXPECT_FALSE(reading.raised) << *reading.raised;
      EXPECT_GT(reading.run.us, 0);
      if (!hello.compositing) {
        EXPECT_EQ(reading.run.painted_method, batch::PaintMethod::NoCompositor);
        EXPECT_FALSE(reading.run.painted_us);
      }
    }
  server.Send(proto::End{});
  EXPECT_FALSE(server.Line());
  EXPECT_EQ(server.Wait(), batch::kExitOk);
  EXPECT_TRUE(WindowGone());
}

TEST(BatchServe, WithoutADisplayOneErrorLineAndExitTwo) {
  std::vector<std::string> environment;
  for (char** e = environ; *e; ++e)
    if (std::strncmp(*e, "DISPLAY=", 8) != 0) environment.emplace_back(*e);
  Server server(environment);
  const proto::Message said = server.Next();
  ASSERT_TRUE(std::holds_alternative<proto::Error>(said)) << proto::Encode(said);
  EXPECT_NE(std::get<proto::Error>(said).message.find("DISPLAY is not set"), std::string::npos)
      << std::get<proto::Error>(said).message;
  EXPECT_FALSE(server.Line());
  EXPECT_EQ(server.Wait(), batch::kExitUsage);
}

// A session gone wrong: one error line naming what was refused, exit 2,
// the window gone.
struct Refused {
  const char* name;
  std::vector<std::string> lines;  // sent after the hello
  int answered;                    // lines answered before the error
  const char* error;               // what the error line says
};

const std::string kSetupLine = proto::Encode(kSetup);

TEST(BatchServe, RefusesALineWithOneErrorAndEnds) {
  const Refused cases[] = {
      {"not json", {"setup please"}, 0, "not JSON"},
      {"empty line", {""}, 0, "an empty line, not a message"},
      {"the session's own error", {R"({"type":"error","message":"display gone"})"}, 0, "the other side: display gone"},
      {"run before setup", {R"({"type":"run","test":"bar.step1","cycles":5,"round":1})"}, 0,
       "expected a \"setup\" message, got \"run\""},
      {"version not spoken", {R"({"type":"setup","protocol":2,"tests":[{"id":"bar.step1","cycles":5}],"warmup":0})"}, 0,
       "no protocol version in common"},
      {"cycles out of range", {kSetupLine, R"({"type":"run","test":"bar.step1","cycles":0,"round":1})"}, 1,
       "run.cycles 0 is not an integer"},
      {"test not set up", {kSetupLine, R"({"type":"run","test":"bar.step_height","cycles":5,"round":1})"}, 1,
       "run.test \"bar.step_height\" was not set up"},
      {"unknown test", {kSetupLine, R"({"type":"run","test":"no.such","cycles":5,"round":1})"}, 1, "run.test"},
      {"second setup", {kSetupLine, kSetupLine}, 1, "expected a \"run\" message, got \"setup\""},
  };
  for (const Refused& c : cases) {
    SCOPED_TRACE(c.name);
    Server server;
    Greeted(server);
    for (const std::string& line : c.lines) server.Send(line);
    for (int i = 0; i < c.answered; ++i) EXPECT_FALSE(std::holds_alternative<proto::Error>(server.Next()));
    const proto::Message last = server.Next();
    ASSERT_TRUE(std::holds_alternative<proto::Error>(last)) << proto::Encode(last);
    EXPECT_NE(std::get<proto::Error>(last).message.find(c.error), std::string::npos)
        << std::get<proto::Error>(last).message;
    EXPECT_FALSE(server.Line()) << "a line after the error";
    EXPECT_EQ(server.Wait(), batch::kExitUsage);
    EXPECT_TRUE(WindowGone());
  }
}

// A session that goes away mid-session, however it does: the server ends
// without a hang and its window is gone.
struct Gone {
  const char* name;
  void (*leave)(Server&);
  int status;  // exit code, or -signal
};

TEST(BatchServe, EndsWithItsWindowGoneWhenTheSessionGoes) {
  const Gone cases[] = {
      {"input closed", [](Server& s) { s.CloseInput(); }, batch::kExitOk},
      {"output closed", [](Server& s) {
         s.CloseOutput();
         s.Send(proto::Run{.test = kBar, .cycles = 22, .round = 1});
       },
       batch::kExitWriteFailed},
      {"terminated", [](Server& s) { kill(s.pid(), SIGTERM); }, -SIGTERM},
      {"interrupted", [](Server& s) { kill(s.pid(), SIGINT); }, -SIGINT},
  };
  for (const Gone& c : cases) {
    SCOPED_TRACE(c.name);
    Server server;
    Greeted(server);
    server.Send(kSetup);
    EXPECT_EQ(server.Next(), proto::Message(proto::Ready{}));
    c.leave(server);
    EXPECT_EQ(server.Wait(), c.status);
    EXPECT_TRUE(WindowGone());
  }
}

}  // namespace
