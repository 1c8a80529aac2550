// The batch runner's statistics, comparison file, machine warnings and
// report formats, on results made up here (no display).
#include <gtest/gtest.h>

#include <cmath>
#include <nlohmann/json.hpp>
#include <sstream>

#include "report.h"
#include "results.h"

namespace batch {
namespace {

using nlohmann::json;

void ExpectSummary(const std::optional<Summary>& s, double min, double median, double max) {
  ASSERT_TRUE(s.has_value());
  EXPECT_DOUBLE_EQ(s->min, min);
  EXPECT_DOUBLE_EQ(s->median, median);
  EXPECT_DOUBLE_EQ(s->max, max);
}

TEST(Statistics, MinMedianMaxOfOddAndEvenCounts) {
  EXPECT_FALSE(Summarize({}).has_value());
  ExpectSummary(Summarize({3}), 3, 3, 3);
  ExpectSummary(Summarize({5, 1, 3}), 1, 3, 5);          // unsorted input
  ExpectSummary(Summarize({4, 1, 3, 2}), 1, 2.5, 4);     // even: mean of the middle two
  ExpectSummary(Summarize({7, 7, 1, 9, 7}), 1, 7, 9);
}

TEST(Statistics, PerCycleDividesByCyclesPlusOneAndHasNoneForNegativeCounts) {
  const Summary us{1000, 2000, 4000};
  ExpectSummary(PerCycle(us, 1999), 0.5, 1, 2);
  ExpectSummary(PerCycle(us, 0), 1000, 2000, 4000);  // one cycle
  // The largest count makes 2^31 cycles; adding one in 32 bits would wrap.
  ExpectSummary(PerCycle(Summary{2147483648.0, 2147483648.0, 2147483648.0}, INT32_MAX), 1, 1, 1);
  EXPECT_FALSE(PerCycle(us, -1).has_value());
  EXPECT_FALSE(PerCycle(us, INT32_MIN).has_value());
  EXPECT_FALSE(PerCycle(std::nullopt, 10).has_value());
}

TEST(Statistics, AnErrorRowHasNoFigures) {
  TestResult r;
  r.cycles = 10;
  r.ms = {1, 2};
  r.us = {1000, 2000};
  r.error = "boom";
  EXPECT_FALSE(r.Ms() || r.Us() || r.UsPerCycle());
}

TEST(Compare, ReadsTheMedianPerCycleOfEachTest) {
  const Baseline b = ParseBaseline(R"({"machine": {}, "tests": [
      {"name": "Button1", "us_per_cycle": {"min": 1, "median": 2.5, "max": 9}},
      {"name": "Button15", "us_per_cycle": null, "error": "x"},
      {"name": "Button9", "us_per_cycle": {"median": 4}}]})");
  ASSERT_EQ(b.size(), 3u);
  EXPECT_EQ(b.at("Button1"), 2.5);
  EXPECT_EQ(b.at("Button15"), std::nullopt);
  EXPECT_EQ(b.at("Button9"), 4.0);
}

TEST(Compare, MalformedFilesAreRejectedWithAReason) {
  struct Case {
    const char* text;
    const char* reason;
  } cases[] = {
      {"", "not JSON"},
      {"{\"tests\": [", "not JSON"},
      {"[]", "no \"tests\""},
      {R"({"tests": 3})", "no \"tests\""},
      {R"({"tests": [{"us_per_cycle": null}]})", "\"name\""},
      {R"({"tests": [{"name": "Button1"}]})", "Button1 has no \"us_per_cycle\""},
      {R"({"tests": [{"name": "Button1", "us_per_cycle": {"median": "2"}}]})", "numeric \"median\""},
      {R"({"tests": [{"name": "Button1", "us_per_cycle": 2}]})", "numeric \"median\""},
  };
  for (const Case& c : cases) {
    try {
      ParseBaseline(c.text);
      ADD_FAILURE() << "accepted: " << c.text;
    } catch (const BaselineError& error) {
      EXPECT_NE(std::string(error.what()).find(c.reason), std::string::npos) << c.text << " -> " << error.what();
    }
  }
}

