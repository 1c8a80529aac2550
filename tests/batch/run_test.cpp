// drawbench-batch as a process: it opens the real window on the current
// display, runs the tests through their handlers and writes its report.
// Timings are never checked, only what the report holds and how it is built.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

extern char** environ;

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

const std::vector<std::string> kNames = {"Button1", "Button2",  "Button3",  "Button4",  "Button5",
                                         "Button6", "Button7",  "Button8",  "Button9",  "Button10",
                                         "Button11", "Button12", "Button13", "Button15", "Button16"};

// Small, and different per group, so a count taken from the wrong group
// shows. The growing tests run a few milliseconds, so that their label's
// milliseconds say something about which run the microseconds came from.
const std::vector<std::string> kSmall = {"--counter", "20", "--growing", "300", "--bar", "22", "--repeat", "2",
                                         "--warmup", "0"};

std::string ReadAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

struct Outcome {
  int status = -1;  // exit code; -1 when it did not exit normally
  std::string out, err;
};

class BatchRun : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/drawbench-batch-test.XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
  }
  void TearDown() override { fs::remove_all(dir_); }

  fs::path Path(const std::string& name) const { return dir_ / name; }

  // Runs the program with `args`; `display` replaces DISPLAY ("" removes it).
  Outcome Run(const std::vector<std::string>& args, const std::optional<std::string>& display = std::nullopt) {
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e)
      if (!display || std::strncmp(*e, "DISPLAY=", 8) != 0) env.emplace_back(*e);
    if (display && !display->empty()) env.push_back("DISPLAY=" + *display);

    std::vector<std::string> argv = {DRAWBENCH_BATCH_BIN};
    argv.insert(argv.end(), args.begin(), args.end());
    const fs::path out = Path("stdout"), err = Path("stderr");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    Outcome outcome;
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, argv[0].c_str(), &actions, nullptr, Pointers(argv).data(),
                                    Pointers(env).data());
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) {
      ADD_FAILURE() << "cannot start " << argv[0] << ": " << std::strerror(spawned);
      return outcome;
    }
    int status = 0;
    waitpid(pid, &status, 0);
    outcome.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    outcome.out = ReadAll(out);
    outcome.err = ReadAll(err);
    return outcome;
  }

  // A run that must succeed and print JSON.
  json RunJson(std::vector<std::string> args) {
    args.insert(args.end(), {"--format", "json"});
    const Outcome o = Run(args);
    EXPECT_EQ(o.status, 0) << o.err;
    try {
      return json::parse(o.out);
    } catch (const json::exception& e) {
      ADD_FAILURE() << "not JSON: " << e.what() << "\n" << o.out;
      return json::object();
    }
  }

  // xmllint's output for an XPath expression over `file`.
  std::string XPath(const fs::path& file, const std::string& expression) {
    const std::string command = std::string(XMLLINT) + " --xpath \"" + expression + "\" " + file.string() + " 2>&1";
    std::string text;
    if (FILE* pipe = popen(command.c_str(), "r")) {
      char buffer[4096];
      for (size_t n; (n = fread(buffer, 1, sizeof buffer, pipe)) > 0;) text.append(buffer, n);
      pclose(pipe);
    }
    while (!text.empty() && text.back() == '\n') text.pop_back();
    return text;
  }

 private:
  static std::vector<char*> Pointers(std::vector<std::string>& strings) {
    std::vector<char*> p;
    for (std::string& s : strings) p.push_back(s.data());
    p.push_back(nullptr);
    return p;
  }

  fs::path dir_;
};

int CyclesOf(const std::string& group) { return group == "counter" ? 20 : group == "growing" ? 300 : 22; }

void ExpectOrdered(const json& s, const std::string& what) {
  ASSERT_TRUE(s.is_object()) << what << ": " << s;
  EXPECT_GE(s["min"].get<double>(), 0) << what;
  EXPECT_LE(s["min"].get<double>(), s["median"].get<double>()) << what;
  EXPECT_LE(s["median"].get<double>(), s["max"].get<double>()) << what;
}

