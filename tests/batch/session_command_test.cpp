// drawbench-batch with two or more --config, as a user runs it: a session of
// serve processes on the current display, its refusals before any test, a
// configuration lost midway, an interrupt. Each case also checks that no
// process and no window outlives the session.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "child_process.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

constexpr char kBatch[] = DRAWBENCH_BATCH_BIN;

int Windows() {
  FILE* found = popen("xdotool search --name '^Form1$' 2>/dev/null", "r");
  if (!found) return -1;
  int lines = 0;
  for (int c; (c = fgetc(found)) != EOF;) lines += c == '\n';
  pclose(found);
  return lines;
}

// A serve process of this build still alive, by its command line.
bool ServeLeft() {
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string cmdline = child::ReadAll(entry.path() / "cmdline");
    if (cmdline.rfind(std::string(kBatch) + '\0' + "serve", 0) == 0) return true;
  }
  return false;
}

// No serve process and no window left, given a few seconds to go.
bool AllGone() {
  for (int tries = 0; tries < 100; ++tries, std::this_thread::sleep_for(std::chrono::milliseconds(50)))
    if (!ServeLeft() && Windows() == 0) return true;
  return false;
}

class SessionCommand : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("drawbench-session-" + std::to_string(getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  std::vector<std::string> Environment() const {
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e)
      if (std::string(*e).rfind("XDG_DATA_HOME=", 0) != 0) env.emplace_back(*e);
    env.push_back("XDG_DATA_HOME=" + (dir_ / "data").string());
    return env;
  }

  pid_t Start(std::vector<std::string> args) {
    args.insert(args.begin(), kBatch);
    return child::Spawn(args, Environment(), dir_ / "out", dir_ / "err");
  }
  child::Outcome Run(std::vector<std::string> args) { return child::Finish(Start(std::move(args)), dir_ / "out", dir_ / "err"); }

  // An executable script in the test's folder.
  std::string Script(const std::string& name, const std::string& body) {
    const fs::path path = dir_ / name;
    std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
    chmod(path.c_str(), 0755);
    return path.string();
  }

  fs::path dir_;
};

// Small counts: the session's mechanics, not its figures, are under test.
const std::vector<std::string> kQuick = {"--counter", "30", "--bar", "30", "-w", "0", "--cpu", "free", "Button1", "Button15"};

std::vector<std::string> With(std::vector<std::string> args, const std::vector<std::string>& more = kQuick) {
  args.insert(args.end(), more.begin(), more.end());
  return args;
}

TEST_F(SessionCommand, ComparesTwoConfigurationsRoundByRound) {
  const child::Outcome done = Run(With({"-C", "name=ref", "-C", "name=new", "-r", "6", "--seed", "18446744073709551615",
                                        "-f", "json", "-o", (dir_ / "session.json").string()}));
  ASSERT_EQ(done.status, 0) << done.err;
  const json doc = json::parse(child::ReadAll(dir_ / "session.json"));
  EXPECT_EQ(doc["session"]["seed"], "18446744073709551615");
  EXPECT_EQ(doc["session"]["order"], "random");
  EXPECT_EQ(doc["session"]["complete"], true);
  ASSERT_EQ(doc["configurations"].size(), 2u);
  EXPECT_EQ(doc["configurations"][0]["name"], "ref");
  EXPECT_EQ(doc["configurations"][1]["name"], "new");
  for (const json& configuration : doc["configurations"]) {
    ASSERT_EQ(configuration["run"]["tests"].size(), 2u);
    for (const json& test : configuration["run"]["tests"]) EXPECT_EQ(test["samples"]["us"].size(), 6u) << test.dump();
    // Its process's own account of where it ran.
    EXPECT_FALSE(configuration["run"]["machine"]["display"].get<std::string>().empty());
    EXPECT_EQ(configuration["run"]["placement"]["mode"], "free");
  }
  ASSERT_EQ(doc["comparisons"].size(), 2u);
  for (const json& test : doc["comparisons"]) EXPECT_EQ(test["against"][0]["pairs"], 6) << test.dump();
  const json& summary = doc["summary"][0];
  EXPECT_EQ(summary["name"], "new");
  EXPECT_EQ(summary["faster"].get<int>() + summary["slower"].get<int>() + summary["unchanged"].get<int>() +
                summary["unknown"].get<int>(),
            2);
  EXPECT_TRUE(AllGone());
}

