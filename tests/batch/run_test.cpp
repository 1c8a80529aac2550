// drawbench-batch as a process: it opens the real window on the current
// display, runs the tests through their handlers and writes its report.
// Timings are never checked, only what the report holds and how it is built.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <chrono>
#include <cmath>
#include <functional>
#include <set>
#include <thread>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "TimedTests.h"
#include "child_process.h"
#include "ping.h"  // after gtest: Xlib defines None, Bool and Status as macros

extern char** environ;

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// The window's table of timed tests, as the runner reads it.
std::vector<std::string> Column(std::string_view timed::TestInfo::*field) {
  std::vector<std::string> column;
  for (const timed::TestInfo& test : timed::kTests) column.emplace_back(test.*field);
  return column;
}
const std::vector<std::string> kIds = Column(&timed::TestInfo::id);
const std::vector<std::string> kNames = Column(&timed::TestInfo::name);

// Small, and different per group, so a count taken from the wrong group
// shows. The growing tests run a few milliseconds, so that their label's
// milliseconds say something about which run the microseconds came from.
const std::vector<std::string> kSmall = {"--counter", "20", "--growing", "300", "--bar", "22", "--repeat", "2",
                                         "--warmup", "0"};

using child::Outcome;
using child::ReadAll;

class BatchRun : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/drawbench-batch-test.XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
  }
  void TearDown() override { fs::remove_all(dir_); }

  fs::path Path(const std::string& name) const { return dir_ / name; }

  // Starts the program with `args`, its output going to files here;
  // `display` replaces DISPLAY ("" removes it). -1 when it cannot start.
  pid_t Start(const std::vector<std::string>& args, const std::optional<std::string>& display = std::nullopt) {
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e)
      if ((!display || std::strncmp(*e, "DISPLAY=", 8) != 0) && std::strncmp(*e, "XDG_DATA_HOME=", 14) != 0)
        env.emplace_back(*e);
    // Finished runs are saved: into a store of this test's own, never the user's.
    env.push_back("XDG_DATA_HOME=" + Path("data").string());
    if (display && !display->empty()) env.push_back("DISPLAY=" + *display);

    std::vector<std::string> argv = {DRAWBENCH_BATCH_BIN};
    argv.insert(argv.end(), args.begin(), args.end());
    return child::Spawn(argv, env, Path("stdout"), Path("stderr"));
  }

  // Runs the program to its end.
  Outcome Run(const std::vector<std::string>& args, const std::optional<std::string>& display = std::nullopt) {
    return child::Finish(Start(args, display), Path("stdout"), Path("stderr"));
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
  fs::path dir_;
};

int CyclesOf(const std::string& group) { return group == "counter" ? 20 : group == "growing" ? 300 : 22; }

void ExpectOrdered(const json& s, const std::string& what) {
  ASSERT_TRUE(s.is_object()) << what << ": " << s;
  EXPECT_GE(s["min"].get<double>(), 0) << what;
  EXPECT_LE(s["min"].get<double>(), s["median"].get<double>()) << what;
  EXPECT_LE(s["median"].get<double>(), s["max"].get<double>()) << what;
  EXPECT_LE(s["ci_low"].get<double>(), s["median"].get<double>()) << what;
  EXPECT_GE(s["ci_high"].get<double>(), s["median"].get<double>()) << what;
}