TEST_F(BatchRun, JsonReportHoldsAllFifteenTestsWithFiguresFromTheSameRuns) {
  const json doc = RunJson(kSmall);
  ASSERT_TRUE(doc.contains("tests")) << doc;
  ASSERT_EQ(doc["tests"].size(), kNames.size());
  for (size_t i = 0; i < kNames.size(); ++i) {
    const json& t = doc["tests"][i];
    const std::string name = kNames[i];
    EXPECT_EQ(t["name"], name);
    EXPECT_TRUE(t["error"].is_null()) << name << ": " << t["error"];
    EXPECT_EQ(t["cycles"], CyclesOf(t["group"])) << name;
    ExpectOrdered(t["ms"], name + " ms");
    ExpectOrdered(t["us"], name + " us");
    ExpectOrdered(t["us_per_cycle"], name + " us_per_cycle");
    if (HasFailure()) return;
    // The label's milliseconds and the microseconds are two readings of the
    // same interval: whole ticks against nanoseconds, so never a whole
    // millisecond apart. Figures from different runs would stray.
    for (const char* stat : {"min", "median", "max"}) {
      const double ms = t["ms"][stat].get<double>(), us = t["us"][stat].get<double>();
      EXPECT_LT(std::fabs(ms - us / 1000), 1.0) << name << " " << stat << ": " << ms << " ms vs " << us << " us";
      EXPECT_DOUBLE_EQ(t["us_per_cycle"][stat].get<double>(), us / (t["cycles"].get<int>() + 1)) << name << " " << stat;
    }
    EXPECT_FALSE(t.contains("ratio")) << name;
  }
  const json& m = doc["machine"];
  EXPECT_EQ(m["display"], std::getenv("DISPLAY"));
  EXPECT_FALSE(m["x_server_vendor"].get<std::string>().empty());
  EXPECT_GT(m["screen"]["width"].get<int>(), 0);
  EXPECT_FALSE(m["font"]["family"].get<std::string>().empty());
  EXPECT_GT(m["font"]["pixel_size"].get<double>(), 0);
  EXPECT_TRUE(doc["warnings"].is_array());
  EXPECT_EQ(doc["settings"]["repeat"], 2);
  EXPECT_EQ(doc["settings"]["warmup"], 0);
  EXPECT_EQ(doc["settings"]["bar"], 22);
}

TEST_F(BatchRun, CsvAndTableHoldOneRowPerTestInButtonOrder) {
  std::vector<std::string> args = kSmall;
  args.insert(args.end(), {"--format", "csv", "--output", Path("report.csv").string()});
  const Outcome csv = Run(args);
  ASSERT_EQ(csv.status, 0) << csv.err;
  EXPECT_EQ(csv.out, "") << "the report went to stdout instead of --output";
  std::istringstream lines(ReadAll(Path("report.csv")));
  std::string line;
  std::vector<std::string> records;
  while (std::getline(lines, line))
    if (line.rfind('#', 0) != 0) records.push_back(line);
  ASSERT_EQ(records.size(), kNames.size() + 1) << ReadAll(Path("report.csv"));
  const auto fields = [](const std::string& record) { return std::count(record.begin(), record.end(), ',') + 1; };
  EXPECT_EQ(records[0].rfind("test,caption,group,kind,cycles,", 0), 0u) << records[0];
  for (size_t i = 0; i < kNames.size(); ++i) {
    EXPECT_EQ(records[i + 1].rfind(kNames[i] + ",", 0), 0u) << records[i + 1];
    // Every kind holds one comma, inside its quotes: past that one, each
    // record has as many fields as the header.
    EXPECT_EQ(fields(records[i + 1]) - 1, fields(records[0])) << records[i + 1];
  }

  const Outcome table = Run(kSmall);
  ASSERT_EQ(table.status, 0) << table.err;
  std::vector<std::string> rows;
  std::istringstream text(table.out);
  while (std::getline(text, line))
    if (line.rfind("Button", 0) == 0) rows.push_back(line.substr(0, line.find(' ')));
  EXPECT_EQ(rows, kNames) << table.out;
}