TEST(Compare, RatioIsNewOverOldWhenBothExist) {
  EXPECT_EQ(Ratio(3.0, 2.0), 1.5);
  EXPECT_EQ(Ratio(std::nullopt, 2.0), std::nullopt);
  EXPECT_EQ(Ratio(3.0, std::nullopt), std::nullopt);
  EXPECT_EQ(Ratio(3.0, 0.0), std::nullopt);
  EXPECT_EQ(Ratio(3.0, -1.0), std::nullopt);
}

TEST(Machine, RemoteDisplaysAreThoseNamingAHost) {
  struct Case {
    const char* display;
    bool remote;
  } cases[] = {
      {":0", false},          {":99.0", false},        {"unix:0", false},
      {"/tmp/launch-q/org.xquartz:0", false},          {"", false},
      {"localhost:10.0", true}, {"build-host:0", true}, {"192.168.1.20:1", true},
  };
  for (const Case& c : cases) EXPECT_EQ(IsRemoteDisplay(c.display), c.remote) << c.display;
}

MachineInfo CleanMachine() {
  MachineInfo m;
  m.display = ":0";
  m.window_manager = "Openbox";
  m.font_family = "Liberation Sans";
  return m;
}

TEST(Machine, EachDistortionGivesItsOwnWarning) {
  EXPECT_TRUE(Warnings(CleanMachine()).empty());
  struct Case {
    void (*change)(MachineInfo&);
    const char* mentions;
  } cases[] = {
      {[](MachineInfo& m) { m.compositor = "picom"; }, "compositing manager runs (picom)"},
      {[](MachineInfo& m) { m.display = "localhost:10.0"; }, "localhost:10.0 is remote"},
      {[](MachineInfo& m) { m.fallback_font = true, m.font_family = "DejaVu Sans"; }, "fallback font DejaVu Sans"},
      {[](MachineInfo& m) { m.window_manager.reset(); }, "no window manager"},
      {[](MachineInfo& m) { m.direct_rendering = false; }, "draws in software"},
  };
  for (const Case& c : cases) {
    MachineInfo m = CleanMachine();
    c.change(m);
    const std::vector<std::string> w = Warnings(m);
    ASSERT_EQ(w.size(), 1u) << c.mentions;
    EXPECT_NE(w[0].find(c.mentions), std::string::npos) << w[0];
  }
}

TEST(Machine, CpuModelFromProcCpuinfo) {
  EXPECT_EQ(CpuModel("processor\t: 0\nvendor_id\t: GenuineIntel\nmodel\t\t: 85\n"
                     "model name\t: Intel(R) Xeon(R) Gold 6148 CPU @ 2.40GHz\nprocessor\t: 1\n"
                     "model name\t: Intel(R) Xeon(R) Gold 6148 CPU @ 2.40GHz\n"),
            "Intel(R) Xeon(R) Gold 6148 CPU @ 2.40GHz");
  // ARM boards name the machine elsewhere; "model" (a number on x86) is not it.
  EXPECT_EQ(CpuModel("processor\t: 0\nBogoMIPS\t: 108.00\n\nHardware\t: BCM2835\n"
                     "Model\t\t: Raspberry Pi 4 Model B Rev 1.4\n"),
            "Raspberry Pi 4 Model B Rev 1.4");
  EXPECT_EQ(CpuModel("processor\t: 0\nmodel name\t:\n"), "unknown");
  EXPECT_EQ(CpuModel(""), "unknown");
}

TEST(Escaping, CsvQuotesOnlyWhatNeedsIt) {
  EXPECT_EQ(CsvField("label, itoa"), "\"label, itoa\"");
  EXPECT_EQ(CsvField("Step=H/to"), "Step=H/to");
  EXPECT_EQ(CsvField("say \"hi\""), "\"say \"\"hi\"\"\"");
  EXPECT_EQ(CsvField("two\nlines"), "\"two\nlines\"");
}

TEST(Escaping, XmlMarkupCharactersAndControlCharacters) {
  EXPECT_EQ(XmlEscape("a < b & c > \"d\" 'e'"), "a &lt; b &amp; c &gt; &quot;d&quot; &apos;e&apos;");
  EXPECT_EQ(XmlEscape(std::string("bell\a!")), "bell !");
  EXPECT_EQ(XmlEscape("µs–x"), "µs–x");
}