TEST_F(BatchRun, JsonReportHoldsAllFifteenTestsWithEverySampleAndFiguresFromThem) {
  const json doc = RunJson(kSmall);
  ASSERT_TRUE(doc.contains("tests")) << doc;
  EXPECT_EQ(doc["schema_version"], 2);
  EXPECT_FALSE(doc["tool"]["version"].get<std::string>().empty());
  ASSERT_EQ(doc["tests"].size(), kNames.size());
  std::set<std::string> ids;
  for (size_t i = 0; i < kNames.size(); ++i) {
    const json& t = doc["tests"][i];
    const std::string name = kNames[i];
    EXPECT_EQ(t["name"], name);
    ids.insert(t["id"].get<std::string>());
    EXPECT_TRUE(t["error"].is_null()) << name << ": " << t["error"];
    EXPECT_EQ(t["valid"], true) << name << ": " << t["invalid_reason"];
    EXPECT_EQ(t["cycles"], CyclesOf(t["group"])) << name;
    ExpectOrdered(t["ms"], name + " ms");
    ExpectOrdered(t["us"], name + " us");
    ExpectOrdered(t["us_per_cycle"], name + " us_per_cycle");
    if (HasFailure()) return;
    const json& us = t["samples"]["us"];
    const json& ms = t["samples"]["ms"];
    ASSERT_EQ(us.size(), 2u) << name;
    ASSERT_EQ(ms.size(), 2u) << name;
    // The label's milliseconds and the microseconds are two readings of the
    // same interval: whole ticks against nanoseconds, so never a whole
    // millisecond apart. Samples from different runs would stray.
    for (size_t k = 0; k < us.size(); ++k)
      EXPECT_LT(std::fabs(ms[k].get<double>() - us[k].get<double>() / 1000), 1.0) << name << " run " << k;
    const double lo = std::min(us[0].get<double>(), us[1].get<double>());
    EXPECT_DOUBLE_EQ(t["us_per_cycle"]["min"].get<double>(), lo / (t["cycles"].get<int>() + 1)) << name;
    EXPECT_FALSE(t.contains("comparison")) << name;
  }
  EXPECT_EQ(ids.size(), kNames.size()) << "test ids are not unique";
  const json& m = doc["machine"];
  EXPECT_EQ(m["display"], std::getenv("DISPLAY"));
  EXPECT_FALSE(m["x_server_vendor"].get<std::string>().empty());
  EXPECT_GT(m["screen"]["width"].get<int>(), 0);
  EXPECT_FALSE(m["font"]["family"].get<std::string>().empty());
  EXPECT_GT(m["font"]["pixel_size"].get<double>(), 0);
  EXPECT_TRUE(m["rendering"] == "software" || m["rendering"] == "hardware" || m["rendering"] == "unknown") << m;
  // Placement is chosen and recorded: same by default, where it can be set.
  const json& p = doc["placement"];
  EXPECT_EQ(p["mode"], "same");
  if (p["applied"] == true) {
    EXPECT_EQ(p["runner_cpus"].size(), 1u) << p;
    EXPECT_EQ(p["runner_cpus"], p["server_cpus"]) << p;
  } else {
    EXPECT_FALSE(p["reason"].get<std::string>().empty()) << p;
  }
  EXPECT_EQ(doc["load_average"]["start"].size(), 3u);
  EXPECT_EQ(doc["load_average"]["end"].size(), 3u);
  EXPECT_TRUE(doc["warnings"].is_array());
  EXPECT_EQ(doc["settings"]["rounds"], 2);
  EXPECT_EQ(doc["settings"]["warmup"], 0);
  EXPECT_EQ(doc["settings"]["bar"], 22);
}

TEST_F(BatchRun, JsonReportValidatesAgainstItsSchema) {
  const std::string validator = std::string(SCHEMA_VALIDATOR);
  std::vector<std::string> args = kSmall;
  args.insert(args.end(), {"--format", "json", "--output", Path("report.json").string(), "--bar", "-1"});
  // The bar tests raise with a negative count: error rows must validate too.
  ASSERT_EQ(Run(args).status, 1);
  const std::string command = validator + " " + std::string(REPORT_SCHEMA) + " " + Path("report.json").string();
  EXPECT_EQ(std::system(command.c_str()), 0) << command;
}

TEST_F(BatchRun, CsvLoadsAsOneHeaderAndOneRecordPerTestInButtonOrder) {
  std::vector<std::string> args = kSmall;
  args.insert(args.end(), {"--format", "csv", "--output", Path("report.csv").string()});
  const Outcome csv = Run(args);
  ASSERT_EQ(csv.status, 0) << csv.err;
  EXPECT_EQ(csv.out, "") << "the report went to stdout instead of --output";
  // Python's csv module, as a reader that knows nothing of ours.
  const std::string command = "python3 -c \"import csv,sys; rows=list(csv.DictReader(open(sys.argv[1])));"
                              " print(' '.join(r['test'] for r in rows));"
                              " assert all(r['cpu_placement'] and r['host'] and r['us_per_cycle_median'] for r in rows)\" " +
                              Path("report.csv").string() + " > " + Path("names").string();
  ASSERT_EQ(std::system(command.c_str()), 0) << ReadAll(Path("report.csv"));
  std::string expected;
  for (const std::string& name : kNames) expected += (expected.empty() ? "" : " ") + name;
  EXPECT_EQ(ReadAll(Path("names")), expected + "\n");

  const Outcome table = Run(kSmall);
  ASSERT_EQ(table.status, 0) << table.err;
  std::vector<std::string> rows;
  std::istringstream text(table.out);
  for (std::string line; std::getline(text, line);)
    if (line.rfind("Button", 0) == 0) rows.push_back(line.substr(0, line.find(' ')));
  EXPECT_EQ(rows, kNames) << table.out;
}

// A report as an earlier run would have written it, with chosen samples.
json MadeReport(const std::function<double(size_t)>& per_cycle) {
  json tests = json::array();
  for (size_t i = 0; i < kNames.size(); ++i) {
    const std::string group(timed::GroupName(timed::kTests[i].group));
    const int cycles = CyclesOf(group);
    json us = json::array();
    for (int k = 0; k < 9; ++k) us.push_back(per_cycle(i) * (cycles + 1) * (1 + 0.001 * k));
    tests.push_back({{"id", kIds[i]}, {"name", kNames[i]}, {"cycles", cycles}, {"valid", true}, {"error", nullptr},
                     {"samples", {{"us", us}, {"ms", json::array()}}}});
  }
  return {{"schema_version", 1}, {"tool", {{"name", "drawbench-batch"}, {"version", "0"}}}, {"tests", tests}};
}