TEST_F(BatchRun, CompareGivesNewOverOldMedianPerCycleForEachTest) {
  // Against its own earlier report: the same work, so a ratio near 1. The
  // bounds are wide; this only shows the right rows are divided.
  const std::vector<std::string> steady = {"--counter", "200", "--growing", "200", "--bar", "200",
                                           "--repeat",  "3",   "--warmup",  "1"};
  std::vector<std::string> first = steady;
  first.insert(first.end(), {"--format", "json", "--output", Path("old.json").string()});
  ASSERT_EQ(Run(first).status, 0);
  std::vector<std::string> again = steady;
  again.insert(again.end(), {"--compare", Path("old.json").string()});
  const json doc = RunJson(again);
  ASSERT_EQ(doc["tests"].size(), kNames.size());
  EXPECT_EQ(doc["settings"]["compare"], Path("old.json").string());
  for (const json& t : doc["tests"]) {
    ASSERT_TRUE(t["ratio"].is_number()) << t;
    EXPECT_GT(t["ratio"].get<double>(), 0.2) << t;
    EXPECT_LT(t["ratio"].get<double>(), 5.0) << t;
  }

  // Against a made-up report with known figures: the arithmetic exactly.
  json old = {{"tests", json::array()}};
  for (size_t i = 0; i < kNames.size(); ++i) {
    if (kNames[i] == "Button4") continue;  // missing from the old report
    json per_cycle = {{"min", 0.001}, {"median", 0.25 * static_cast<double>(i + 1)}, {"max", 1000}};
    if (kNames[i] == "Button2") per_cycle = nullptr;           // an error row back then
    if (kNames[i] == "Button3") per_cycle["median"] = 0;       // nothing to divide by
    old["tests"].push_back({{"name", kNames[i]}, {"us_per_cycle", per_cycle}});
  }
  std::ofstream(Path("made.json")) << old.dump();
  std::vector<std::string> made = kSmall;
  made.insert(made.end(), {"--compare", Path("made.json").string()});
  const json against = RunJson(made);
  ASSERT_EQ(against["tests"].size(), kNames.size());
  for (size_t i = 0; i < kNames.size(); ++i) {
    const json& t = against["tests"][i];
    if (kNames[i] == "Button2" || kNames[i] == "Button3" || kNames[i] == "Button4") {
      EXPECT_TRUE(t["ratio"].is_null()) << t;
      continue;
    }
    ASSERT_TRUE(t["ratio"].is_number()) << t;
    const double expected = t["us_per_cycle"]["median"].get<double>() / (0.25 * static_cast<double>(i + 1));
    EXPECT_NEAR(t["ratio"].get<double>(), expected, expected * 1e-12) << t;
  }
}

TEST_F(BatchRun, ChartIsWellFormedSvgWithOneBarPerTestScaledToItsMedian) {
  std::vector<std::string> args = kSmall;
  args.insert(args.end(), {"--chart", Path("chart.svg").string()});
  const json doc = RunJson(args);
  ASSERT_EQ(doc["tests"].size(), kNames.size());

  const std::string lint = std::string(XMLLINT) + " --noout " + Path("chart.svg").string();
  ASSERT_EQ(std::system(lint.c_str()), 0) << ReadAll(Path("chart.svg"));
  EXPECT_EQ(XPath(Path("chart.svg"), "count(//*[local-name()='rect'][@class='bar'])"), "15");
  for (const std::string& name : kNames)
    EXPECT_EQ(XPath(Path("chart.svg"), "count(//*[local-name()='text'][.='" + name + "'])"), "1") << name;

  // Bars share one scale: width / median is the same for all of them.
  std::istringstream widths(XPath(Path("chart.svg"), "//*[@class='bar']/@width"));
  std::vector<double> width, scale;
  for (std::string attribute; widths >> attribute;) {
    width.push_back(std::stod(attribute.substr(attribute.find('"') + 1)));
    scale.push_back(width.back() / doc["tests"][scale.size()]["us_per_cycle"]["median"].get<double>());
  }
  ASSERT_EQ(scale.size(), kNames.size());
  const size_t widest = std::max_element(width.begin(), width.end()) - width.begin();
  for (size_t i = 0; i < scale.size(); ++i)
    if (width[i] > 2) {  // thinner bars are mostly rounding
      EXPECT_NEAR(scale[i], scale[widest], scale[widest] * 0.02) << kNames[i] << " against " << kNames[widest];
    }
}

