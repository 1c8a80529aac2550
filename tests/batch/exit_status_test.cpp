// The exit statuses the README and the manual promise, one row per rule:
// a command line, the status it must end with and, for a refusal, what its
// one line on stderr must say. Rows that run tests open the window on the
// current display; the row whose window cannot be fully shown gets a
// private screen smaller than the window.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "child_process.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

enum class Program { Batch, Overhead, Window };

struct Row {
  Program program;
  std::vector<std::string> args;  // "@" stands for the row's own directory
  int status;
  std::string says;         // a fragment of stderr; for status 2, of its only line
  bool display = true;      // false: DISPLAY unset
  std::string screen = "";  // a private screen of this size for this row
};

std::ostream& operator<<(std::ostream& out, const Row& row) {
  out << (row.program == Program::Batch      ? "drawbench-batch"
          : row.program == Program::Overhead ? "drawbench-overhead"
                                             : "drawbench");
  for (const std::string& arg : row.args) out << ' ' << arg;
  return out << " -> " << row.status;
}

using child::Outcome;
using child::ReadAll;

// Runs the row's command with its output in files under `dir`, and the
// results store there too, never the user's.
Outcome RunRow(const Row& row, const fs::path& dir) {
  std::vector<std::string> argv;
  if (!row.screen.empty()) argv = {"/bin/bash", WITH_DISPLAY, "--screen", row.screen};
  argv.push_back(row.program == Program::Batch      ? DRAWBENCH_BATCH_BIN
                 : row.program == Program::Overhead ? DRAWBENCH_OVERHEAD_BIN
                                                    : DRAWBENCH_BIN);
  for (std::string arg : row.args) {
    if (const size_t at = arg.find('@'); at != std::string::npos) arg.replace(at, 1, dir.string());
    argv.push_back(arg);
  }
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e)
    if (std::strncmp(*e, "XDG_DATA_HOME=", 14) != 0 && (row.display || std::strncmp(*e, "DISPLAY=", 8) != 0))
      env.emplace_back(*e);
  env.push_back("XDG_DATA_HOME=" + (dir / "data").string());

  const fs::path out = dir / "stdout", err = dir / "stderr";
  return child::Finish(child::Spawn(argv, env, out, err), out, err);
}

class ExitStatus : public ::testing::TestWithParam<Row> {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/drawbench-exit-status.XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
    std::ofstream(dir_ / "broken.json") << "{\"tests\": [";
    std::ofstream(dir_ / "not-a-store") << "just text, not SQLite";
  }
  void TearDown() override { fs::remove_all(dir_); }
  fs::path dir_;
};

TEST_P(ExitStatus, IsTheOneTheRulesGive) {
  const Row& row = GetParam();
  const Outcome o = RunRow(row, dir_);
  EXPECT_EQ(o.status, row.status) << o.err;
  EXPECT_NE(o.err.find(row.says), std::string::npos) << o.err;
  if (row.status == 2) {
    // Bad input: one line on stderr, nothing on stdout; the window program
    // follows its line with the usage, as its manual says.
    if (row.program == Program::Window)
      EXPECT_EQ(o.err.find('\n'), o.err.find("\nUsage: drawbench")) << o.err;
    else
      EXPECT_EQ(std::count(o.err.begin(), o.err.end(), '\n'), 1) << o.err;
    EXPECT_EQ(o.out, "");
  }
}

// Small counts and one round: what matters is how each run ends.
const std::vector<std::string> kQuick = {"-r", "1", "-w", "0", "--counter", "5", "--bar", "5"};

std::vector<std::string> Quick(std::initializer_list<std::string> more) {
  std::vector<std::string> args = kQuick;
  args.insert(args.end(), more);
  return args;
}