// A configuration that cannot start is refused before any test: one line
// naming it, exit 2, the reference's process (which did start) and its
// window gone, and the output file as it was.
TEST_F(SessionCommand, RefusesAConfigurationThatCannotStartBeforeAnyTest) {
  const std::string self = kBatch;
  const struct {
    const char* name;
    std::string request;  // configuration B's
    const char* says;
  } cases[] = {
      {"no such display", "display=:1987", "configuration B (display :1987)"},
      {"no such build", "build=" + (dir_ / "missing").string(), "cannot run"},
      {"not a drawbench-batch", "build=/bin/echo", "is not a drawbench-batch"},
      {"a build without serve",
       "build=" + Script("old", "echo \"drawbench-batch: unknown test 'serve'\" >&2; exit 2"), "exited 2 without a hello"},
      {"a protocol not spoken",
       "build=" + Script("later", "echo '{\"type\":\"hello\",\"protocol\":9,\"oldest_protocol\":8,\"tool\":\"9.0\","
                                  "\"backend\":\"x11\",\"display\":\":0\",\"tests\":[],\"compositing\":false}'; sleep 30"),
       "no protocol version in common"},
      {"a build without a test asked for",
       "build=" + Script("fewer", "echo '{\"type\":\"hello\",\"protocol\":1,\"oldest_protocol\":1,\"tool\":\"0.1\","
                                  "\"backend\":\"x11\",\"display\":\":0\",\"tests\":[\"bar.step1\"],\"compositing\":false}'; sleep 30"),
       "its build (0.1) has no test counter.label.inttostr"},
      // Asked for Wayland, it drew with X11: its figures would be compared under the wrong name.
      {"a build that draws with another backend",
       "backend=wayland,build=" + Script("other", "echo '{\"type\":\"hello\",\"protocol\":1,\"oldest_protocol\":1,"
                                                  "\"tool\":\"0.2\",\"backend\":\"x11\",\"display\":\":0\","
                                                  "\"tests\":[],\"compositing\":false}'; sleep 30"),
       "backend wayland asked for, but its build (0.2) draws with x11"},
  };
  const fs::path output = dir_ / "kept.json";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::ofstream(output) << "before";
    const child::Outcome done = Run(With({"-C", "name=A", "-C", c.request, "-r", "3", "-o", output.string()}));
    EXPECT_EQ(done.status, 2);
    EXPECT_NE(done.err.find(c.says), std::string::npos) << done.err;
    EXPECT_NE(done.err.find("configuration B"), std::string::npos) << done.err;
    EXPECT_EQ(std::count(done.err.begin(), done.err.end(), '\n'), 1) << done.err;
    EXPECT_EQ(done.out, "");
    EXPECT_EQ(child::ReadAll(output), "before");
    EXPECT_TRUE(AllGone());
  }
}

// B's process stops answering after its eighth line (hello, ready, six
// readings): the session ends there, keeps what it measured, says it is
// incomplete and exits 5, and A's process and window go too.
TEST_F(SessionCommand, ALostConfigurationEndsTheSessionWithWhatWasMeasuredKept) {
  const std::string dying = Script("dying", "\"" + std::string(kBatch) + "\" \"$@\" | sed -u 8q");
  const child::Outcome done =
      Run(With({"-C", "name=A", "-C", "name=B,build=" + dying, "-r", "10", "-f", "json", "-o", (dir_ / "s.json").string()}));
  EXPECT_EQ(done.status, 5) << done.err;
  EXPECT_NE(done.err.find("incomplete: configuration B was lost in round 4"), std::string::npos) << done.err;
  const json doc = json::parse(child::ReadAll(dir_ / "s.json"));
  EXPECT_EQ(doc["session"]["complete"], false);
  EXPECT_EQ(doc["session"]["lost"]["configuration"], "B");
  // Three whole rounds of both, and A's fourth-round runs taken before B's turn.
  for (const json& test : doc["configurations"][1]["run"]["tests"])
    EXPECT_EQ(test["samples"]["rounds"], json::parse("[1,2,3]")) << test.dump();
  for (const json& test : doc["configurations"][0]["run"]["tests"]) EXPECT_GE(test["samples"]["us"].size(), 3u);
  EXPECT_TRUE(AllGone());
}

// SIGINT during the rounds ends the session and every process of it, and
// leaves the previous output file as it was.
TEST_F(SessionCommand, AnInterruptKeepsThePreviousOutputAndLeavesNoProcess) {
  const fs::path output = dir_ / "kept.json";
  std::ofstream(output) << "before";
  const pid_t session = Start(With({"-C", "name=A", "-C", "name=B", "-r", "1000", "-o", output.string()}));
  // Both windows up: the session is past its setup.
  for (int tries = 0; tries < 400 && Windows() < 2; ++tries) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  ASSERT_EQ(Windows(), 2);
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  kill(session, SIGINT);
  const child::Outcome done = child::Finish(session, dir_ / "out", dir_ / "err");
  EXPECT_EQ(done.status, -1) << "ended by the signal";
  EXPECT_EQ(child::ReadAll(output), "before");
  EXPECT_TRUE(AllGone());
  for (const auto& entry : fs::directory_iterator(dir_))
    EXPECT_EQ(entry.path().filename().string().find("kept.json."), std::string::npos) << entry.path();
}

}  // namespace