TEST_F(BatchRun, CompareGivesARatioWithItsIntervalAndAVerdictPerTest) {
  // Against its own earlier report: the same work, so a ratio near 1. Five
  // rounds: with fewer than three a rank test can say nothing.
  std::vector<std::string> steady = kSmall;
  steady[7] = "5";
  std::vector<std::string> first = steady;
  first.insert(first.end(), {"--format", "json", "--output", Path("old.json").string()});
  ASSERT_EQ(Run(first).status, 0);
  std::vector<std::string> again = steady;
  again.insert(again.end(), {"--compare", Path("old.json").string()});
  const json doc = RunJson(again);
  ASSERT_EQ(doc["tests"].size(), kNames.size());
  EXPECT_EQ(doc["settings"]["compare"], Path("old.json").string());
  for (const json& t : doc["tests"]) {
    const json& c = t["comparison"];
    ASSERT_TRUE(c.is_object()) << t;
    EXPECT_GT(c["ratio"].get<double>(), 0.2) << t;
    EXPECT_LT(c["ratio"].get<double>(), 5.0) << t;
    EXPECT_LE(c["ratio_ci_low"].get<double>(), c["ratio"].get<double>()) << t;
    EXPECT_GE(c["ratio_ci_high"].get<double>(), c["ratio"].get<double>()) << t;
  }

  // Against made-up runs ten thousand times faster and slower than anything
  // real: every verdict must say so.
  for (const auto& [factor, verdict] : {std::pair{10000.0, "faster"}, std::pair{0.0001, "slower"}}) {
    std::ofstream(Path("made.json")) << MadeReport([&](size_t i) { return factor * (i + 1); }).dump();
    std::vector<std::string> made = steady;
    made.insert(made.end(), {"--compare", Path("made.json").string()});
    const json against = RunJson(made);
    ASSERT_EQ(against["tests"].size(), kNames.size());
    for (const json& t : against["tests"]) EXPECT_EQ(t["comparison"]["verdict"], verdict) << t;
  }
}

TEST_F(BatchRun, AFinishedRunIsSavedWithItsSamplesAndLastNamesItForACompare) {
  std::vector<std::string> steady = kSmall;
  steady[7] = "5";  // rounds: a rank test needs three or more
  std::vector<std::string> first = steady;
  first.insert(first.end(), {"--format", "json", "--output", Path("first.json").string()});
  const Outcome saved = Run(first);
  ASSERT_EQ(saved.status, 0) << saved.err;
  const size_t at = saved.err.find("saved as run ");
  ASSERT_NE(at, std::string::npos) << saved.err;
  const std::string id = saved.err.substr(at + 13, 16);
  EXPECT_TRUE(fs::exists(Path("data/drawbench/results.sqlite")));
  std::vector<std::string> unsaved = kSmall;
  unsaved.push_back("--no-save");
  ASSERT_EQ(Run(unsaved).status, 0);

  // The stored run holds the samples the report gave.
  const Outcome exported = Run({"export", id});
  ASSERT_EQ(exported.status, 0) << exported.err;
  const json stored = json::parse(exported.out), written = json::parse(ReadAll(Path("first.json")));
  ASSERT_EQ(stored["tests"].size(), kIds.size());
  for (size_t i = 0; i < kIds.size(); ++i)
    EXPECT_EQ(stored["tests"][i]["samples"], written["tests"][i]["samples"]) << kIds[i];

  std::vector<std::string> again = steady;
  again.insert(again.end(), {"--compare", "last"});
  const json doc = RunJson(again);
  EXPECT_EQ(doc["settings"]["compare"], "run " + id);
  for (const json& t : doc["tests"]) EXPECT_TRUE(t["comparison"]["ratio"].is_number()) << t;
  const Outcome history = Run({"history", "--format", "json"});
  const json runs = json::parse(history.out);
  ASSERT_EQ(runs.size(), 2u) << "the --no-save run was saved, or a run was lost";
  EXPECT_EQ(runs[1]["id"], id);
}

TEST_F(BatchRun, RunsThatCannotBeComparedAreRefused) {
  json other_counts = MadeReport([](size_t) { return 1.0; });
  other_counts["tests"][0]["cycles"] = 21;
  std::ofstream(Path("counts.json")) << other_counts.dump();
  json fewer = MadeReport([](size_t) { return 1.0; });
  fewer["tests"].erase(fewer["tests"].begin() + 3);
  std::ofstream(Path("fewer.json")) << fewer.dump();
  for (const char* file : {"counts.json", "fewer.json"}) {
    std::vector<std::string> args = kSmall;
    args.insert(args.end(), {"--compare", Path(file).string()});
    const Outcome o = Run(args);
    EXPECT_EQ(o.status, 2) << file;
    EXPECT_EQ(o.out, "");
    EXPECT_EQ(std::count(o.err.begin(), o.err.end(), '\n'), 1) << o.err;
    EXPECT_NE(o.err.find("cannot compare"), std::string::npos) << o.err;
  }
}