INSTANTIATE_TEST_SUITE_P(
    Rules, ExitStatus,
    ::testing::Values(
        // 0: done; asking for help, the version or the list needs no display.
        Row{Program::Batch, {"--help"}, 0, "", false},
        Row{Program::Batch, {"-V"}, 0, "", false},
        Row{Program::Batch, {"--list"}, 0, "", false},
        Row{Program::Batch, Quick({"Button1"}), 0, "saved as run"},
        Row{Program::Batch, {"history", "--store", "@/new.sqlite"}, 0, "", false},
        // 1: a test raised; the others still ran.
        Row{Program::Batch, Quick({"--bar", "-1", "Button15", "Button1"}), 1, "saved as run"},
        // 2: bad input, or no display; nothing runs.
        Row{Program::Batch, {"--frobnicate"}, 2, "unknown option '--frobnicate'"},
        Row{Program::Batch, {"--co", "5"}, 2, "ambiguous"},
        Row{Program::Batch, {"-r", "0"}, 2, "--repeat: 0 is out of range (1..1000)"},
        Row{Program::Batch, {"--counter", "5x"}, 2, "--counter: '5x' is not a decimal number"},
        Row{Program::Batch, {"Button99"}, 2, "unknown test 'Button99'"},
        Row{Program::Batch, {"--output"}, 2, "option '--output' needs a value"},
        Row{Program::Batch, {"--help=yes"}, 2, "takes no value"},
        Row{Program::Batch, {"history", "--counter", "5"}, 2, "does not apply to 'history'"},
        Row{Program::Batch, {"report"}, 2, "report needs --output"},
        Row{Program::Batch, Quick({"--compare", "@/broken.json"}), 2, "broken.json"},
        Row{Program::Batch, Quick({"--output", "@/no/such/dir/r.txt"}), 2, "no/such/dir"},
        Row{Program::Batch, Quick({"--chart", "@/no/such/dir/c.svg"}), 2, "cannot write --chart file", false},
        Row{Program::Batch, {"history", "--limit", "5\nx"}, 2, "--limit: '5\\nx' is not a decimal number", false},
        Row{Program::Batch, Quick({"--store", "@/not-a-store"}), 2, "not-a-store"},
        Row{Program::Batch, {"history", "--store", "@/not-a-store"}, 2, "not-a-store", false},
        Row{Program::Batch, {"export", "abcd", "--store", "@/new.sqlite"}, 2, "no results store there", false},
        Row{Program::Batch, {"import", "@/broken.json", "--store", "@/new.sqlite"}, 2, "broken.json", false},
        Row{Program::Batch, Quick({"Button1"}), 2, "cannot open the X display (DISPLAY is not set)", false},
        // 3: the window could not be fully shown, so a test has no figure.
        Row{Program::Batch, Quick({"--retries", "0", "-f", "json", "Button1"}), 3, "off the screen", true, "600x300"},
        // 4: everything ran, but the report could not be written.
        Row{Program::Batch, Quick({"Button1", "--output", "/dev/full"}), 4, "/dev/full"},
        // The overhead tool: the same parser, the same rules.
        Row{Program::Overhead, {"--help"}, 0, "", false},
        Row{Program::Overhead, {"--version"}, 0, "", false},
        Row{Program::Overhead, {"--cycles", "5x"}, 2, "--cycles: '5x' is not a decimal number", false},
        Row{Program::Overhead, {"-r", "0"}, 2, "--repeat: 0 is out of range", false},
        Row{Program::Overhead, {"--only", "Button99"}, 2, "unknown test 'Button99'", false},
        Row{Program::Overhead, {"--frobnicate"}, 2, "unknown option '--frobnicate'", false},
        Row{Program::Overhead, {"-c", "5"}, 2, "cannot open the X display", false},
        // The window program: help and version without a display; the
        // refusal names the argument that is not a known option.
        Row{Program::Window, {"--help"}, 0, "", false},
        Row{Program::Window, {"--version"}, 0, "", false},
        Row{Program::Window, {"--bogus", "--help"}, 2, "unexpected argument '--bogus'", false},
        Row{Program::Window, {"--help", "--bogus"}, 2, "unexpected argument '--bogus'", false},
        Row{Program::Window, {"--help", "--version"}, 2, "unexpected argument '--version'", false},
        Row{Program::Window, {}, 1, "cannot open the X display", false}));