TEST(Chart, AxisTicksAreRoundAndCoverTheLargestValue) {
  EXPECT_EQ(AxisTicks(7), (std::vector<double>{0, 2, 4, 6, 8}));
  EXPECT_EQ(AxisTicks(10), (std::vector<double>{0, 2, 4, 6, 8, 10}));
  EXPECT_EQ(AxisTicks(123), (std::vector<double>{0, 50, 100, 150}));
  EXPECT_EQ(AxisTicks(0), (std::vector<double>{0, 1}));  // nothing to show still gets an axis
  for (double max = 0.0013; max < 5e5; max *= 1.37) {
    const std::vector<double> t = AxisTicks(max);
    ASSERT_GE(t.size(), 2u) << max;
    const double step = t[1] - t[0];
    EXPECT_EQ(t[0], 0) << max;
    EXPECT_GE(t.back(), max * (1 - 1e-9)) << max;
    EXPECT_LT(t.back() - step, max) << max;  // no empty interval at the end
    EXPECT_LE(t.size(), 7u) << max;
    const double mantissa = step / std::pow(10.0, std::floor(std::log10(step) + 1e-9));
    EXPECT_TRUE(std::fabs(mantissa - 1) < 1e-6 || std::fabs(mantissa - 2) < 1e-6 || std::fabs(mantissa - 5) < 1e-6)
        << "step " << step << " for " << max;
  }
}

// Three rows: a normal one, one that raised (with a message full of
// characters that need escaping), one with a negative count.
Report SampleReport(bool compared) {
  Report r;
  r.machine = CleanMachine();
  r.machine.window_manager = "Open\"box\\ \x01";
  r.machine.cpu = "CPU \xff";  // not UTF-8
  r.warnings = {"a \"quoted\" warning"};
  r.settings.tests = {0, 13, 14};
  r.settings.counter = 99;
  r.settings.bar = -1;
  r.settings.compare = compared ? "old.json" : "";
  r.compared = compared;
  r.started = "2024-01-01T00:00:00Z";
  TestResult ok;
  ok.test = 0;
  ok.cycles = 99;
  ok.ms = {2, 1, 3};
  ok.us = {2000.5, 1000.25, 3000};
  if (compared) ok.ratio = 1.25;
  TestResult raised;
  raised.test = 13;
  raised.cycles = -1;
  raised.error = "range, \"out\"\nof\tit \\ \xc3";
  TestResult no_cycle;
  no_cycle.test = 14;
  no_cycle.cycles = -1;
  no_cycle.ms = {0};
  no_cycle.us = {12.5};
  r.results = {ok, raised, no_cycle};
  return r;
}

TEST(Json, OneDocumentWithEveryRowAndItsStringsIntact) {
  std::ostringstream out;
  WriteJson(out, SampleReport(true));
  const json doc = json::parse(out.str());
  EXPECT_EQ(doc["machine"]["window_manager"], "Open\"box\\ \x01");
  EXPECT_EQ(doc["warnings"][0], "a \"quoted\" warning");
  EXPECT_EQ(doc["settings"]["tests"], json::parse(R"(["Button1", "Button15", "Button16"])"));
  EXPECT_EQ(doc["settings"]["bar"], -1);
  ASSERT_EQ(doc["tests"].size(), 3u);

  const json& ok = doc["tests"][0];
  EXPECT_EQ(ok["name"], "Button1");
  EXPECT_EQ(ok["caption"], "Test Label");
  EXPECT_EQ(ok["group"], "counter");
  EXPECT_EQ(ok["kind"], "label, IntToStr");
  EXPECT_EQ(ok["cycles"], 99);
  EXPECT_EQ(ok["ms"], json::parse(R"({"min": 1, "median": 2, "max": 3})"));
  EXPECT_DOUBLE_EQ(ok["us"]["median"].get<double>(), 2000.5);
  EXPECT_DOUBLE_EQ(ok["us_per_cycle"]["min"].get<double>(), 10.0025);
  EXPECT_DOUBLE_EQ(ok["us_per_cycle"]["median"].get<double>(), 20.005);
  EXPECT_DOUBLE_EQ(ok["us_per_cycle"]["max"].get<double>(), 30);
  EXPECT_TRUE(ok["error"].is_null());
  EXPECT_EQ(ok["ratio"], 1.25);

  const json& raised = doc["tests"][1];
  // The byte that is not UTF-8 is replaced; everything else arrives as it was.
  EXPECT_EQ(raised["error"], "range, \"out\"\nof\tit \\ \xef\xbf\xbd");
  EXPECT_TRUE(raised["ms"].is_null() && raised["us"].is_null() && raised["us_per_cycle"].is_null());
  EXPECT_TRUE(raised["ratio"].is_null());

  const json& no_cycle = doc["tests"][2];
  EXPECT_EQ(no_cycle["us"]["median"], 12.5);
  EXPECT_TRUE(no_cycle["us_per_cycle"].is_null());
  EXPECT_TRUE(no_cycle["error"].is_null());
}