TEST_F(BatchRun, ATestThatRaisesGetsAnErrorRowAndTheOthersStillRun) {
  std::vector<std::string> args = {"--counter", "5", "--growing", "5", "--bar", "-1", "--repeat", "2", "--warmup",
                                   "1", "--format", "json"};
  const Outcome o = Run(args);
  EXPECT_EQ(o.status, 1) << o.err;
  const json doc = json::parse(o.out);
  ASSERT_EQ(doc["tests"].size(), kNames.size());
  for (const json& t : doc["tests"]) {
    if (t["name"] == "Button15") {
      EXPECT_EQ(t["error"], "TProgressBar property out of range");
      EXPECT_TRUE(t["ms"].is_null() && t["us"].is_null() && t["us_per_cycle"].is_null()) << t;
      continue;
    }
    EXPECT_TRUE(t["error"].is_null()) << t;
    ExpectOrdered(t["us"], t["name"].get<std::string>());
    if (t["name"] == "Button16") {
      // No cycle ran: a time, but nothing per cycle.
      EXPECT_EQ(t["cycles"], -1);
      EXPECT_TRUE(t["us_per_cycle"].is_null()) << t;
    }
  }

  const Outcome table = Run({"--bar", "-1", "--repeat", "1", "--warmup", "0", "bar"});
  EXPECT_EQ(table.status, 1);
  EXPECT_NE(table.out.find("error: TProgressBar property out of range"), std::string::npos) << table.out;
}

TEST_F(BatchRun, UnusableFilesExitWithTwoAndOneLine) {
  std::ofstream(Path("broken.json")) << "{\"tests\": [";
  std::ofstream(Path("other.json")) << "{\"results\": []}";
  struct Case {
    std::vector<std::string> args;
    std::string mentions;
  } cases[] = {
      {{"--output", Path("missing/dir/out.txt").string()}, "missing/dir/out.txt"},
      {{"--output", Path("").string()}, "--output"},  // a folder
      {{"--chart", Path("missing/chart.svg").string()}, "missing/chart.svg"},
      {{"--compare", Path("absent.json").string()}, "absent.json"},
      {{"--compare", Path("broken.json").string()}, "not JSON"},
      {{"--compare", Path("other.json").string()}, "\"tests\""},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = c.args;
    args.insert(args.end(), {"--repeat", "1", "--warmup", "0", "Button1"});
    const Outcome o = Run(args);
    EXPECT_EQ(o.status, 2) << c.mentions;
    EXPECT_EQ(o.out, "") << c.mentions;
    EXPECT_EQ(std::count(o.err.begin(), o.err.end(), '\n'), 1) << o.err;
    EXPECT_NE(o.err.find(c.mentions), std::string::npos) << o.err;
  }
}

TEST_F(BatchRun, WithoutADisplayOneLineAndExitTwo) {
  std::ofstream(Path("kept.json")) << "earlier report";
  // A display number nothing serves.
  std::string dead;
  for (int n = 900; n < 1000 && dead.empty(); ++n)
    if (!fs::exists("/tmp/.X" + std::to_string(n) + "-lock") && !fs::exists("/tmp/.X11-unix/X" + std::to_string(n)))
      dead = ":" + std::to_string(n);
  ASSERT_FALSE(dead.empty());
  for (const std::string& display : {std::string(), dead}) {
    const Outcome o = Run({"--output", Path("kept.json").string()}, display);
    EXPECT_EQ(o.status, 2) << display;
    EXPECT_EQ(o.out, "");
    EXPECT_EQ(std::count(o.err.begin(), o.err.end(), '\n'), 1) << o.err;
    EXPECT_NE(o.err.find(display.empty() ? "DISPLAY is not set" : "display " + dead), std::string::npos) << o.err;
    EXPECT_EQ(ReadAll(Path("kept.json")), "earlier report") << "the output file was touched";
  }
}

}  // namespace
