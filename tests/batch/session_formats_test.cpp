// A comparison session's table, CSV, JSON, chart and page, on sessions made
// up here (no display): what a reader of each needs to find in it.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "json_format.h"
#include "made_session.h"
#include "session_formats.h"

namespace batch {
namespace {

using nlohmann::json;

// Tests 0..3 of the session: Button2 is 12% slower in every configuration
// but the reference, Button1 unchanged, Button6 raised in the second
// configuration, Button10 not shown in the reference.
constexpr size_t kSlower = 1, kRaised = 2, kInvalid = 3;
SessionReport Session(const std::vector<std::string>& names) {
  SessionReport s = MadeSession(names, 12, {0, 1, 5, 9}, [](size_t c, size_t t, int round) {
    const double us = (static_cast<double>(t) + 1) * (1 + 0.01 * (round % 3));
    return c > 0 && t == 1 ? us * 1.12 : us;
  });
  s.configurations[1].run.results[kRaised].error = "Access violation at address 00401A2B";
  s.configurations[0].run.results[kInvalid].invalid = "the window was not fully shown in 4 tries";
  s.comparisons = CompareEntries(s.configurations, s.figure);
  s.warnings = {"the host slowed down in round 3"};
  return s;
}

SessionReport Incomplete() {
  SessionReport s = Session({"A", "B"});
  s.lost = SessionResult::Lost{1, 3, "its process ended"};
  s.rounds_run = 4;
  return s;
}

template <typename Write>
std::string Written(Write write, const SessionReport& s) {
  std::ostringstream out;
  write(out, s);
  return out.str();
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

size_t Columns(const std::string& line) {
  size_t n = 0;
  for (char c : line) n += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  return n;
}

// The table row of a test, by its button.
std::string RowOf(const std::string& table, const std::string& button) {
  for (const std::string& line : Lines(table))
    if (line.rfind(button + " ", 0) == 0) return line;
  return "";
}

TEST(SessionTable, RowsGiveMediansRatiosAndVerdictsAndWhyATestHasNone) {
  struct Case {
    const char* what;
    SessionReport session;
    std::vector<std::string> rows;     // Button1, Button2, Button6, Button10: what each holds
    std::vector<std::string> after;    // lines after the table
    std::vector<std::string> header;   // in the header
  };
  const std::vector<Case> cases = {
      {"two configurations", Session({"A", "B"}),
       {"no change", "1.12 [1.12–1.12]  slower", "B error: Access violation", "A invalid: the window was not fully"},
       {"B against A: 0 faster, 1 slower, 1 unchanged, 2 unknown"},
       {"# A (reference): display :5, build the session's own, backend x11",
        "# B: display :6, build /opt/drawbench-B/bin/drawbench-batch", "seed 17297757509423731253",
        "# WARNING: the host slowed down in round 3"}},
      {"three configurations", Session({"A", "B", "C"}),
       {"no change  1.00 [1.00–1.00]  no change", "1.12 [1.12–1.12]  slower     1.12 [1.12–1.12]  slower", "B error: Access violation",
        "A invalid:"},
       {"B against A: 0 faster, 1 slower, 1 unchanged, 2 unknown",
        "C against A: 0 faster, 1 slower, 2 unchanged, 1 unknown"},
       {"# C: display :7"}},
      {"incomplete", Incomplete(), {"no change", "slower", "error", "invalid"},
       {"B against A: 0 faster, 1 slower, 1 unchanged, 2 unknown"},
       {"# incomplete: B lost in round 4: its process ended"}},
  };
  for (const Case& c : cases) {
    const std::string table = Written(WriteSessionTable, c.session);
    const std::vector<std::string> buttons = {"Button1", "Button2", "Button6", "Button10"};
    for (size_t i = 0; i < buttons.size(); ++i)
      EXPECT_NE(RowOf(table, buttons[i]).find(c.rows[i]), std::string::npos)
          << c.what << ": " << buttons[i] << " lacks \"" << c.rows[i] << "\" in\n" << table;
    for (const std::string& text : c.after)
      EXPECT_NE(table.find("\n" + text + "\n"), std::string::npos) << c.what << ": no line " << text << " in\n" << table;
    for (const std::string& text : c.header)
      EXPECT_NE(table.find(text), std::string::npos) << c.what << ": no " << text << " in\n" << table;
    // A raised or unshown test has no figure where it failed, nor a ratio.
    EXPECT_NE(RowOf(table, "Button6").find(" -  "), std::string::npos) << c.what;
    EXPECT_NE(RowOf(table, "Button10").find("unknown"), std::string::npos) << c.what;
  }
  // Two configurations on a terminal of 80 columns: the heading and every
  // row with figures fit; why a test has none runs on after its cells, as
  // in a run's table.
  const std::string two = Written(WriteSessionTable, Session({"A", "B"}));
  for (const std::string& line : Lines(two))
    if (line.rfind("# ", 0) != 0 && line.find(" error: ") == std::string::npos &&
        line.find(" invalid: ") == std::string::npos) {
      EXPECT_LE(Columns(line), 80u) << line;
    }
}

// ---- files read back by readers that know nothing of ours

struct TempDir {
  std::filesystem::path path;
  TempDir() {
    char name[] = "/tmp/session_formats_test.XXXXXX";
    path = mkdtemp(name);
  }
  ~TempDir() { std::filesystem::remove_all(path); }
  std::string Write(const std::string& name, const std::string& text) const {
    const std::string file = (path / name).string();
    std::ofstream(file) << text;
    return file;
  }
};

// Python's csv module reads the file; its records come back as JSON.
json CsvRecords(const TempDir& dir, const std::string& csv) {
  const std::string in = dir.Write("session.csv", csv), out = (dir.path / "records.json").string();
  const std::string command = "python3 -c \"import csv,json,sys; json.dump(list(csv.DictReader(open(sys.argv[1], "
                              "newline=''))), open(sys.argv[2], 'w'))\" " + in + " " + out;
  if (std::system(command.c_str()) != 0) return nullptr;
  return json::parse(std::ifstream(out));
}

TEST(SessionCsv, OneRecordPerTestAndConfigurationThatAnyCsvReaderLoads) {
  TempDir dir;
  SessionReport s = Session({"A", "B, \"the new one\"", "C"});
  s.configurations[2].build = "/home/x/with,comma/drawbench-batch";
  const json records = CsvRecords(dir, Written(WriteSessionCsv, s));
  ASSERT_TRUE(records.is_array());
  ASSERT_EQ(records.size(), 4u * 3u);
  // In test order, each test's configurations in order.
  const json& slower = records[3 * kSlower + 1];
  EXPECT_EQ(slower["configuration"], "B, \"the new one\"");
  EXPECT_EQ(slower["reference"], "A");
  EXPECT_EQ(slower["button"], "Button2");
  EXPECT_NEAR(std::stod(slower["ratio"].get<std::string>()), 1.12, 1e-4);
  EXPECT_EQ(slower["verdict"], "slower");
  EXPECT_EQ(slower["pairs"], "12");
  EXPECT_EQ(slower["paired_test"], "Wilcoxon signed-rank (exact)");
  EXPECT_EQ(records[3 * kSlower + 2]["build"], "/home/x/with,comma/drawbench-batch");
  // The reference compares with nothing; a raised test has no figure and no ratio.
  EXPECT_EQ(records[3 * kSlower]["verdict"], "");
  EXPECT_EQ(records[3 * kSlower]["ratio"], "");
  const json& raised = records[3 * kRaised + 1];
  EXPECT_EQ(raised["error"], "Access violation at address 00401A2B");
  EXPECT_EQ(raised["us_per_cycle_median"], "");
  EXPECT_EQ(raised["verdict"], "unknown");
  EXPECT_EQ(records[3 * kInvalid]["valid"], "false");
  for (const json& record : records) {
    EXPECT_EQ(record["seed"], std::to_string(s.seed));
    EXPECT_EQ(record["complete"], "true");
  }
  EXPECT_EQ(CsvRecords(dir, Written(WriteSessionCsv, Incomplete()))[0]["complete"], "false");
}

// What the validator finds wrong with the document; empty when it follows the schema.
std::string SchemaErrors(const TempDir& dir, const std::string& document) {
  const std::string file = dir.Write("document.json", document), errors = (dir.path / "errors").string();
  const std::string command = std::string(SCHEMA_VALIDATOR) + " " + REPORT_SCHEMA + " " + file + " 2>" + errors;
  std::ostringstream reasons;
  if (std::system(command.c_str()) == 0) return "";
  reasons << std::ifstream(errors).rdbuf();
  return reasons.str().empty() ? "invalid" : reasons.str().substr(0, 400);
}

TEST(SessionJson, OneDocumentWithEachRunWholeAndTheComparisonsThatTheSchemaDescribes) {
  TempDir dir;
  for (const SessionReport& s : {Session({"A", "B"}), Session({"A", "B", "C"}), Incomplete()}) {
    const std::string text = Written(WriteSessionJson, s);
    EXPECT_EQ(SchemaErrors(dir, text), "");
    const json doc = json::parse(text);
    EXPECT_EQ(doc["schema_version"], kSchemaVersion);
    // All 64 bits: as a number, a reader holding doubles would round it.
    ASSERT_TRUE(doc["session"]["seed"].is_string()) << doc["session"];
    EXPECT_EQ(std::stoull(doc["session"]["seed"].get<std::string>()), s.seed);
    EXPECT_EQ(doc["session"]["complete"], s.Complete());
    ASSERT_EQ(doc["configurations"].size(), s.configurations.size());
    // Each configuration's run as a run's report has it, without a version of its own.
    std::ostringstream run;
    WriteJson(run, s.configurations[1].run);
    json expected_run = json::parse(run.str());
    expected_run.erase("schema_version");
    EXPECT_EQ(doc["configurations"][1]["run"], expected_run);
    EXPECT_EQ(doc["configurations"][1]["build"], s.configurations[1].build);
    ASSERT_EQ(doc["comparisons"].size(), 4u);
    const json& slower = doc["comparisons"][kSlower];
    EXPECT_EQ(slower["id"], "counter.statictext.inttostr");
    ASSERT_EQ(slower["against"].size(), s.configurations.size() - 1);
    EXPECT_NEAR(slower["against"][0]["ratio"].get<double>(), 1.12, 1e-9);
    EXPECT_EQ(slower["against"][0]["verdict"], "slower");
    EXPECT_EQ(slower["against"][0]["pairs"], 12);
    EXPECT_TRUE(doc["comparisons"][kRaised]["against"][0]["ratio"].is_null());
    EXPECT_EQ(doc["summary"][0], json::parse(R"({"name": "B", "against": "A", "faster": 0, "slower": 1,
                                                  "unchanged": 1, "unknown": 2})"));
  }
  const json lost = json::parse(Written(WriteSessionJson, Incomplete()))["session"]["lost"];
  EXPECT_EQ(lost, json::parse(R"({"configuration": "B", "round": 4, "why": "its process ended"})"));
  // A run's document still validates, under the new version.
  std::ostringstream run;
  WriteJson(run, FullRun());
  EXPECT_EQ(SchemaErrors(dir, run.str()), "");
  // And the schema tells the two apart: a session without its seed is neither.
  json broken = json::parse(Written(WriteSessionJson, Incomplete()));
  broken["session"]["seed"] = 17;
  EXPECT_NE(SchemaErrors(dir, broken.dump()), "");
}

// Names, displays and build paths are whatever the user typed.
TEST(SessionPage, UserTextIsEscapedInThePageAndTheChart) {
  SessionReport s = Session({"A", "<script>alert(\"B\")</script> & co"});
  s.configurations[1].build = "/tmp/<b>\"x\"&y/drawbench-batch";
  s.configurations[1].display = ":6 <i>";
  s.lost = SessionResult::Lost{1, 2, "<gone> & \"away\""};
  const std::string svg = Written(WriteSessionChart, s), html = Written(WriteSessionHtml, s);
  for (const auto& [what, text] : {std::pair{"chart", svg}, std::pair{"page", html}}) {
    EXPECT_EQ(text.find("<script>"), std::string::npos) << what;
    EXPECT_EQ(text.find("<gone>"), std::string::npos) << what;
    EXPECT_NE(text.find("&lt;script&gt;alert(&quot;B&quot;)&lt;/script&gt; &amp; co"), std::string::npos) << what;
  }
  for (const char* raw : {"/tmp/<b>", ":6 <i>", "&y/", "> & co"}) EXPECT_EQ(html.find(raw), std::string::npos) << raw;
  EXPECT_NE(html.find("/tmp/&lt;b&gt;&quot;x&quot;&amp;y/drawbench-batch"), std::string::npos);
}

TEST(SessionPage, ShowsTheCountsTheConfigurationsTheTableAndTheChart) {
  const SessionReport s = Incomplete();
  const std::string html = Written(WriteSessionHtml, s);
  EXPECT_NE(html.find("<p class=\"counts\">B against A: 0 faster, 1 slower, 1 unchanged, 2 unknown</p>"),
            std::string::npos);
  EXPECT_NE(html.find("incomplete: B lost in round 4: its process ended"), std::string::npos);
  EXPECT_NE(html.find("/opt/drawbench-B/bin/drawbench-batch"), std::string::npos);
  EXPECT_NE(html.find("1.12 [1.12–1.12]"), std::string::npos);
  EXPECT_NE(html.find("<img class=\"chart\" src=\"data:image/svg+xml;base64,"), std::string::npos);
  // The chart: per test a bar per configuration that has a figure, the
  // ratio and verdict beside each one compared.
  const std::string svg = Written(WriteSessionChart, s);
  size_t bars = 0, verdicts = 0;
  for (size_t at = 0; (at = svg.find("class=\"bar\"", at)) != std::string::npos; ++at) ++bars;
  for (size_t at = 0; (at = svg.find("class=\"verdict\"", at)) != std::string::npos; ++at) ++verdicts;
  EXPECT_EQ(bars, 4u * 2u - 2u);  // Button6 in B and Button10 in A have none
  EXPECT_EQ(verdicts, 4u);
  EXPECT_NE(svg.find(">B ×1.12 slower<"), std::string::npos);
}

}  // namespace
}  // namespace batch

namespace batch {
namespace {

// What every configuration says is said once; what one says is named.
TEST(SessionWarnings, SaysOnceWhatEveryConfigurationSaysAndNamesTheRest) {
  SessionReport s = MadeSession({"A", "B", "C"}, 6, {0}, [](size_t, size_t, int) { return 10.0; });
  s.warnings = {"incomplete: configuration C was lost"};
  s.configurations[0].run.warnings = {"software rendering", "load 3"};
  s.configurations[1].run.warnings = {"load 3", "software rendering"};
  s.configurations[2].run.warnings = {"software rendering", "no compositor"};
  EXPECT_EQ(SessionWarnings(s), (std::vector<std::string>{"incomplete: configuration C was lost", "software rendering",
                                                          "A: load 3", "B: load 3", "C: no compositor"}));
}

}  // namespace
}  // namespace batch