TEST(Json, NoRatioWithoutCompare) {
  std::ostringstream out;
  WriteJson(out, SampleReport(false));
  const json doc = json::parse(out.str());
  EXPECT_TRUE(doc["settings"]["compare"].is_null());
  for (const json& t : doc["tests"]) EXPECT_FALSE(t.contains("ratio")) << t["name"];
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Splits one CSV record, honouring quotes; a quoted field may span lines.
std::vector<std::string> CsvRecord(std::istream& in) {
  std::vector<std::string> fields(1);
  bool quoted = false;
  for (char c; in.get(c);) {
    if (quoted) {
      if (c == '"' && in.peek() == '"') {
        fields.back() += '"';
        in.get();
      } else if (c == '"') {
        quoted = false;
      } else {
        fields.back() += c;
      }
    } else if (c == '"') {
      quoted = true;
    } else if (c == ',') {
      fields.emplace_back();
    } else if (c == '\n') {
      break;
    } else {
      fields.back() += c;
    }
  }
  return fields;
}

TEST(Csv, HeaderCommentsThenOneRecordPerTestWithFixedColumns) {
  std::ostringstream out;
  WriteCsv(out, SampleReport(true));
  std::istringstream in(out.str());
  std::string line;
  int comments = 0;
  while (in.peek() == '#') {
    std::getline(in, line);
    ++comments;
  }
  EXPECT_GE(comments, 5);
  const std::vector<std::string> header = CsvRecord(in);
  ASSERT_EQ(header.size(), 16u);
  EXPECT_EQ(header[0], "test");
  EXPECT_EQ(header[12], "us_per_cycle_median");
  EXPECT_EQ(header[14], "ratio");
  EXPECT_EQ(header[15], "error");

  const std::vector<std::string> ok = CsvRecord(in);
  ASSERT_EQ(ok.size(), header.size());
  EXPECT_EQ(ok[0], "Button1");
  EXPECT_EQ(ok[3], "label, IntToStr");
  EXPECT_EQ(ok[4], "99");
  EXPECT_EQ(ok[6], "2");
  EXPECT_EQ(ok[12], "20.0050");
  EXPECT_EQ(ok[14], "1.2500");
  EXPECT_EQ(ok[15], "");

  const std::vector<std::string> raised = CsvRecord(in);
  ASSERT_EQ(raised.size(), header.size());
  EXPECT_EQ(raised[0], "Button15");
  EXPECT_EQ(raised[6], "");
  EXPECT_EQ(raised[15], "range, \"out\"\nof\tit \\ \xc3");

  const std::vector<std::string> no_cycle = CsvRecord(in);
  ASSERT_EQ(no_cycle.size(), header.size());
  EXPECT_EQ(no_cycle[9], "12.500");
  EXPECT_EQ(no_cycle[12], "");
  EXPECT_FALSE(std::getline(in, line));
}

TEST(Table, CommentHeaderThenOneLinePerTest) {
  std::ostringstream out;
  WriteTable(out, SampleReport(true));
  const std::vector<std::string> lines = Lines(out.str());
  std::vector<std::string> rows;
  for (const std::string& l : lines)
    if (l.rfind("Button", 0) == 0) rows.push_back(l);
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_NE(rows[0].find("20.005"), std::string::npos) << rows[0];
  EXPECT_NE(rows[0].find("1.250"), std::string::npos) << rows[0];
  EXPECT_NE(rows[1].find("error: range, \"out\" of it"), std::string::npos) << rows[1];
  EXPECT_NE(out.str().find("# WARNING: a \"quoted\" warning"), std::string::npos);
  EXPECT_NE(out.str().find("compared with: old.json"), std::string::npos);
}

}  // namespace
}  // namespace batch