// --list reads the captions without a window; they must be the ones the
// shown window's buttons have, as a run's report records them.
TEST(TestList, CaptionsAreTheShownButtonsOwn) {
  char pattern[] = "/tmp/drawbench-list.XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  const fs::path dir = pattern;
  const Outcome listed = RunRow({Program::Batch, {"--list"}, 0, "", false}, dir);
  const Outcome ran = RunRow({Program::Batch,
                              {"-r", "1", "-w", "0", "--counter", "1", "--growing", "1", "--bar", "1", "-f", "json",
                               "--no-save"},
                              0, ""},
                             dir);
  fs::remove_all(dir);
  ASSERT_EQ(listed.status, 0) << listed.err;
  ASSERT_EQ(ran.status, 0) << ran.err;
  // Columns are two or more spaces apart: id, button, caption, group, kind.
  std::map<std::string, std::string> listed_captions;
  std::istringstream lines(listed.out);
  std::string line;
  std::getline(lines, line);  // the header
  const std::regex columns(" {2,}");
  while (std::getline(lines, line)) {
    const std::vector<std::string> fields(std::sregex_token_iterator(line.begin(), line.end(), columns, -1), {});
    ASSERT_EQ(fields.size(), 5u) << line;
    listed_captions[fields[0]] = fields[2];
  }
  const nlohmann::json report = nlohmann::json::parse(ran.out);
  ASSERT_EQ(report["tests"].size(), listed_captions.size());
  for (const nlohmann::json& test : report["tests"])
    EXPECT_EQ(listed_captions[test["id"].get<std::string>()], test["caption"].get<std::string>()) << test["id"];
}

// The progress line, on a real terminal: the round, the test and the time
// left, erased at the end; nothing of it where TERM says the terminal cannot
// erase a line.
TEST(ProgressLine, ShowsTheTimeLeftOnATerminalAndStaysOffOnADumbOne) {
  for (const std::string term : {"xterm", "dumb"}) {
    SCOPED_TRACE(term);
    const int master = posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master, 0);
    ASSERT_EQ(grantpt(master), 0);
    ASSERT_EQ(unlockpt(master), 0);
    const std::string terminal = ptsname(master);

    char pattern[] = "/tmp/drawbench-progress.XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const fs::path dir = pattern;
    std::vector<std::string> argv = {DRAWBENCH_BATCH_BIN, "-r",     "3",       "-w",       "0",      "--counter",
                                     "300",               "--no-save", "-o", (dir / "report").string(), "Button1", "Button2"};
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e)
      if (std::strncmp(*e, "TERM=", 5) != 0) env.emplace_back(*e);
    env.push_back("TERM=" + term);
    const pid_t pid = child::Spawn(argv, env, "/dev/null", terminal);
    ASSERT_GT(pid, 0);
    // Read while it runs, so a full terminal buffer never stalls it.
    std::string err;
    char buffer[4096];
    for (ssize_t n; (n = read(master, buffer, sizeof buffer)) > 0 || (n < 0 && errno == EINTR);)
      if (n > 0) err.append(buffer, static_cast<size_t>(n));
    int status = 0;
    waitpid(pid, &status, 0);
    close(master);
    fs::remove_all(dir);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << err;
    if (term == "dumb") {
      EXPECT_EQ(err.find("\033[K"), std::string::npos) << err;
      EXPECT_EQ(err.find("round"), std::string::npos) << err;
    } else {
      EXPECT_NE(err.find("round 1 of 3: Button1 (label, IntToStr)\r"), std::string::npos) << err;  // nothing to go by yet
      EXPECT_NE(err.find("round 3 of 3: Button2 (static text, IntToStr), 0:"), std::string::npos) << err;
      EXPECT_NE(err.find(" left"), std::string::npos) << err;
      EXPECT_GT(err.rfind("\r\033[K"), err.rfind("round")) << err;  // erased at the end
    }
  }
}

}  // namespace
