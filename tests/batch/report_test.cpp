// The batch runner's statistics, comparison file, machine warnings and
// report formats, on results made up here (no display).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <regex>
#include <sstream>

#include "formats.h"
#include "json_format.h"
#include "machine.h"
#include "made_run.h"
#include "made_run.h"
#include "report.h"
#include "results.h"
#include "text.h"
#include "warnings.h"

namespace batch {
namespace {

using nlohmann::json;

// A count of n stands for n + 1 cycles: with 1999, the 1000 µs are divided by 2000 and give 0.5.
TEST(Statistics, PerCycleDividesByCyclesPlusOneAndHasNoneForNegativeCounts) {
  const std::vector<double> us{1000, 2000, 4000};
  EXPECT_EQ(PerCycle(us, 1999), (std::vector<double>{0.5, 1, 2}));
  EXPECT_EQ(PerCycle(us, 0), us);  // one cycle
  // The largest count makes 2^31 cycles; adding one in 32 bits would wrap.
  EXPECT_EQ(PerCycle({2147483648.0}, INT32_MAX), (std::vector<double>{1}));
  // A count of -1 would mean dividing by zero cycles, and lower ones would give negative times.
  // The answer is an empty vector, which callers must take as no figure.
  EXPECT_TRUE(PerCycle(us, -1).empty());
  EXPECT_TRUE(PerCycle(us, INT32_MIN).empty());
}

// The samples stay in the row in both cases. It is the accessors that withhold them once error or
// invalid is set, so a report has to go through Ms, Us and UsPerCycleEstimate to respect that.
TEST(Statistics, ARowThatRaisedOrWasNotShownHasNoFigures) {
  TestResult r;
  r.cycles = 10;
  r.ms = {1, 2};
  r.us = {1000, 2000};
  EXPECT_TRUE(r.Ms() && r.Us() && r.UsPerCycleEstimate());
  // Both variants are copies of the good row with a single field changed, so each reason is shown
  // to be enough by itself.
  TestResult raised = r;
  raised.error = "boom";
  EXPECT_FALSE(raised.Ms() || raised.Us() || raised.UsPerCycleEstimate());
  TestResult hidden = r;
  hidden.invalid = "the window was minimised";
  EXPECT_FALSE(hidden.Ms() || hidden.Us() || hidden.UsPerCycleEstimate());
}

// What stands before the colon decides. Nothing, "unix" or a socket's path is local, and any other
// name is a host. That includes localhost, which is how a display forwarded over ssh usually
// appears.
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

// The least that has to be set for a machine to give no warning at all. The tests below change one
// thing in it, so a new kind of warning that the default fields set off must be silenced here.
MachineInfo CleanMachine() {
  MachineInfo m;
  m.display = ":0";
  m.window_manager = "Openbox";
  m.font_family = "Liberation Sans";
  return m;
}

TEST(Machine, EachDistortionGivesItsOwnWarning) {
  EXPECT_TRUE(Warnings(CleanMachine()).empty());
  // The lambdas capture nothing and so convert to plain function pointers. Each row makes one
  // distortion, though it may need two fields, as the fallback font does.
  struct Case {
    void (*change)(MachineInfo&);
    const char* mentions;
  } cases[] = {
      {[](MachineInfo& m) { m.compositor = "picom"; }, "compositing manager runs (picom)"},
      {[](MachineInfo& m) { m.display = "localhost:10.0"; }, "localhost:10.0 is remote"},
      {[](MachineInfo& m) { m.fallback_font = true, m.font_family = "DejaVu Sans"; }, "fallback font DejaVu Sans"},
      {[](MachineInfo& m) { m.window_manager.reset(); }, "no window manager"},
      {[](MachineInfo& m) { m.renderer = {Rendering::Software, "llvmpipe (LLVM 15)", "GL renderer", ""}; },
       "renders in software (llvmpipe (LLVM 15))"},
      {[](MachineInfo& m) { m.xwayland = true; }, "Xwayland"},
  };
  for (const Case& c : cases) {
    MachineInfo m = CleanMachine();
    c.change(m);
    const std::vector<std::string> w = Warnings(m);
    // Exactly one warning, so a distortion may not set off another one's text as well. It is an
    // assertion because w[0] is read next.
    ASSERT_EQ(w.size(), 1u) << c.mentions;
    EXPECT_NE(w[0].find(c.mentions), std::string::npos) << w[0];
  }
}

TEST(Machine, CpuModelFromProcCpuinfo) {
  // The key has to match in full: the "model" line with 85 comes first and must be passed over.
  // The name is given once although two processors list it.
  EXPECT_EQ(CpuModel("processor\t: 0\nvendor_id\t: GenuineIntel\nmodel\t\t: 85\n"
                     "model name\t: Intel(R) Xeon(R) Gold 6148 CPU @ 2.40GHz\nprocessor\t: 1\n"
                     "model name\t: Intel(R) Xeon(R) Gold 6148 CPU @ 2.40GHz\n"),
            "Intel(R) Xeon(R) Gold 6148 CPU @ 2.40GHz");
  // ARM boards name the machine elsewhere; "model" (a number on x86) is not it.
  EXPECT_EQ(CpuModel("processor\t: 0\nBogoMIPS\t: 108.00\n\nHardware\t: BCM2835\n"
                     "Model\t\t: Raspberry Pi 4 Model B Rev 1.4\n"),
            "Raspberry Pi 4 Model B Rev 1.4");
  // A key with nothing after the colon counts the same as a missing key, so the report never shows
  // an empty model.
  EXPECT_EQ(CpuModel("processor\t: 0\nmodel name\t:\n"), "unknown");
  EXPECT_EQ(CpuModel(""), "unknown");
}

// The largest values take over 300 characters in fixed notation: 1e300 has 301 digits before the
// point. Text cut to a small buffer would read back as another number, so the test converts it
// with strtod and asks for exact equality.
TEST(Numbers, FixedWritesEveryDigitOfALargeValue) {
  struct Case {
    double value;
    int decimals;
  } cases[] = {{1e300, 3}, {-1.7976931348623157e308, 0}, {123456789012345678901234567890.0, 2}, {2.5, 1}};
  for (const Case& c : cases) {
    const std::string text = Fixed(c.value, c.decimals);
    EXPECT_EQ(std::strtod(text.c_str(), nullptr), c.value) << text;
    const size_t point = text.find('.');
    // Without a point there are no decimals, which is right only for the row that asks for 0.
    // Otherwise the characters after the point are counted.
    EXPECT_EQ(point == std::string::npos ? 0 : text.size() - point - 1, static_cast<size_t>(c.decimals)) << text;
  }
}

// A comma, a quote or a newline makes a field quoted, and quotes inside it are doubled. Characters
// such as "=" and "/" leave it bare.
TEST(Escaping, CsvQuotesOnlyWhatNeedsIt) {
  EXPECT_EQ(CsvField("label, itoa"), "\"label, itoa\"");
  EXPECT_EQ(CsvField("Step=H/to"), "Step=H/to");
  EXPECT_EQ(CsvField("say \"hi\""), "\"say \"\"hi\"\"\"");
  EXPECT_EQ(CsvField("two\nlines"), "\"two\nlines\"");
}

TEST(Escaping, XmlMarkupCharactersAndControlCharacters) {
  EXPECT_EQ(XmlEscape("a < b & c > \"d\" 'e'"), "a &lt; b &amp; c &gt; &quot;d&quot; &apos;e&apos;");
  // XML 1.0 does not allow the bell character even as a numeric reference, so it can only be
  // replaced, here by a space.
  EXPECT_EQ(XmlEscape(std::string("bell\a!")), "bell !");
  // The bytes of multi-byte characters are negative where char is signed, so a plain comparison
  // with the space would take them for control characters.
  EXPECT_EQ(XmlEscape("µs–x"), "µs–x");
}

// The step is 1, 2 or 5 times a power of ten, and the axis stops at the first tick that reaches
// the largest value: 7 takes steps of 2 up to 8, and 123 takes steps of 50 up to 150.
TEST(Chart, AxisTicksAreRoundAndCoverTheLargestValue) {
  EXPECT_EQ(AxisTicks(7), (std::vector<double>{0, 2, 4, 6, 8}));
  EXPECT_EQ(AxisTicks(10), (std::vector<double>{0, 2, 4, 6, 8, 10}));
  EXPECT_EQ(AxisTicks(123), (std::vector<double>{0, 50, 100, 150}));
  EXPECT_EQ(AxisTicks(0), (std::vector<double>{0, 1}));  // nothing to show still gets an axis
  // Growing by a factor of 1.37 visits different leading digits in each power of ten, so all three
  // kinds of step and the changes between them come up.
  for (double max = 0.0013; max < 5e5; max *= 1.37) {
    const std::vector<double> t = AxisTicks(max);
    ASSERT_GE(t.size(), 2u) << max;
    const double step = t[1] - t[0];
    EXPECT_EQ(t[0], 0) << max;
    // The small allowance is for rounding in the ticks, where the last one may fall a hair below a
    // maximum it is meant to equal.
    EXPECT_GE(t.back(), max * (1 - 1e-9)) << max;
    EXPECT_LT(t.back() - step, max) << max;  // no empty interval at the end
    EXPECT_LE(t.size(), 7u) << max;
    // Divides out the power of ten to leave 1, 2 or 5. The 1e-9 guards against a logarithm just
    // under a whole number: if log10(0.001) came out slightly below -3, floor would give -4 and
    // the mantissa would be 10.
    const double mantissa = step / std::pow(10.0, std::floor(std::log10(step) + 1e-9));
    EXPECT_TRUE(std::fabs(mantissa - 1) < 1e-6 || std::fabs(mantissa - 2) < 1e-6 || std::fabs(mantissa - 5) < 1e-6)
        << "step " << step << " for " << max;
  }
}

// Four rows: a normal one, one that raised (with a message full of
// characters that need escaping), one with a negative count, one whose
// window was not shown.
Report SampleReport(bool compared) {
  // Several tests rely on the exact values set here and on the order of the rows, which they
  // address as 0 to 3.
  Report r;
  r.version = "9.9.9";
  r.machine = CleanMachine();
  // A quote, a backslash and a control character, each of which JSON has to escape and give back
  // unchanged.
  r.machine.window_manager = "Open\"box\\ \x01";
  r.machine.cpu = "CPU \xff";  // not UTF-8
  r.conditions.placement.mode = CpuMode::Same;
  r.conditions.placement.applied = true;
  r.conditions.placement.runner_cpus = {1};
  r.conditions.placement.server_cpus = {1};
  r.conditions.load_start = LoadAverage{0.25, 0.5, 0.75};
  r.warnings = {"a \"quoted\" warning"};
  // Positions in kTests, in the same order as r.results below. The order is not that of the table,
  // so a writer that sorted the tests would be noticed.
  r.settings.tests = {0, 13, 14, 1};
  r.settings.counter = 99;
  r.settings.bar = -1;
  r.compared = compared;
  r.compared_with = compared ? "old.json" : "";
  r.started = "2024-01-01T00:00:00Z";
  TestResult ok;
  ok.test = 0;
  ok.caption = "Test Label";  // the runner takes it from the window's button
  // 99 stands for 100 cycles, which makes the figures per cycle easy to follow: 2000.5 µs become
  // 20.005.
  ok.cycles = 99;
  // Deliberately not in ascending order, so that samples sorted for the median and then written
  // out would differ from those expected.
  ok.ms = {2, 1, 3};
  ok.us = {2000.5, 1000.25, 3000};
  ok.repeated = 1;
  if (compared) {
    // The old figures are per cycle, like the ratio: their median, 16.5, is what the report shows
    // as the old one.
    ok.baseline = Describe({16, 16.5, 17});
    // The ratio comes first, then the low and the high end of its interval.
    ok.comparison = Comparison{1.25, 1.1, 1.4, 0.01, Verdict::Slower};
  }
  TestResult raised;
  raised.test = 13;
  raised.cycles = -1;
  // The last byte opens a two-byte UTF-8 character that never follows. JSON and CSV treat it
  // differently, and both are checked.
  raised.error = "range, \"out\"\nof\tit \\ \xc3";
  TestResult no_cycle;
  no_cycle.test = 14;
  // -1 means zero cycles: the row keeps its time per run but can have none per cycle.
  no_cycle.cycles = -1;
  no_cycle.ms = {0};
  no_cycle.us = {12.5};
  TestResult hidden;
  // This row has no samples and no error, only the reason for being invalid, so the reports must
  // show that reason by itself.
  hidden.test = 1;
  hidden.cycles = 99;
  hidden.invalid = "the window was minimised during a run, 4 times in a row";
  r.results = {ok, raised, no_cycle, hidden};
  return r;
}

// The document is parsed again and checked by value, so neither layout nor the order of keys
// matters here.
TEST(Json, OneDocumentWithEveryRowItsSamplesAndItsStringsIntact) {
  std::ostringstream out;
  WriteJson(out, SampleReport(true));
  const json doc = json::parse(out.str());
  EXPECT_EQ(doc["schema_version"], kSchemaVersion);
  EXPECT_EQ(doc["tool"]["version"], "9.9.9");
  EXPECT_EQ(doc["machine"]["window_manager"], "Open\"box\\ \x01");
  EXPECT_EQ(doc["placement"]["mode"], "same");
  EXPECT_EQ(doc["placement"]["runner_cpus"], json::parse("[1]"));
  EXPECT_EQ(doc["load_average"]["start"], json::parse("[0.25, 0.5, 0.75]"));
  // The load at the end was never set. It is written as null, so a reader finds the key either
  // way.
  EXPECT_TRUE(doc["load_average"]["end"].is_null());
  EXPECT_EQ(doc["warnings"][0], "a \"quoted\" warning");
  EXPECT_EQ(doc["settings"]["tests"],
            json::parse(R"(["counter.label.inttostr", "bar.step1", "bar.step_height", "counter.statictext.inttostr"])"));
  EXPECT_EQ(doc["settings"]["bar"], -1);
  ASSERT_EQ(doc["tests"].size(), 4u);

  const json& ok = doc["tests"][0];
  EXPECT_EQ(ok["id"], "counter.label.inttostr");
  EXPECT_EQ(ok["name"], "Button1");
  EXPECT_EQ(ok["caption"], "Test Label");
  EXPECT_EQ(ok["group"], "counter");
  EXPECT_EQ(ok["cycles"], 99);
  EXPECT_EQ(ok["repeated"], 1);
  EXPECT_EQ(ok["valid"], true);
  // Every sample, in the order the rounds took them.
  EXPECT_EQ(ok["samples"]["us"], json::parse("[2000.5, 1000.25, 3000]"));
  EXPECT_EQ(ok["samples"]["ms"], json::parse("[2, 1, 3]"));
  EXPECT_EQ(ok["ms"]["median"], 2);
  // 1000.25 µs over 100 cycles. The statistics are of the sorted figures, while the samples above
  // keep the order of the rounds.
  EXPECT_DOUBLE_EQ(ok["us_per_cycle"]["min"].get<double>(), 10.0025);
  EXPECT_DOUBLE_EQ(ok["us_per_cycle"]["median"].get<double>(), 20.005);
  EXPECT_DOUBLE_EQ(ok["us_per_cycle"]["max"].get<double>(), 30);
  EXPECT_EQ(ok["us_per_cycle"]["n"], 3);
  for (const char* key : {"ci_low", "ci_high", "mean", "sd", "cv", "outliers"})
    EXPECT_TRUE(ok["us_per_cycle"].contains(key)) << key;
  EXPECT_TRUE(ok["error"].is_null());
  EXPECT_EQ(ok["comparison"]["ratio"], 1.25);
  EXPECT_EQ(ok["comparison"]["ratio_ci_low"], 1.1);
  EXPECT_EQ(ok["comparison"]["verdict"], "slower");
  EXPECT_EQ(ok["comparison"]["old"]["median"], 16.5);

  const json& raised = doc["tests"][1];
  // The byte that is not UTF-8 is replaced; everything else arrives as it was.
  EXPECT_EQ(raised["error"], "range, \"out\"\nof\tit \\ \xef\xbf\xbd");
  // The keys of a row without figures are present and null. The same goes for the comparison
  // below, since this report was compared with another.
  EXPECT_TRUE(raised["ms"].is_null() && raised["us"].is_null() && raised["us_per_cycle"].is_null());
  EXPECT_TRUE(raised["comparison"].is_null());

  const json& no_cycle = doc["tests"][2];
  EXPECT_EQ(no_cycle["us"]["median"], 12.5);
  // The time per run is still given for this row. Only the division by its zero cycles is left
  // out.
  EXPECT_TRUE(no_cycle["us_per_cycle"].is_null());

  const json& hidden = doc["tests"][3];
  EXPECT_EQ(hidden["valid"], false);
  EXPECT_EQ(hidden["invalid_reason"], "the window was minimised during a run, 4 times in a row");
  EXPECT_TRUE(hidden["us_per_cycle"].is_null());
}

// Here the key "comparison" is absent from each row. With a comparison, a row that has none
// carries null instead, so the two situations can be told apart.
TEST(Json, NoComparisonWithoutCompare) {
  std::ostringstream out;
  WriteJson(out, SampleReport(false));
  const json doc = json::parse(out.str());
  EXPECT_TRUE(doc["settings"]["compare"].is_null());
  for (const json& t : doc["tests"]) EXPECT_FALSE(t.contains("comparison")) << t["name"];
}

// getline drops the newline, and one at the very end of the text does not add an empty line.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Splits one CSV record, honouring quotes; a quoted field may span lines.
std::vector<std::string> CsvRecord(std::istream& in) {
  // Starts with one empty field, because a record has one field more than it has commas.
  std::vector<std::string> fields(1);
  bool quoted = false;
  for (char c; in.get(c);) {
    if (quoted) {
      // Inside quotes two quotes in a row stand for one: the first is kept and the second is taken
      // from the stream. A single quote ends the quoted part.
      if (c == '"' && in.peek() == '"') {
        fields.back() += '"';
        in.get();
      } else if (c == '"') {
        quoted = false;
      } else {
        // Commas and newlines inside quotes arrive here as plain text, which is how an error
        // message of two lines stays one field.
        fields.back() += c;
      }
    } else if (c == '"') {
      quoted = true;
    } else if (c == ',') {
      fields.emplace_back();
    } else if (c == '\n') {
      // Only a newline outside quotes ends the record. The stream's end does so too, by ending the
      // loop.
      break;
    } else {
      fields.back() += c;
    }
  }
  return fields;
}

// The CSV is read back with CsvRecord and not split into lines, since the error in the second row
// contains a newline.
TEST(Csv, AHeaderRecordThenOneRecordPerTestWithTheSettingsOnEveryRow) {
  std::ostringstream out;
  WriteCsv(out, SampleReport(true));
  std::istringstream in(out.str());
  const std::vector<std::string> header = CsvRecord(in);
  const auto column = [&](const char* name) {
    const auto it = std::find(header.begin(), header.end(), name);
    EXPECT_NE(it, header.end()) << name;
    return static_cast<size_t>(it - header.begin());
  };
  EXPECT_EQ(header[0], "started");  // no comment lines: a CSV reader takes the first line as the header
  std::vector<std::vector<std::string>> rows;
  while (in.peek() != EOF) rows.push_back(CsvRecord(in));
  ASSERT_EQ(rows.size(), 4u);
  for (const auto& row : rows) {
    // Columns are found by their place in the header, so a row of another length would put values
    // under the wrong names. The test stops there.
    ASSERT_EQ(row.size(), header.size());
    EXPECT_EQ(row[column("cpu_placement")], "same");
    EXPECT_EQ(row[column("load_start")], "0.25");
    EXPECT_EQ(row[column("version")], "9.9.9");
  }
  EXPECT_EQ(rows[0][column("id")], "counter.label.inttostr");
  EXPECT_EQ(rows[0][column("kind")], "label, IntToStr");
  EXPECT_EQ(rows[0][column("cycles")], "99");
  EXPECT_EQ(rows[0][column("ms_median")], "2");
  // The median per cycle is written with four decimals, 20.005 becoming 20.0050.
  EXPECT_EQ(rows[0][column("us_per_cycle_median")], "20.0050");
  EXPECT_EQ(rows[0][column("ratio")], "1.2500");
  EXPECT_EQ(rows[0][column("verdict")], "slower");
  EXPECT_EQ(rows[1][column("test")], "Button15");
  EXPECT_EQ(rows[1][column("us_per_cycle_median")], "");
  // CSV passes the incomplete UTF-8 byte on as it is, where JSON replaces it with U+FFFD.
  EXPECT_EQ(rows[1][column("error")], "range, \"out\"\nof\tit \\ \xc3");
  EXPECT_EQ(rows[2][column("us_per_cycle_median")], "");
  EXPECT_EQ(rows[3][column("invalid")], "the window was minimised during a run, 4 times in a row");
}

// The sample report as under a compositing manager: the first row's second
// run was not painted within the bound.
Report WithPainted(Report r) {
  // The report is taken by value, so this changes a copy and the caller's own report stays without
  // painted figures.
  r.results[0].painted_method = PaintMethod::FrameSync;
  // One entry per run, in step with ms and us. An empty entry is a run that was late, which is
  // counted but has no time.
  r.results[0].painted = {3000.5, std::nullopt, 4000};
  return r;
}

// The late run is left out of the median and not taken as zero or as the time waited: (3000.5 +
// 4000) / 2 is 3500.25 µs a run, and over 100 cycles 35.0025.
TEST(Painted, EveryFormatSaysWhetherThereIsAPaintedFigureAndNeverTimesALateRun) {
  // In the first row the method, the timeouts and the median are all empty. Timeouts of "0" would
  // claim that painting had been measured and was never late.
  struct Case {
    Report report;
    std::string header;                     // in the table's comment lines
    std::string method, timeouts, per_cycle;  // CSV, first row
  } cases[] = {
      {SampleReport(false), "no painted figure", "", "", ""},
      {WithPainted(SampleReport(false)), "painted figure by frame-sync", "frame-sync", "1", "35.0025"},
  };
  for (const Case& c : cases) {
    const bool painted = !c.method.empty();
    std::ostringstream table, csv, json_text;
    // Only the table depends on the wide setting, so the copy leaves the report given to the other
    // two writers as it was.
    Report wide = c.report;
    wide.settings.wide = true;
    WriteTable(table, wide);
    WriteCsv(csv, c.report);
    WriteJson(json_text, c.report);
    EXPECT_NE(table.str().find(c.header), std::string::npos) << table.str();
    // The late column only with a painted figure: without one, the table as it was.
    EXPECT_EQ(table.str().find(" late\n") != std::string::npos, painted) << table.str();

    std::istringstream in(csv.str());
    const std::vector<std::string> header = CsvRecord(in);
    // The two records are read in the order declared, so "second" is the row that raised.
    const std::vector<std::string> first = CsvRecord(in), second = CsvRecord(in);
    const auto at = [&](const char* name) { return static_cast<size_t>(std::find(header.begin(), header.end(), name) - header.begin()); };
    // A name that is not in the header gives the header's size. Checking the last of the painted
    // columns here stops the test before a row is indexed past its end.
    ASSERT_LT(at("painted_us_per_cycle_ci_high"), header.size());
    EXPECT_EQ(first[at("painted_method")], c.method);
    EXPECT_EQ(first[at("painted_timeouts")], c.timeouts);
    EXPECT_EQ(first[at("painted_us_per_cycle_median")], c.per_cycle);
    EXPECT_EQ(second[at("painted_method")], "") << "a row without painted samples";

    const nlohmann::json doc = nlohmann::json::parse(json_text.str());
    EXPECT_EQ(doc["painted"]["method"], painted ? c.method : "none");
    // The same sentence has to appear in the table's comments and in the JSON, so both are
    // compared with one text.
    EXPECT_EQ(doc["painted"]["description"], c.header);
    const nlohmann::json& p = doc["tests"][0]["painted"];
    if (!painted) {
      EXPECT_TRUE(p.is_null()) << p;
      // Without a painted figure the object is null and has no fields to check.
      continue;
    }
    EXPECT_EQ(p["samples_us"], nlohmann::json::parse("[3000.5, null, 4000]"));
    EXPECT_EQ(p["timeouts"], 1);
    // Two of the three runs count towards the statistics, while samples_us keeps a null in the
    // place of the late one.
    EXPECT_EQ(p["us"]["n"], 2);
    EXPECT_EQ(p["us"]["median"], 3500.25);
    const std::vector<std::string> warnings = Warnings(c.report.results);
    EXPECT_NE(std::find(warnings.begin(), warnings.end(),
                        "runs not painted within the wait's bound have no painted figure: Button1 (1 of 3 runs)"),
              warnings.end());
  }
}

TEST(Painted, AComparisonOfPaintedFiguresIsNamedAsSuch) {
  Report r = WithPainted(SampleReport(true));
  // Decides which figure the stored comparison belongs to. The comparison's values are the same as
  // for drawn figures; only the names and the place they are written under change.
  r.compared_figure = Figure::Painted;
  std::ostringstream csv, json_text, table;
  WriteCsv(csv, r);
  WriteJson(json_text, r);
  WriteTable(table, r);
  std::istringstream in(csv.str());
  const std::vector<std::string> header = CsvRecord(in);
  EXPECT_NE(std::find(header.begin(), header.end(), "painted_verdict"), header.end());
  // A reader looking for the plain "verdict" column must not find the painted verdict there.
  EXPECT_EQ(std::find(header.begin(), header.end(), "verdict"), header.end()) << "the drawn figure was not compared";
  const nlohmann::json doc = nlohmann::json::parse(json_text.str());
  EXPECT_EQ(doc["settings"]["figure"], "painted");
  EXPECT_FALSE(doc["tests"][0].contains("comparison"));
  EXPECT_EQ(doc["tests"][0]["painted"]["comparison"]["verdict"], "slower");
  EXPECT_NE(table.str().find("painted figures: ratio = new / old median painted µs per cycle"), std::string::npos)
      << table.str();
}

TEST(Table, CommentHeaderThenOneLinePerTest) {
  std::ostringstream out;
  WriteTable(out, SampleReport(true));
  const std::vector<std::string> lines = Lines(out.str());
  std::vector<std::string> rows;
  // rfind with position 0 is a test for a prefix. It passes over the comment lines and the line of
  // column headings, leaving one line per test.
  for (const std::string& l : lines)
    if (l.rfind("Button", 0) == 0) rows.push_back(l);
  ASSERT_EQ(rows.size(), 4u);
  EXPECT_NE(rows[0].find("20.005"), std::string::npos) << rows[0];
  EXPECT_NE(rows[0].find("1.250"), std::string::npos) << rows[0];
  EXPECT_NE(rows[0].find("slower"), std::string::npos) << rows[0];
  // The message contains a newline after "out" in quotes, and the table turns it into a space so
  // that the test keeps to one line.
  EXPECT_NE(rows[1].find("error: range, \"out\" of it"), std::string::npos) << rows[1];
  EXPECT_NE(rows[3].find("invalid: the window was minimised"), std::string::npos) << rows[3];
  EXPECT_NE(out.str().find("# WARNING: a \"quoted\" warning"), std::string::npos);
  EXPECT_NE(out.str().find("compared with: old.json"), std::string::npos);
  EXPECT_NE(out.str().find("CPU placement: same: runner on CPU 1"), std::string::npos);
}

// Under XWayland the header names the Xwayland placed and the compositor it
// runs under, and the JSON records both and reads them back; an X server's
// header and JSON stay without them.
TEST(Table, UnderXwaylandThePlacedServerIsNamedWithItsCompositor) {
  // Both kinds of server go through the same code, so the loop also shows that the compositor's
  // part does not appear where no compositor is set.
  for (const bool xwayland : {false, true}) {
    Report r = SampleReport(false);
    Placement& p = r.conditions.placement;
    p.server_pid = 43;
    p.server_command = xwayland ? "Xwayland" : "Xvfb";
    if (xwayland) {
      p.compositor_pid = 42;
      p.compositor_command = "weston";
    }
    std::ostringstream table, document;
    WriteTable(table, r);
    WriteJson(document, r);
    const json doc = json::parse(document.str());
    if (xwayland) {
      EXPECT_NE(table.str().find("X server (Xwayland, pid 43) under weston (pid 42) on CPU 1"), std::string::npos)
          << table.str();
      EXPECT_EQ(doc["placement"]["compositor_pid"], 42);
      EXPECT_EQ(doc["placement"]["compositor_command"], "weston");
      // A stored run has to bring both compositor fields back, or a later report of it would lose
      // the "under weston" part of its header.
      const Report back = ParseReport(document.str());
      EXPECT_EQ(back.conditions.placement.compositor_pid, 42);
      EXPECT_EQ(back.conditions.placement.compositor_command, "weston");
    } else {
      EXPECT_NE(table.str().find("X server (Xvfb, pid 43) on CPU 1"), std::string::npos) << table.str();
      EXPECT_EQ(table.str().find(" under "), std::string::npos);
      // On an X server the key is left out altogether, not written as null.
      EXPECT_FALSE(doc["placement"].contains("compositor_pid"));
    }
  }
}

// The header names the display server; on Wayland also the compositor, the
// buffers' release and the runs' waits, with the compositor placed as the
// runner's peer. The JSON carries the same and reads back whole; an X
// server's JSON adds only display_server.
TEST(Table, TheHeaderAndTheJsonNameTheDisplayServer) {
  const Report x11 = FullRun(), wayland = WaylandRun();
  struct Case {
    // Holds a reference and not a copy, because the loop tells the two runs apart by comparing
    // addresses.
    const Report& run;
    std::vector<std::string> said;
  } cases[] = {
      {x11, {"# display: :5 (x11), X server: ", "# window manager: "}},
      {wayland,
       {"# display: wayland-1 (wayland), compositor: weston, screen ",
        "# painted figure by presentation-time; buffers given back on replace, 90 waits for one in 90 runs (median 1 "
        "per run)\n",
        "compositor (weston, pid 4242) on CPU 0,1"}},
  };
  for (const Case& c : cases) {
    std::ostringstream table, document, again;
    WriteTable(table, c.run);
    // The whole table is printed after the missing text, so a failure shows what the header said
    // instead.
    for (const std::string& said : c.said) EXPECT_NE(table.str().find(said), std::string::npos) << said << table.str();
    WriteJson(document, c.run);
    const json doc = json::parse(document.str());
    const bool on_wayland = &c.run == &wayland;
    EXPECT_EQ(doc["machine"]["display_server"], on_wayland ? "wayland" : "x11");
    EXPECT_EQ(doc["machine"].contains("wayland_compositor"), on_wayland);
    EXPECT_EQ(doc["machine"].contains("buffer_release"), on_wayland);
    // Checked on the first test's samples: the counts of waits are kept per run beside the times,
    // and only on Wayland.
    EXPECT_EQ(doc["tests"][0]["samples"].contains("release_waits"), on_wayland);
    WriteJson(again, ParseReport(document.str()));
    // diff gives a JSON Patch, which is an empty array when both documents agree. On failure it
    // lists the fields that were lost or changed between writing, parsing and writing again.
    EXPECT_EQ(json::diff(doc, json::parse(again.str())), json::array());
  }
}

// Width on a terminal: UTF-8 continuation bytes take no column.
size_t Width(const std::string& line) {
  // A continuation byte has the form 10xxxxxx, so masking with 0xC0 leaves 0x80. "µ" is two bytes
  // and the dash in a range three, and each counts as one column here.
  return static_cast<size_t>(std::count_if(line.begin(), line.end(), [](char c) { return (c & 0xC0) != 0x80; }));
}

// Every test `runs` times, test t taking `per_cycle(t)` µs a cycle, every
// run alike but for 0.1% steps.
Report Runs(size_t runs, double (*per_cycle)(size_t)) {
  // The callback returns the time of a whole run, so the wanted time is multiplied by cycles + 1
  // to cancel the later division. The factor goes from 1 to 1.004 over five runs and then repeats,
  // which keeps the intervals too narrow for a warning about spread.
  return MadeRun("host", "2026-01-01T09:00:00Z", runs, [per_cycle](size_t t, size_t k, int32_t cycles) {
    return per_cycle(t) * (cycles + 1) * (1 + 0.001 * static_cast<double>(k % 5));
  }, {});
}

TEST(Warnings, EachKindOnceNamingTheTestsItConcerns) {
  // Three runs each: one line for all fifteen tests, not fifteen.
  const Report three = Runs(3, [](size_t t) { return 1.0 + static_cast<double>(t); });
  EXPECT_EQ(Warnings(three.results),
            std::vector<std::string>{"too few runs for a 95% interval of the median, so the interval shown is "
                                     "min–max: all 15 tests (3 runs each)"});

  // Eleven runs; two tests spread widely, by different amounts, one repeated a run, one has none.
  Report mixed = Runs(11, [](size_t t) { return 1.0 + static_cast<double>(t); });
  // The samples grow apart with the run's number. In the eleventh run the factor is 1.5 for test 2
  // and 2 for test 5, so two different percentages must appear in one line.
  for (size_t t : {2, 5})
    for (size_t k = 0; k < 11; ++k) mixed.results[t].us[k] *= 1 + 0.05 * static_cast<double>(k) * (t == 2 ? 1 : 2);
  // Positions count from zero, so 1 is Button2 and 7 is Button8. Further on the two part: position
  // 13 is Button15 and 14 is Button16.
  mixed.results[1].repeated = 2;
  mixed.results[7].invalid = "the window was minimised during a run, 4 times in a row";
  const std::vector<std::string> w = Warnings(mixed.results);
  ASSERT_EQ(w.size(), 3u) << ::testing::PrintToString(w);
  // The warnings come in a fixed order: repeated runs, wide intervals, then tests without a
  // figure.
  EXPECT_EQ(w[0], "runs were repeated because the window was not fully shown: Button2 (2 runs)");
  // The percentages depend on how the interval is estimated, so only their form is checked,
  // together with the names and their order.
  EXPECT_TRUE(std::regex_match(
      w[1], std::regex(R"(the 95% interval of the median spans more than 10% of it: Button3 \((\d+\.\d)%\), )"
                       R"(Button6 \((\d+\.\d)%\))")))
      << w[1];
  EXPECT_EQ(w[2], "Button8 has no figure: the window was minimised during a run, 4 times in a row");

  // Runs stored with a line per test read alike; other lines stay where they were.
  EXPECT_EQ(GatherWarnings({"a compositing manager runs (picom)", "Button1: only 3 runs: too few for a 95% interval",
                            "Button9 has no figure: gone", "Button15: only 3 runs: too few for a 95% interval",
                            "Button16 (9.9%): wide", "Button1 (12%): wide", "Button12: x"},
                           15),
            (std::vector<std::string>{"a compositing manager runs (picom)",
                                      "only 3 runs: too few for a 95% interval: Button1, Button15",
                                      "Button9 has no figure: gone", "wide: Button16 (9.9%), Button1 (12%)",
                                      "x: Button12"}));
}

TEST(Table, FitsEightyColumnsUnlessWideAndEndsCountingTheVerdicts) {
  // Counter tests near 20 µs a cycle, growing text near 300, the bars far
  // below a microsecond; painted figures and a comparison.
  Report r = Runs(11, [](size_t t) { return t < 8 ? 21.5 + static_cast<double>(t) : t < 13 ? 312.25 : 0.00123; });
  r.compared = true;
  r.compared_with = "run 0123abcd";
  for (TestResult& t : r.results) {
    t.painted_method = PaintMethod::FrameSync;
    for (double us : t.us) t.painted.push_back(us * 1.5);
    // Every test starts as unchanged, and the three lines after the loop replace three of them.
    // That leaves 12, which with 1 faster, 1 slower and 1 undecided makes 15.
    t.comparison = Comparison{1.01, 0.99, 1.03, 0.4, Verdict::NoChange};
  }
  r.results[0].comparison = Comparison{0.8, 0.75, 0.85, 0.001, Verdict::Faster};
  r.results[9].comparison = Comparison{1.3, 1.25, 1.35, 0.001, Verdict::Slower};
  r.results[14].comparison = Comparison{};
  // Only the drawn samples are cut to two. This makes Button16 the one row whose interval is a
  // plain range.
  r.results[14].us.resize(2);  // too few to tell

  for (const bool wide : {false, true}) {
    r.settings.wide = wide;
    std::ostringstream out;
    WriteTable(out, r);
    const std::vector<std::string> lines = Lines(out.str());
    size_t widest = 0;
    std::string head;
    for (const std::string& line : lines) {
      if (line.rfind("# ", 0) == 0) continue;  // the header's sentences
      // Measured in columns and not in bytes, since "µ" and the dashes would otherwise make rows
      // look wider than they are.
      widest = std::max(widest, Width(line));
      // Keeps the line of column headings, which is searched below for each name.
      if (line.rfind("test ", 0) == 0) head = line;
    }
    if (wide)
      EXPECT_GT(widest, 80u) << out.str();
    else
      EXPECT_LE(widest, 80u) << out.str();
    // No two columns headed alike.
    const size_t interval = head.find("95% interval");
    ASSERT_NE(interval, std::string::npos) << head;
    // The search starts one character after the first match, so it finds only a second heading of
    // the same words.
    EXPECT_EQ(head.find("95% interval", interval + 1), std::string::npos) << head;
    for (const char* column : {" cv", " min", " max", " kind"})
      EXPECT_EQ(head.find(column) != std::string::npos, wide) << column << " in " << head;
    // A range is not called a 95% interval.
    const auto row = std::find_if(lines.begin(), lines.end(), [](const std::string& l) { return l.rfind("Button16 ", 0) == 0; });
    ASSERT_NE(row, lines.end());
    // The star sends the reader to the note checked next. For n runs the range holds the true
    // median with probability 1 - 2 / 2^n: 93.75% for five and about 96.9% for six, so six is the
    // least that reaches 95%.
    EXPECT_NE(row->find("*"), std::string::npos) << *row;
    EXPECT_NE(out.str().find("* fewer than 6 runs: the interval is their range (min–max), not a 95% interval"),
              std::string::npos);
    EXPECT_NE(out.str().find("\n1 faster, 1 slower, 12 unchanged, 1 with too few runs to tell\n"),
              std::string::npos)
        << out.str();
  }
}

// Below one microsecond the table changes to nanoseconds, so 0.00123 µs appears as 1.23 ns and
// keeps its three digits. The interval uses the unit of the median and does not repeat it.
TEST(Table, ATimePerCycleKeepsItsDigitsInMicrosecondsOrNanoseconds) {
  struct Case {
    double per_cycle;  // µs
    const char* median;
    const char* interval;
  } cases[] = {
      {0.00123, "1.23 ns", "1.23–1.23"},  // --min-time on the bars: µs would round it to 0.001
      {0.4567, "456.7 ns", "456.7–456.7"},
      {20.005, "20.005 µs", "20.005–20.005"},
      {1234.56, "1234.6 µs", "1234.6–1234.6"},
  };
  for (const Case& c : cases) {
    Report r;
    r.settings.tests = {0};
    TestResult t;
    t.test = 0;
    // 999 stands for 1000 cycles, hence the factor of 1000 in the samples below.
    t.cycles = 999;
    // Seven runs are enough for a real interval, so no star follows. As they are all equal, both
    // ends of the interval are the median itself.
    t.us.assign(7, c.per_cycle * 1000);
    r.results = {t};
    std::ostringstream out;
    WriteTable(out, r);
    const std::string text = out.str();
    // The leading newline ties the match to the start of a row, and the spaces and the 7 tie it to
    // the column of runs, so no other Button1 in the text is taken.
    const size_t median = text.find(std::string("\nButton1    7 "));
    ASSERT_NE(median, std::string::npos) << text;
    // Cuts out the row without the newlines on either side, so that the pattern below has to match
    // all of it and nothing may follow the interval.
    const std::string row = text.substr(median + 1, text.find('\n', median + 1) - median - 1);
    EXPECT_TRUE(std::regex_match(row, std::regex("Button1 +7 +" + std::string(c.median) + " +" + c.interval))) << row;
  }
}

// When each row has too few runs, the heading itself says min–max. The stars and their note would
// only repeat it and are left out.
TEST(Table, ATableOfRangesOnlyIsHeadedSo) {
  const Report r = Runs(3, [](size_t t) { return 1.0 + static_cast<double>(t); });
  std::ostringstream out;
  WriteTable(out, r);
  const std::string text = out.str();
  EXPECT_TRUE(std::regex_search(text, std::regex("\ntest +runs +per cycle +min–max\n"))) << text;
  EXPECT_EQ(text.find("95% interval"), std::string::npos) << text;
  EXPECT_EQ(text.find('*'), std::string::npos) << text;
}

TEST(Table, TheHeaderSaysInPlainWordsWhichRoundsWereRunAgain) {
  Report r = Runs(10, [](size_t) { return 1.0; });
  // Ten rounds were asked for and twelve run, which is where "2 more" comes from. The number
  // slowed is counted separately.
  r.rounds_run = 12;
  // One entry for each of the twelve rounds, extra ones included, in both vectors.
  r.screen.factors.assign(12, 1.0);
  r.screen.disturbed.assign(12, false);
  // The round at position 10 is one of the two extra ones. The header therefore counts three
  // slowed rounds but only two added ones.
  r.screen.disturbed[3] = r.screen.disturbed[4] = r.screen.disturbed[10] = true;
  r.machine.vendor = "The X.Org Foundation";
  // X.Org's release number packs the version: 12101007 is 10000000 + 21 * 100000 + 1 * 1000 + 7,
  // which the header shows as 21.1.7. The vendor is shortened to "X.Org".
  r.machine.release = 12101007;
  std::ostringstream out;
  WriteTable(out, r);
  EXPECT_NE(out.str().find("; 3 rounds were slowed by other work on the machine, so 2 more were run\n"),
            std::string::npos)
      << out.str();
  EXPECT_NE(out.str().find("X server: X.Org 21.1.7,"), std::string::npos) << out.str();
}

}  // namespace
}  // namespace batch