TEST_F(BatchRun, ChartIsWellFormedSvgWithAPanelPerGroupAndBarsScaledToTheirMedian) {
  std::vector<std::string> args = kSmall;
  args.insert(args.end(), {"--chart", Path("chart.svg").string()});
  const json doc = RunJson(args);
  ASSERT_EQ(doc["tests"].size(), kNames.size());

  const std::string lint = std::string(XMLLINT) + " --noout " + Path("chart.svg").string();
  ASSERT_EQ(std::system(lint.c_str()), 0) << ReadAll(Path("chart.svg"));
  EXPECT_EQ(XPath(Path("chart.svg"), "count(//*[local-name()='rect'][@class='bar'])"), "15");
  EXPECT_EQ(XPath(Path("chart.svg"), "count(//*[local-name()='line'][@class='axis'])"), "3");
  for (const std::string& name : kNames)
    EXPECT_EQ(XPath(Path("chart.svg"), "count(//*[local-name()='text'][.='" + name + "'])"), "1") << name;

  // Within a group, bars share one scale: width / median is the same for all.
  std::istringstream widths(XPath(Path("chart.svg"), "//*[@class='bar']/@width"));
  std::vector<double> width, scale;
  for (std::string attribute; widths >> attribute;) {
    width.push_back(std::stod(attribute.substr(attribute.find('"') + 1)));
    scale.push_back(width.back() / doc["tests"][scale.size()]["us_per_cycle"]["median"].get<double>());
  }
  ASSERT_EQ(scale.size(), kNames.size());
  for (auto [first, last] : {std::pair{0, 8}, std::pair{8, 13}, std::pair{13, 15}}) {
    const size_t widest = std::max_element(width.begin() + first, width.begin() + last) - width.begin();
    for (int i = first; i < last; ++i) {
      if (width[i] > 2) {  // thinner bars are mostly rounding
        EXPECT_NEAR(scale[i], scale[widest], scale[widest] * 0.02) << kNames[i] << " against " << kNames[widest];
      }
    }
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

TEST_F(BatchRun, MinTimeChoosesCountsThatMakeEachRunLastThatLong) {
  const json doc = RunJson({"--min-time", "30", "--repeat", "2", "--warmup", "0", "Button1", "Button15"});
  ASSERT_EQ(doc["tests"].size(), 2u);
  EXPECT_EQ(doc["settings"]["min_time_ms"], 30);
  for (const json& t : doc["tests"]) {
    EXPECT_GT(t["cycles"].get<int>(), 100) << t;
    for (const json& us : t["samples"]["us"]) EXPECT_GE(us.get<double>(), 30000 * 0.5) << t;
  }
}

// Everything that makes nothing run: exit 2, one line, nothing on stdout, and
// the earlier --output file as it was.
TEST_F(BatchRun, UnusableInputExitsWithTwoAndOneLineAndLeavesTheOutputAlone) {
  std::ofstream(Path("broken.json")) << "{\"tests\": [";
  std::ofstream(Path("huge.json")) << R"({"tests":[{"name":"Button1","us_per_cycle":{"median":1e400}}]})";
  std::ofstream(Path("empty.json"));
  std::ofstream(Path("kept.txt")) << "earlier report";
  fs::create_directory(Path("dir"));
  const std::string kept = Path("kept.txt").string();
  struct Case {
    std::vector<std::string> args;
    std::string mentions;
  } cases[] = {
      {{"--output", Path("missing/dir/out.txt").string()}, "missing/dir/out.txt"},
      {{"--output", Path("dir").string()}, "--output"},
      {{"--output", kept, "--chart", Path("missing/chart.svg").string()}, "missing/chart.svg"},
      {{"--output", kept, "--chart", kept}, "same file"},
      {{"--output", kept, "--chart", Path("./dir/../kept.txt").string()}, "same file"},
      {{"--output", kept, "--compare", Path("absent.json").string()}, "absent.json"},
      {{"--output", kept, "--compare", Path("broken.json").string()}, "broken.json"},
      {{"--output", kept, "--compare", Path("huge.json").string()}, "huge.json"},
      {{"--output", kept, "--compare", Path("empty.json").string()}, "empty"},
      {{"--output", kept, "--compare", "/dev/zero"}, "/dev/zero"},
      {{"--output", kept, "--cpu", "near"}, "--cpu"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = c.args;
    args.insert(args.end(), {"--repeat", "1", "--warmup", "0", "Button1"});
    const Outcome o = Run(args);
    EXPECT_EQ(o.status, 2) << c.mentions;
    EXPECT_EQ(o.out, "") << c.mentions;
    EXPECT_EQ(std::count(o.err.begin(), o.err.end(), '\n'), 1) << o.err;
    EXPECT_NE(o.err.find(c.mentions), std::string::npos) << o.err;
    EXPECT_EQ(o.err.find("No such file"), c.mentions == "empty" ? std::string::npos : o.err.find("No such file"))
        << "a stale error number: " << o.err;
    EXPECT_EQ(ReadAll(Path("kept.txt")), "earlier report") << c.mentions;
  }
  // Only the files we made are left: no temporary ones.
  size_t files = 0;
  for (const auto& entry : fs::directory_iterator(Path(""))) files += entry.path().filename().string()[0] == '.';
  EXPECT_EQ(files, 0u) << "temporary files left behind";
}

TEST_F(BatchRun, AReportThatCannotBeWrittenHasAnExitStatusOfItsOwn) {
  // Standard output on a full device: everything ran, the writing failed.
  const Outcome o = Run({"--repeat", "1", "--warmup", "0", "Button1", "--output", "/dev/full"});
  EXPECT_EQ(o.status, 4) << o.err;
  EXPECT_NE(o.err.find("/dev/full"), std::string::npos) << o.err;
  // The run itself is not lost with its report: it was stored first.
  const Outcome history = Run({"history", "--format", "json"});
  EXPECT_EQ(history.status, 0) << history.err;
  EXPECT_EQ(json::parse(history.out.empty() ? "[]" : history.out).size(), 1u) << history.out;
}

// Under nohup, or as a background job of a script, a signal is ignored from
// the start: it must stay without effect, the run written and stored.
TEST_F(BatchRun, ASignalIgnoredFromTheStartCostsNothing) {
  struct sigaction ignore {}, before {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  sigaction(SIGHUP, &ignore, &before);  // the child inherits it, as from nohup
  const pid_t pid = Start({"--growing", "30000", "--repeat", "4", "--warmup", "0", "--format", "json", "--output",
                           Path("out.json").string(), "--chart", Path("chart.svg").string(), "Button9"});
  sigaction(SIGHUP, &before, nullptr);
  ASSERT_GT(pid, 0);
  for (int i = 0; i < 20; ++i) {  // through the run and into the writing of its files
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
    kill(pid, SIGHUP);  // harmless once it has ended: it is not reaped before Finish
  }
  const Outcome o = child::Finish(pid, Path("stdout"), Path("stderr"));
  EXPECT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(json::parse(ReadAll(Path("out.json"))).value("tests", json::array()).size(), 1u);
  EXPECT_NE(ReadAll(Path("chart.svg")).find("<svg"), std::string::npos);
  EXPECT_NE(o.err.find("saved as run"), std::string::npos) << o.err;
}

// The X server ending mid-run ends the program at once: the files from
// before stay as they were, and no temporary file is left beside them.
TEST_F(BatchRun, TheDisplayEndingMidRunLeavesTheEarlierFilesAndNoTemporaryOnes) {
  std::ofstream(Path("out.json")) << "earlier report";
  std::ofstream(Path("chart.svg")) << "earlier chart";
  // A server of this test's own, which it may end: it writes its display number when ready.
  const pid_t server = child::Spawn({"/usr/bin/Xvfb", "-displayfd", "1", "-screen", "0", "1024x768x24", "-nolisten",
                                     "tcp"},
                                    {"PATH=/usr/bin:/bin"}, Path("server.out"), Path("server.err"));
  ASSERT_GT(server, 0);
  std::string number;
  for (int waited = 0; waited < 10000 && number.find('\n') == std::string::npos; waited += 50) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    number = ReadAll(Path("server.out"));
  }
  if (number.find('\n') == std::string::npos) {
    kill(server, SIGTERM);
    waitpid(server, nullptr, 0);
    FAIL() << "Xvfb did not start: " << ReadAll(Path("server.err"));
  }
  number.pop_back();
  const pid_t pid = Start({"--growing", "100000", "--repeat", "50", "--format", "json", "--output",
                           Path("out.json").string(), "--chart", Path("chart.svg").string(), "growing"},
                          ":" + number);
  std::this_thread::sleep_for(std::chrono::milliseconds(2000));
  kill(server, SIGKILL);
  waitpid(server, nullptr, 0);
  const Outcome o = child::Finish(pid, Path("stdout"), Path("stderr"));
  EXPECT_NE(o.status, 0) << o.err;
  EXPECT_EQ(ReadAll(Path("out.json")), "earlier report");
  EXPECT_EQ(ReadAll(Path("chart.svg")), "earlier chart");
  for (const auto& entry : fs::directory_iterator(Path("")))
    EXPECT_NE(entry.path().filename().string()[0], '.') << "left behind: " << entry.path();
}

TEST_F(BatchRun, AnInterruptedRunLeavesTheEarlierFilesIntactAndNoTemporaryOnes) {
  std::ofstream(Path("out.json")) << "earlier report";
  std::ofstream(Path("chart.svg")) << "earlier chart";
  for (int signal : {SIGINT, SIGTERM}) {
    // Long enough to be interrupted in the middle of its rounds.
    const std::vector<std::string> args = {"--growing", "100000", "--repeat", "50", "--format", "json", "--output",
                                           Path("out.json").string(), "--chart", Path("chart.svg").string(), "growing"};
    const pid_t pid = Start(args);
    ASSERT_GT(pid, 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    kill(pid, signal);
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signal) << "status " << status;
    EXPECT_EQ(ReadAll(Path("out.json")), "earlier report");
    EXPECT_EQ(ReadAll(Path("chart.svg")), "earlier chart");
    for (const auto& entry : fs::directory_iterator(Path("")))
      EXPECT_NE(entry.path().filename().string()[0], '.') << "left behind: " << entry.path();
  }
}

TEST_F(BatchRun, AWindowMinimisedDuringARunNeverGivesAFigure) {
  // Each run of the growing label takes about a second; the window is
  // minimised through the window manager in the middle of the first one.
  const std::vector<std::string> args = {"--growing", "150000", "--repeat", "2", "--warmup", "0", "--retries", "2",
                                         "--format", "json", "--output", Path("out.json").string(), "Button9"};
  const pid_t pid = Start(args);
  ASSERT_GT(pid, 0);
  std::this_thread::sleep_for(std::chrono::milliseconds(900));
  ASSERT_EQ(std::system("xdotool search --onlyvisible --name '^Form1$' windowminimize >/dev/null 2>&1"), 0);
  int status = 0;
  waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFEXITED(status)) << status;
  const json doc = json::parse(ReadAll(Path("out.json")));
  const json& t = doc["tests"][0];
  // Either shown again and the run repeated, or no figure at all.
  if (t["valid"] == true) {
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_GE(t["repeated"].get<int>(), 1) << t;
    EXPECT_EQ(t["samples"]["us"].size(), 2u) << t;
  } else {
    EXPECT_EQ(WEXITSTATUS(status), 3);
    EXPECT_NE(t["invalid_reason"].get<std::string>().find("minimised"), std::string::npos) << t;
    EXPECT_TRUE(t["us_per_cycle"].is_null()) << t;
  }
}

// The batch window once it is shown, or 0 after 5 s.
Window ShownBatchWindow() {
  for (int i = 0; i < 100; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    if (FILE* pipe = popen("xdotool search --onlyvisible --name '^Form1$' 2>/dev/null", "r")) {
      unsigned long id = 0;
      const bool found = fscanf(pipe, "%lu", &id) == 1;
      pclose(pipe);
      if (found) return id;
    }
  }
  return 0;
}

// A connection of the test's own, and the batch window on it once shown. The
// window goes when the run ends early: the status says so, not Xlib.
void ConnectToBatchWindow(Display*& display, Window& window) {
  display = XOpenDisplay(nullptr);
  ASSERT_NE(display, nullptr);
  XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
  window = ShownBatchWindow();
  ASSERT_NE(window, 0u) << "the batch window never showed";
}

// Another client can send the window events that claim it was hidden
// (XSendEvent); only the server's say so, and a run under such claims counts.
TEST_F(BatchRun, EventsSentByAnotherClientDoNotMakeARunNotShown) {
  const std::vector<std::string> args = {"--growing", "150000", "--repeat", "2", "--warmup", "0", "--retries", "0",
                                         "--format", "json", "--output", Path("out.json").string(), "Button9"};
  const pid_t pid = Start(args);
  ASSERT_GT(pid, 0);
  Display* display = nullptr;
  Window window = 0;
  ASSERT_NO_FATAL_FAILURE(ConnectToBatchWindow(display, window));
  // Through the runs: claims of being unmapped and fully covered, sent to the
  // window's own client alone (no event mask), as any client can.
  for (int i = 0; i < 20; ++i) {
    XEvent unmap{};
    unmap.xunmap.type = UnmapNotify;
    unmap.xunmap.event = unmap.xunmap.window = window;
    XSendEvent(display, window, False, 0, &unmap);
    XEvent covered{};
    covered.xvisibility.type = VisibilityNotify;
    covered.xvisibility.window = window;
    covered.xvisibility.state = VisibilityFullyObscured;
    XSendEvent(display, window, False, 0, &covered);
    XSync(display, False);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  XCloseDisplay(display);
  int status = 0;
  waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(WEXITSTATUS(status), 0) << ReadAll(Path("stderr"));
  const json doc = json::parse(ReadAll(Path("out.json")));
  const json& t = doc["tests"][0];
  EXPECT_EQ(t["valid"], true) << t;
  EXPECT_EQ(t["samples"]["us"].size(), 2u) << t;
}

// The window offers _NET_WM_PING, so a window manager may ping it and mark
// it "not responding" when no answer comes: between runs the runner answers.
TEST_F(BatchRun, TheWindowAnswersTheWindowManagersPing) {
  const std::vector<std::string> args = {"--counter", "2000", "--repeat", "40", "--warmup", "0", "--no-save",
                                         "Button1"};
  const pid_t pid = Start(args);
  ASSERT_GT(pid, 0);
  Display* display = nullptr;
  Window window = 0;
  ASSERT_NO_FATAL_FAILURE(ConnectToBatchWindow(display, window));
  XSelectInput(display, DefaultRootWindow(display), SubstructureNotifyMask);
  support::SendPing(display, window, 4242);  // 4242: the "timestamp" the answer carries back
  bool answered = false;
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!answered && std::chrono::steady_clock::now() < until) {
    while (XPending(display)) {
      XEvent event;
      XNextEvent(display, &event);
      answered |= support::IsPingAnswer(display, event, window, 4242);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  XCloseDisplay(display);
  int status = 0;
  waitpid(pid, &status, 0);
  EXPECT_TRUE(answered) << "no answer to _NET_WM_PING";
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << " " << ReadAll(Path("stderr"));
}

// The display says which painted figure to expect in DRAWBENCH_EXPECT_PAINT:
// frame-sync under mutter, observer under picom; unset, no compositing
// manager runs (plain openbox, Xorg), and there is none.
std::string ExpectedPaint() {
  const char* method = std::getenv("DRAWBENCH_EXPECT_PAINT");
  return method && *method ? method : "none";
}

// Short runs of every test, after a warm-up round (mutter animates a window
// it has just mapped, and frames of that animation reach the screen late).
std::vector<std::string> PaintedRuns() {
  std::vector<std::string> args = kSmall;
  args[7] = "3";  // rounds
  args[9] = "1";  // warm-up
  return args;
}

TEST_F(BatchRun, PaintedFigureIsTheCompositorsAndNeverBeforeTheDrawnOne) {
  const std::string expected = ExpectedPaint();
  std::vector<std::string> charted = PaintedRuns();
  charted.insert(charted.end(), {"--chart", Path("chart.svg").string()});
  const json doc = RunJson(charted);
  ASSERT_EQ(doc["tests"].size(), kNames.size()) << doc;
  // The chart sets a painted bar beside each drawn one, where there are painted figures.
  EXPECT_EQ(XPath(Path("chart.svg"), "count(//*[local-name()='rect'][@class='painted-bar'])"),
            expected == "none" ? "0" : std::to_string(kNames.size()));
  EXPECT_EQ(doc["painted"]["method"], expected) << doc["painted"];
  if (expected == "none") {
    EXPECT_EQ(doc["painted"]["description"], "no painted figure");
    EXPECT_TRUE(doc["painted"]["compositing_manager"].is_null()) << doc["painted"];
    for (const json& t : doc["tests"]) EXPECT_TRUE(t["painted"].is_null()) << t;
  } else {
    EXPECT_TRUE(doc["painted"]["compositing_manager"].is_string()) << doc["painted"];
    EXPECT_NE(doc["painted"]["compositing_manager"], "unnamed") << doc["painted"];
    for (const json& t : doc["tests"]) {
      const std::string name = t["name"];
      const json& p = t["painted"];
      ASSERT_TRUE(p.is_object()) << t;
      EXPECT_EQ(p["method"], expected) << name;
      EXPECT_EQ(p["timeouts"], 0) << name << ": " << p;
      const json& drawn = t["samples"]["us"];
      ASSERT_EQ(p["samples_us"].size(), drawn.size()) << name << ": " << p;
      // Run by run: a picture is painted no sooner than the server has drawn it.
      for (size_t k = 0; k < drawn.size(); ++k) {
        if (p["samples_us"][k].is_null()) continue;  // a late run, counted above
        EXPECT_GE(p["samples_us"][k].get<double>(), drawn[k].get<double>()) << name << " run " << k;
      }
      ExpectOrdered(p["us"], name + " painted us");
      EXPECT_GE(p["us"]["median"].get<double>(), t["us"]["median"].get<double>()) << name;
      EXPECT_GE(p["us_per_cycle"]["median"].get<double>(), t["us_per_cycle"]["median"].get<double>()) << name;
    }
  }
  // The table's header says the same.
  std::vector<std::string> args = PaintedRuns();
  args.insert(args.end(), {"--repeat", "1", "Button1"});
  const Outcome table = Run(args);
  ASSERT_EQ(table.status, 0) << table.err;
  EXPECT_NE(table.out.find(expected == "none" ? "no painted figure" : "painted figure by " + expected),
            std::string::npos)
      << table.out;
}

// A compositor stopped for longer than the wait's bound: the runs that end
// meanwhile have no painted figure, marked in their places and counted,
// never a time of the bound.
TEST_F(BatchRun, PaintedRunsHeldPastTheBoundAreMarkedAndNeverTimed) {
  const char* pid_text = std::getenv("WITH_DISPLAY_CM_PID");
  if (ExpectedPaint() == "none" || !pid_text || std::atol(pid_text) <= 0)
    GTEST_SKIP() << "needs a compositing manager whose process the display script names";
  const pid_t compositor = static_cast<pid_t>(std::atol(pid_text));
  // Rounds enough to outlast the stop however late the window is seen: at
  // 30 (about a second) a loaded machine let every round end before it.
  const std::vector<std::string> args = {"--growing", "3000", "--repeat", "100", "--warmup", "1", "--format", "json",
                                         "--output", Path("out.json").string(), "Button9"};
  const pid_t pid = Start(args);
  ASSERT_GT(pid, 0);
  bool shown = false;
  for (int waited = 0; waited < 20000 && !shown; waited += 100) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    shown = std::system("xdotool search --onlyvisible --name '^Form1$' >/dev/null 2>&1") == 0;
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(800));  // into the counted rounds
  kill(compositor, SIGSTOP);
  std::this_thread::sleep_for(std::chrono::milliseconds(2500));
  kill(compositor, SIGCONT);
  int status = 0;
  waitpid(pid, &status, 0);
  ASSERT_TRUE(shown) << "the window never showed";
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << ReadAll(Path("stderr"));
  const json doc = json::parse(ReadAll(Path("out.json")));
  const json& t = doc["tests"][0];
  const json& p = t["painted"];
  ASSERT_TRUE(p.is_object()) << t;
  const int late = p["timeouts"];
  EXPECT_GE(late, 1) << p;
  ASSERT_EQ(p["samples_us"].size(), t["samples"]["us"].size()) << p;
  EXPECT_EQ(std::count(p["samples_us"].begin(), p["samples_us"].end(), nullptr), late) << p;
  EXPECT_EQ(p["us"]["n"].get<int>() + late, static_cast<int>(p["samples_us"].size())) << p;
  const auto warned = std::find_if(doc["warnings"].begin(), doc["warnings"].end(), [](const json& w) {
    return w.get<std::string>().find("not painted within") != std::string::npos;
  });
  EXPECT_NE(warned, doc["warnings"].end()) << doc["warnings"];
}

// The made report with painted figures too: each run painted `lag` times
// after it was drawn, and the second run not painted within the bound.
json WithPainted(json report, double lag) {
  for (json& t : report["tests"]) {
    json samples = json::array();
    for (const json& us : t["samples"]["us"])
      samples.push_back(samples.size() == 1 ? json(nullptr) : json(us.get<double>() * lag));
    t["painted"] = {{"method", "frame-sync"}, {"samples_us", samples}};
  }
  report["painted"] = {{"method", "frame-sync"}};
  return report;
}

TEST_F(BatchRun, PaintedFiguresCompareOnlyWhenBothRunsHaveThem) {
  const bool here = ExpectedPaint() != "none";
  // Ten thousand times faster than anything real, painted or drawn.
  const json fast = MadeReport([](size_t i) { return 0.0001 * (i + 1); });
  std::ofstream(Path("drawn-only.json")) << fast.dump();
  std::ofstream(Path("painted.json")) << WithPainted(fast, 2).dump();
  struct Case {
    std::string file;
    std::string refused;  // what the one line says; empty: it runs
  } cases[] = {
      {"drawn-only.json", "it has none"},
      {"painted.json", here ? "" : "no compositing manager runs here"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = PaintedRuns();
    args.insert(args.end(), {"--compare", Path(c.file).string(), "--figure", "painted", "--format", "json"});
    const Outcome o = Run(args);
    if (!c.refused.empty()) {
      EXPECT_EQ(o.status, 2) << c.file;
      EXPECT_EQ(o.out, "") << c.file;
      EXPECT_EQ(std::count(o.err.begin(), o.err.end(), '\n'), 1) << o.err;
      EXPECT_NE(o.err.find(c.refused), std::string::npos) << o.err;
      continue;
    }
    ASSERT_EQ(o.status, 0) << o.err;
    const json doc = json::parse(o.out);
    EXPECT_EQ(doc["settings"]["figure"], "painted");
    for (const json& t : doc["tests"]) {
      EXPECT_FALSE(t.contains("comparison")) << "the drawn figure was compared too: " << t;
      const json& c = t["painted"]["comparison"];
      // Against the made run's eight painted samples (of nine): the late one left out.
      ASSERT_TRUE(c.is_object()) << t;
      EXPECT_EQ(c["old"]["n"], 8) << t;
      EXPECT_EQ(c["verdict"], "slower") << t;
    }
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
