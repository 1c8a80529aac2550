// Reading an earlier report for --compare: every kind of broken input is
// refused with a one-line reason, and a good report gives back its per-cycle
// samples and environment.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <typeinfo>
#include <nlohmann/json.hpp>

#include "baseline.h"
#include "json_format.h"
#include "made_run.h"

namespace batch::baseline {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;

// Builds the fixture afresh on each call, so one case's edit can't leak into the next. The six
// tests are picked out by position in the edits and in the expected rows below, so their order
// matters. Button2's -1 cycles would make the divisor cycles + 1 zero. Button5 and Button6 leave
// out "valid" and "error", so those fields have to stay optional for the good report to be
// accepted.
json GoodReport() {
  return json::parse(R"({
    "schema_version": 1,
    "tool": {"name": "drawbench-batch", "version": "0.2.0"},
    "machine": {"host": "h", "cpu": "Some CPU", "cpus": 2, "display": ":1",
                "x_server_vendor": "The X.Org Foundation", "x_server_release": 12101007,
                "screen": {"width": 1024, "height": 768, "depth": 24},
                "window_manager": "Openbox", "compositing_manager": null, "rendering": "software",
                "font": {"family": "Liberation Sans", "pixel_size": 10.5}},
    "placement": {"mode": "same", "applied": true},
    "settings": {"counter": 5000, "rounds": 15, "warmup": 1},
    "tests": [
      {"id": "counter.label.inttostr", "name": "Button1", "cycles": 4,
       "samples": {"us": [10, 20, 15], "ms": [0, 0, 0]}, "us_per_cycle": {"median": 3},
       "painted": {"method": "frame-sync", "samples_us": [40, null, 25]},
       "valid": true, "error": null},
      {"id": "counter.label.negative", "name": "Button2", "cycles": -1,
       "samples": {"us": [3, 4], "ms": [0, 0]}, "us_per_cycle": null, "valid": true, "error": null},
      {"id": "counter.label.raised", "name": "Button3", "cycles": 9,
       "samples": {"us": [5], "ms": [0]}, "us_per_cycle": null, "valid": true, "error": "Access violation"},
      {"id": "counter.label.hidden", "name": "Button4", "cycles": 9,
       "samples": {"us": [5, 6], "ms": [0, 0]}, "us_per_cycle": null, "valid": false, "error": null,
       "painted": {"method": "observer", "samples_us": [7, 8]}},
      {"id": "counter.label.largest", "name": "Button5", "cycles": 2147483647,
       "samples": {"us": [2147483648, 4294967296]}, "us_per_cycle": {"median": 1.5}},
      {"id": "counter.label.none", "name": "Button6", "cycles": 10, "samples": null}
    ]})");
}

// The good report with one change, as text.
std::string Edited(const std::function<void(json&)>& edit) {
  // The edit works on a private copy and runs before this function returns, so callers may pass a
  // lambda that captures short-lived locals.
  json report = GoodReport();
  edit(report);
  return report.dump();
}

// The good report's text with one value written as given (what json cannot hold).
std::string WithValue(const std::string& literal) {
  // 12345.5 is a marker: it occurs nowhere else in the report, and a double holds it exactly, so
  // dump() writes it as these same seven characters. It stands at index 1 of the first test's "us"
  // list, which is why the reasons expected below say "sample 1".
  std::string text = Edited([](json& r) { r["tests"][0]["samples"]["us"][1] = 12345.5; });
  text.replace(text.find("12345.5"), 7, literal);
  return text;
}

// Owns one fresh directory for the length of a test and removes it with its contents at the end,
// also when an assertion returns early.
class TempDir {
 public:
  TempDir() {
    // mkdtemp replaces the six X characters in place, so it needs a writable buffer and not a
    // constant path.
    std::string pattern = (fs::temp_directory_path() / "baseline_test.XXXXXX").string();
    if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
  }
  ~TempDir() {
    // The overloads that take an error code report failure through it instead of throwing, which
    // matters because an exception leaving a destructor would end the program.
    std::error_code ignored;
    // A test that never wrote unreadable.json fails here, and that failure is dropped along with
    // the others.
    fs::permissions(path_ / "unreadable.json", fs::perms::owner_all, ignored);
    fs::remove_all(path_, ignored);
  }
  // Returns the full path, so a call can stand directly where a case needs a file name. Writing
  // the same name twice replaces the earlier content.
  std::string Write(const std::string& name, const std::string& content) const {
    const fs::path file = path_ / name;
    // The stream is a temporary that is closed at the end of this statement, so the content has
    // left its buffer before the path is handed out.
    std::ofstream(file, std::ios::binary) << content;
    return file.string();
  }
  // Joins the name to the directory without creating anything. The missing-file case relies on
  // that, and an empty name gives the directory itself.
  std::string Path(const std::string& name) const { return (path_ / name).string(); }

 private:
  fs::path path_;
};

// The cases are first collected in a table and then run by one loop at the end, so a case that
// fails doesn't stop those after it.
TEST(Baseline, BrokenInputIsRefusedWithAOneLineReason) {
  // Has to outlive the loop over the cases: the files are written while the table is built but
  // read when the loop calls each closure.
  TempDir dir;
  struct Case {
    std::string what;
    std::function<Baseline()> read;
    std::string reason;  // part of what() that says why
  };
  std::vector<Case> cases;
  // The closure takes the text over as its own copy, because the parameter is gone by the time the
  // case runs.
  auto text = [&](std::string what, std::string json_text, std::string reason) {
    cases.push_back({std::move(what), [t = std::move(json_text)] { return ParseBaseline(t); }, std::move(reason)});
  };
  // The edit is applied here and now, so holding it by reference is enough; what the case keeps is
  // the finished text.
  auto edited = [&](std::string what, const std::function<void(json&)>& edit, std::string reason) {
    text(std::move(what), Edited(edit), std::move(reason));
  };
  // Unlike the text cases, these go through ReadBaselineFile, and their expected reasons mostly
  // begin with the file name to check that the message says which file was refused.
  auto file = [&](std::string what, std::string path, std::string reason) {
    cases.push_back({std::move(what),
                     [path] {
                       errno = ENOENT;  // a reader that reports a leftover errno says "No such file"
                       return ReadBaselineFile(path);
                     },
                     std::move(reason)});
  };

  // Numbers a double cannot hold, and what JSON has no numbers for.
  text("1e400 in a median", R"({"tests":[{"name":"Button1","us_per_cycle":{"median":1e400}}]})", "number overflow");
  // The largest double is about 1.8e308, so 1e400 is correct JSON that still can't be stored. It
  // must be reported as an overflow and not as broken syntax.
  text("1e400 in a sample", WithValue("1e400"), "number overflow");
  text("-1e400 in a sample", WithValue("-1e400"), "number overflow");
  text("NaN", WithValue("NaN"), "not JSON");
  text("Infinity", WithValue("Infinity"), "not JSON");
  // Times that no clock gives.
  text("negative sample", WithValue("-3"), "sample 1 -3 is not a positive time");
  // Zero is the border of the rule: a sample has to be above 0, not merely not negative.
  text("zero sample", WithValue("0"), "sample 1 0 is not a positive time");
  // The text isn't zero, but it lies below the smallest double and becomes 0 when parsed, so the
  // check has to look at the parsed value.
  text("denormal underflowing to zero", WithValue("1e-400"), "not a positive time");
  edited("negative painted sample", [](json& r) { r["tests"][0]["painted"]["samples_us"][2] = -1; },
         "painted sample 2 -1 is not a positive time");
  edited("painted not an object", [](json& r) { r["tests"][0]["painted"] = "frame-sync"; },
         "\"painted\" is neither null nor an object");
  edited("painted without samples", [](json& r) { r["tests"][0]["painted"].erase("samples_us"); }, "samples_us");
  // The median is held to the same rule as the samples, even though it is a derived number in the
  // report.
  edited("zero median", [](json& r) { r["tests"][0]["us_per_cycle"]["median"] = 0; }, "median 0 is not a positive");
  // More runs than the runner makes in its most rounds.
  edited("one sample too many", [](json& r) { r["tests"][0]["samples"]["us"] = std::vector<double>(kMaxSamplesPerTest + 1, 7); },
         "\"samples\".\"us\" holds 2001 samples, more than the 2000");
  // The painted list has a limit check of its own. The texts spell out 2001 and 2000, so a change
  // of kMaxSamplesPerTest needs these strings changed too.
  edited("one painted sample too many",
         [](json& r) { r["tests"][0]["painted"]["samples_us"] = std::vector<double>(kMaxSamplesPerTest + 1, 7); },
         "\"samples_us\" holds 2001 samples");
  edited("negative median", [](json& r) { r["tests"][0]["us_per_cycle"]["median"] = -2.5; }, "not a positive");
  // Not a document at all.
  text("empty text", "", "empty");
  text("blanks", "  \n", "not JSON");
  text("garbage", "\x01\x02\xff", "not JSON");
  // A complete report followed by more text is refused, so the parser may not stop at the first
  // finished value.
  text("trailing garbage", GoodReport().dump() + " x", "not JSON");
  const std::string good = GoodReport().dump(2);
  // Each length ends before the last closing brace, so no prefix can be a complete document. Steps
  // of 97 bytes let the cuts fall inside keys, strings and numbers alike. The loop starts at 1
  // because the empty text has a different reason.
  for (size_t length = 1; length < good.rfind('}'); length += 97)
    text("truncated to " + std::to_string(length), good.substr(0, length), "not JSON");
  text("a list", "[]", "not a JSON object");
  text("a number", "3", "not a JSON object");
  text("a string", R"("report")", "not a JSON object");
  text("null", "null", "not a JSON object");
  // A list at the top would also be refused as "not a JSON object"; the expected reason shows that
  // the depth is judged first.
  text("nested too deeply", std::string(100, '[') + std::string(100, ']'), "nested deeper");
  // The same limit inside an otherwise good report: the five levels around a sample plus these 40
  // make 45.
  text("nested too deeply in a field", WithValue(std::string(40, '[') + "1" + std::string(40, ']')), "nested deeper");
  // Schema versions.
  edited("no schema_version", [](json& r) { r.erase("schema_version"); }, "no \"schema_version\"");
  edited("schema_version 3", [](json& r) { r["schema_version"] = 3; }, "schema_version 3 is not one");
  edited("schema_version 0", [](json& r) { r["schema_version"] = 0; }, "schema_version 0 is not one");
  edited("schema_version -1", [](json& r) { r["schema_version"] = -1; }, "schema_version -1 is not one");
  edited("schema_version as text", [](json& r) { r["schema_version"] = "1"; }, "not an integer");
  // The JSON library keeps 1.0 as a floating-point number, so it is refused although its value is
  // whole.
  edited("schema_version 1.0", [](json& r) { r["schema_version"] = 1.0; }, "not an integer");
  edited("schema_version true", [](json& r) { r["schema_version"] = true; }, "not an integer");
  // 2^64 + 1 fits no 64-bit integer, and cut to 64 bits it would be 1, a version that is accepted.
  // It must be refused before any such narrowing.
  text("schema_version 2^64 + 1", R"({"schema_version": 18446744073709551617, "tests": []})", "not an integer");
  // Wrong types and missing fields.
  edited("no tests", [](json& r) { r.erase("tests"); }, "no \"tests\" list");
  edited("tests an object", [](json& r) { r["tests"] = json::object(); }, "no \"tests\" list");
  edited("a test not an object", [](json& r) { r["tests"][1] = 7; }, "tests[1]: not an object");
  // Without an id the message can name the test only by its 0-based place in the list.
  edited("no id", [](json& r) { r["tests"][2].erase("id"); }, "tests[2]: no \"id\"");
  edited("id a number", [](json& r) { r["tests"][0]["id"] = 1; }, "\"id\" is not a string");
  edited("empty id", [](json& r) { r["tests"][0]["id"] = ""; }, "empty \"id\"");
  edited("no name", [](json& r) { r["tests"][0].erase("name"); }, "no \"name\"");
  edited("name null", [](json& r) { r["tests"][0]["name"] = nullptr; }, "\"name\" is not a string");
  edited("no cycles", [](json& r) { r["tests"][0].erase("cycles"); }, "no \"cycles\"");
  edited("cycles as text", [](json& r) { r["tests"][0]["cycles"] = "5000"; }, "\"cycles\" is not an integer");
  edited("cycles 1.5", [](json& r) { r["tests"][0]["cycles"] = 1.5; }, "\"cycles\" is not an integer");
  // One past the largest int32_t, and the next case is one below the smallest; Button5 and its
  // 2147483647 show that the upper edge itself is accepted.
  edited("cycles 2^31", [](json& r) { r["tests"][0]["cycles"] = 2147483648LL; }, "2147483648 is outside");
  edited("cycles -2^31 - 1", [](json& r) { r["tests"][0]["cycles"] = -2147483649LL; }, "-2147483649 is outside");
  // Read as a signed 64-bit number this would be -1, which is a cycle count Button2 legally has.
  // The range check must therefore treat unsigned values as unsigned.
  edited("cycles 2^64 - 1", [](json& r) { r["tests"][0]["cycles"] = UINT64_MAX; }, "is outside");
  edited("no samples", [](json& r) { r["tests"][0].erase("samples"); }, "no \"samples\"");
  edited("samples a list", [](json& r) { r["tests"][0]["samples"] = json::array(); }, "not an object");
  edited("no us samples", [](json& r) { r["tests"][0]["samples"].erase("us"); }, "no \"samples\".\"us\"");
  edited("us samples a number", [](json& r) { r["tests"][0]["samples"]["us"] = 3; }, "\"us\" is not a list");
  edited("a sample as text", [](json& r) { r["tests"][0]["samples"]["us"][2] = "15"; }, "sample 2 is not a number");
  edited("valid as text", [](json& r) { r["tests"][0]["valid"] = "yes"; }, "\"valid\" is not true or false");
  edited("error a number", [](json& r) { r["tests"][0]["error"] = 1; }, "\"error\" is neither");
  edited("us_per_cycle a number", [](json& r) { r["tests"][0]["us_per_cycle"] = 3; }, "neither null nor an object");
  edited("us_per_cycle without median", [](json& r) { r["tests"][0]["us_per_cycle"] = json::object(); },
         "has no \"median\"");
  edited("median as text", [](json& r) { r["tests"][0]["us_per_cycle"]["median"] = "3"; }, "median is not a number");
  edited("machine a string", [](json& r) { r["machine"] = "h"; }, "\"machine\" is not an object");
  edited("host a number", [](json& r) { r["machine"]["host"] = 1; }, "\"host\" is not a string");
  edited("screen width as text", [](json& r) { r["machine"]["screen"]["width"] = "1024"; }, "\"width\" is not an integer");
  edited("font size as text", [](json& r) { r["machine"]["font"]["pixel_size"] = "10"; }, "\"pixel_size\" is not a number");
  edited("placement a list", [](json& r) { r["placement"] = json::array(); }, "\"placement\" is not an object");
  // The same test twice, its id carrying a line break that must not reach the message.
  edited("duplicated id", [](json& r) { r["tests"][3]["id"] = r["tests"][0]["id"]; },
         "test id \"counter.label.inttostr\" appears twice");
  // Both ids get the same text, so the duplicate is found as before; the line break appears as "?"
  // in the message.
  edited("duplicated id with a line break", [](json& r) { r["tests"][0]["id"] = r["tests"][1]["id"] = "a\nb"; },
         "test id \"a?b\" appears twice");

  // Files.
  file("missing file", dir.Path("missing.json"), "missing.json: cannot open: No such file or directory");
  // "plain" is a regular file, so using it as a directory in a path gives a different error from a
  // file that doesn't exist.
  file("path through a file", dir.Write("plain", "{}") + "/x.json", "cannot open: Not a directory");
  // Path("") is the temporary directory itself. On Linux a directory can be opened for reading and
  // fails only when read, so it needs a message of its own.
  file("a directory", dir.Path(""), "is a directory");
  file("empty file", dir.Write("empty.json", ""), "empty.json: empty file");
  file("truncated file", dir.Write("truncated.json", good.substr(0, good.size() / 2)), "truncated.json: not JSON");
  file("bad file content", dir.Write("version.json", Edited([](json& r) { r["schema_version"] = 7; })),
       "version.json: schema_version 7");
  // The device reports no useful size and never ends, so the limit has to be enforced on the bytes
  // read.
  file("endless device", "/dev/zero", "/dev/zero: larger than 16 MiB");
  {
    const std::string huge = dir.Write("huge.json", "");
    // One byte past the limit is the smallest size that must be refused; together with the case at
    // the limit it pins the comparison down exactly.
    fs::resize_file(huge, kMaxBaselineBytes + 1);  // sparse: costs no disk
    file("file one byte over the limit", huge, "huge.json: larger than 16 MiB");
  }
  {
    // At the limit exactly the file is read in full (and is then not a report).
    std::string at_limit(kMaxBaselineBytes, ' ');
    // The two brackets make the padded text valid JSON, so the refusal comes from the content: a
    // list is no report.
    at_limit.replace(0, 2, "[]");
    file("file at the limit", dir.Write("at_limit.json", at_limit), "at_limit.json: not a report");
  }
  if (geteuid() != 0) {  // root reads it anyway
    const std::string unreadable = dir.Write("unreadable.json", GoodReport().dump());
    chmod(unreadable.c_str(), 0);
    file("unreadable file", unreadable, "cannot open: Permission denied");
  }

  for (const Case& c : cases) {
    try {
      c.read();
      ADD_FAILURE() << c.what << ": accepted";
    } catch (const BaselineError& error) {
      // A refusal has to pass three checks: it gives the expected reason, it stays on one line,
      // and it doesn't blame a missing file when there was one.
      const std::string what = error.what();
      EXPECT_NE(what.find(c.reason), std::string::npos) << c.what << ": " << what;
      EXPECT_TRUE(std::none_of(what.begin(), what.end(), [](char ch) { return ch == '\n' || ch == '\r'; }))
          << c.what << ": " << what;
      // Catches the errno planted before each file read if it shows up in a message about
      // something else.
      if (c.what != "missing file") {
        EXPECT_EQ(what.find("No such file"), std::string::npos) << c.what << ": " << what;
      }
    } catch (const std::exception& error) {
      // A foreign exception, such as one from the JSON library, counts as a failure of this case
      // alone, and its type is printed to show where it came from.
      ADD_FAILURE() << c.what << ": " << typeid(error).name() << " instead of BaselineError: " << error.what();
    }
  }
}

TEST(Baseline, GoodReportGivesPerCycleSamplesAndEnvironment) {
  TempDir dir;
  const std::string text = GoodReport().dump(2);
  // Text and file must give the same result, so both go through the same expectations.
  for (const Baseline& b : {ParseBaseline(text), ReadBaselineFile(dir.Write("good.json", text))}) {
    EXPECT_EQ(b.schema_version, 1);
    // Stops here on a wrong count, because the loop below indexes six entries without checking.
    ASSERT_EQ(b.tests.size(), 6u);
    struct Row {
      const char* id;
      const char* name;
      int32_t cycles;
      std::vector<double> us_per_cycle;
      // Painted times use the same divisor: 40 / 5 = 8 and 25 / 5 = 5. The null between them is
      // skipped and leaves no gap, so this list can be shorter than the one above.
      std::vector<double> painted_us_per_cycle;
    } rows[] = {
        {"counter.label.inttostr", "Button1", 4, {2, 4, 3}, {8, 5}},  // us / (4 + 1), in run order; the late run left out
        {"counter.label.negative", "Button2", -1, {}, {}},
        {"counter.label.raised", "Button3", 9, {}, {}},    // error
        {"counter.label.hidden", "Button4", 9, {}, {}},    // not valid, painted or not
        {"counter.label.largest", "Button5", INT32_MAX, {1, 2}, {}},  // cycles + 1 does not wrap; no compositor
        {"counter.label.none", "Button6", 10, {}, {}},     // samples null
    };
    for (size_t i = 0; i < 6; ++i) {
      EXPECT_EQ(b.tests[i].id, rows[i].id);
      EXPECT_EQ(b.tests[i].name, rows[i].name);
      EXPECT_EQ(b.tests[i].cycles, rows[i].cycles);
      // Comparing doubles for equality works because each quotient here is a whole number, such as
      // 10 / 5 = 2 and 4294967296 / 2147483648 = 2.
      EXPECT_EQ(b.tests[i].us_per_cycle, rows[i].us_per_cycle) << rows[i].id;
      EXPECT_EQ(b.tests[i].painted_us_per_cycle, rows[i].painted_us_per_cycle) << rows[i].id;
    }
    EXPECT_TRUE(b.HasPainted());
    // Several fields are joined into one value, as in width x height x depth. The null compositing
    // manager reads as "none", which is distinct from the "unknown" of a report without the field.
    const std::map<std::string, std::string> expected = {
        {"host", "h"},
        {"cpu", "Some CPU"},
        {"cpus", "2"},
        {"x_server", "The X.Org Foundation 12101007"},
        {"screen", "1024x768x24"},
        {"window_manager", "Openbox"},
        {"compositor", "none"},
        {"rendering", "software"},
        {"font", "Liberation Sans 10.5 px"},
        {"placement", "same"},
    };
    EXPECT_EQ(b.environment, expected);
  }

  // A report that says nothing of its machine: every key present, "unknown".
  const Baseline bare = ParseBaseline(R"({"schema_version": 1, "tests": []})");
  EXPECT_TRUE(bare.tests.empty());
  EXPECT_FALSE(bare.HasPainted());
  // The same ten keys as in the full report, so two environments can be compared key by key.
  ASSERT_EQ(bare.environment.size(), 10u);
  for (const auto& [key, value] : bare.environment) EXPECT_EQ(value, "unknown") << key;
}

// A run's document reads alike in every schema version so far (2 added the
// session's document beside it); 3 and 0 are refused in the table above.
TEST(Baseline, EveryRunSchemaVersionSoFarIsRead) {
  for (const int version : {1, 2}) {
    json report = GoodReport();
    report["schema_version"] = version;
    EXPECT_EQ(ParseBaseline(report.dump()).schema_version, version);
    EXPECT_EQ(ParseBaseline(report.dump()).tests.size(), 6u) << version;
  }
}

TEST(Baseline, EnvironmentDifferencesAreOneLineEach) {
  // "zzz" is a key without a label of its own; it stays equal on both sides and so must not appear
  // in the result.
  const std::map<std::string, std::string> old_env = {
      {"host", "h"}, {"x_server", "The X.Org Foundation 12101007"}, {"compositor", "none"},
      {"font", "Liberation Sans 10.5 px"}, {"zzz", "1"}};
  std::map<std::string, std::string> new_env = old_env;
  EXPECT_TRUE(EnvironmentDifferences(old_env, new_env).empty());

  new_env["x_server"] = "Xvfb 21";
  new_env["compositor"] = "picom\nx";  // from a file: the line stays one line
  // The literal is split because a hex escape takes in all hex digits that follow, so "\x9b2"
  // would be read as one number. The two bytes C2 9B are one control character and become one "?",
  // while C2 A0, a no-break space, is left as it is.
  new_env["host"] = "h\x1b[2J\xc2\x9b" "2J\xc2\xa0";  // and commands do not reach the terminal (C0 or C1)
  // A key missing on one side is compared as "unknown"; "aaa" below tests the same from the other
  // side.
  new_env.erase("font");
  new_env["aaa"] = "2";
  // The order isn't the map's, which would put "aaa" first: keys with a fixed place come first,
  // and the extra key follows under its raw name.
  const std::vector<std::string> expected = {
      "host: h -> h?[2J?2J\xc2\xa0",
      "X server: The X.Org Foundation 12101007 -> Xvfb 21",
      "compositor: none -> picom?x",
      "font: Liberation Sans 10.5 px -> unknown",
      "aaa: unknown -> 2",
  };
  EXPECT_EQ(EnvironmentDifferences(old_env, new_env), expected);
}

// A report as the runner writes it, with every number an import reads.
json GoodImport() {
  json r = GoodReport();
  r["tests"] = json::array({r["tests"][0]});  // a test this version knows
  r["tests"][0]["repeated"] = 2;
  // Replaces the whole placement of the good report. In these braces a list of pairs that each
  // start with a string becomes an object, and {0, 2} becomes an array.
  r["placement"] = {{"mode", "apart"},       {"applied", true},        {"server_pid", 1234},
                    {"runner_cpus", {0, 2}}, {"server_cpus", {1, 3}}, {"frequency_mhz", 2400.5}};
  r["load_average"] = {{"start", {0.5, 0.25, 0}}, {"end", nullptr}};
  // Most of these values sit on the edge of their accepted range; the refusal table below goes one
  // step beyond several of them.
  r["settings"] = {{"counter", INT32_MIN}, {"growing", INT32_MAX}, {"bar", 8000}, {"min_time_ms", kMaxMinTimeMs},
                   {"rounds", kMaxRounds}, {"warmup", 0},           {"retries", kMaxRetries}};
  // As many extra rounds as asked for, the last of them left out; a round
  // with too few tests to judge has a null factor.
  r["rounds"] = {{"run", 2 * kMaxRounds}, {"judged", true}, {"factors", {1.0, nullptr, 1.5}}, {"disturbed", {3}},
                 {"limit", 1.1}};
  // The four lists run in parallel, one entry per left-out run, so they must have equal lengths.
  // Here a single run was left out, in the last possible round, 2000, and has no painted time.
  r["tests"][0]["excluded"] = {{"rounds", {2 * kMaxRounds}}, {"ms", {0}}, {"us", {30}}, {"painted_us", {nullptr}}};
  return r;
}

TEST(ImportedReport, NumbersAtTheEdgesOfTheirRangesReadBackAsWritten) {
  json good = GoodImport();
  // Exactly the 2000 samples allowed, where one more is refused.
  good["tests"][0]["samples"] = {{"us", std::vector<double>(kMaxSamplesPerTest, 7.5)},
                                 {"ms", std::vector<double>(kMaxSamplesPerTest, 0)}};
  const Report r = ParseReport(good.dump());
  EXPECT_EQ(r.machine.cpus, 2u);
  EXPECT_EQ(r.machine.release, 12101007);
  EXPECT_EQ(r.machine.depth, 24);
  EXPECT_EQ(r.machine.font_pixels, 10.5);
  EXPECT_EQ(r.conditions.placement.server_pid, 1234);
  EXPECT_EQ(r.conditions.placement.runner_cpus, (std::vector<int>{0, 2}));
  EXPECT_EQ(r.conditions.placement.server_cpus, (std::vector<int>{1, 3}));
  EXPECT_EQ(r.conditions.clock.mhz, 2400.5);
  // Must hold before the next line looks inside the optional; the null at the end of the run gives
  // an empty one.
  ASSERT_TRUE(r.conditions.load_start);
  EXPECT_EQ(r.conditions.load_start->five, 0.25);
  EXPECT_FALSE(r.conditions.load_end);
  EXPECT_EQ(r.settings.counter, INT32_MIN);
  EXPECT_EQ(r.settings.growing, INT32_MAX);
  EXPECT_EQ(r.settings.min_time_ms, kMaxMinTimeMs);
  EXPECT_EQ(r.settings.repeat, kMaxRounds);
  EXPECT_EQ(r.settings.warmup, 0);
  EXPECT_EQ(r.settings.retries, kMaxRetries);
  ASSERT_EQ(r.results.size(), 1u);
  EXPECT_EQ(r.results[0].repeated, 2);
  EXPECT_EQ(r.results[0].us.size(), kMaxSamplesPerTest);
  EXPECT_EQ(r.results[0].ms.size(), kMaxSamplesPerTest);
  EXPECT_EQ(r.rounds_run, 2 * kMaxRounds);
  // The null factor is read as 0. That can't be mistaken for a real factor, because a written 0 is
  // refused.
  EXPECT_EQ(r.screen.factors, (std::vector<double>{1.0, 0, 1.5}));
  // The document lists round numbers from 1, while the report holds one flag per factor: round 3
  // of three sets the last flag.
  EXPECT_EQ(r.screen.disturbed, (std::vector<bool>{false, false, true}));
  EXPECT_EQ(r.results[0].excluded.rounds, (std::vector<int>{2 * kMaxRounds - 1}));  // 0-based
  EXPECT_EQ(r.results[0].excluded.painted, (std::vector<std::optional<double>>{std::nullopt}));
}

// What the writer writes the reader reads back whole: written again, the
// document is the same, field for field. The run has every field set.
TEST(ImportedReport, ReadThenWrittenAgainIsTheSameDocument) {
  std::ostringstream first, second;
  WriteJson(first, FullRun());
  WriteJson(second, ParseReport(first.str()));
  const json before = json::parse(first.str()), after = json::parse(second.str());
  // The difference is a patch, empty when the documents are equal. Comparing parsed documents
  // ignores layout, and on failure the patch names the fields that changed.
  EXPECT_EQ(json::diff(before, after), json::array()) << "what reading lost";
}

TEST(ImportedReport, ANumberOfTheWrongTypeOrRangeIsRefusedNamingTheField) {
  struct Case {
    const char* field;  // a JSON pointer into GoodImport()
    json value;
    std::string reason;  // part of what() that says why
  };
  // Some values would pass if they were converted before being checked: 4294967298 is 2^32 + 2 and
  // would wrap to 2 CPUs, and 2^40 would wrap to a width of 0. 1e300 is whole but fits no integer
  // type, so converting it first would be undefined behaviour.
  const std::vector<Case> cases = {
      {"/settings/rounds", 1e300, "settings.rounds 1e+300 is not an integer from 1 to 1000"},
      {"/settings/rounds", 0, "settings.rounds 0 is not an integer from 1"},
      {"/settings/rounds", kMaxRounds + 1, "settings.rounds 1001"},
      {"/settings/rounds", 15.5, "settings.rounds 15.5"},
      {"/settings/rounds", "15", "settings.rounds \"15\""},
      {"/settings/warmup", -1, "settings.warmup -1 is not an integer from 0 to 100"},
      {"/settings/retries", UINT64_MAX, "settings.retries 18446744073709551615"},
      {"/settings/min_time_ms", kMaxMinTimeMs + 1, "settings.min_time_ms 600001"},
      {"/settings/counter", 2147483648LL, "settings.counter 2147483648"},
      {"/settings/growing", -2147483649LL, "settings.growing -2147483649"},
      {"/settings/bar", -1e10, "settings.bar -10000000000.0"},
      {"/machine/cpus", -1, "machine.cpus -1"},
      {"/machine/cpus", 4294967298LL, "machine.cpus 4294967298"},
      {"/machine/x_server_release", -5, "machine.x_server_release -5"},
      {"/machine/screen/width", 1LL << 40, "machine.screen.width 1099511627776"},
      {"/machine/screen/depth", -24, "machine.screen.depth -24"},
      {"/machine/font/pixel_size", -10.5, "machine.font.pixel_size -10.5 is not a number of at least 0"},
      {"/placement/server_pid", 0, "placement.server_pid 0"},
      {"/placement/server_pid", 1e300, "placement.server_pid 1e+300"},
      {"/placement/server_pid", "1234", "placement.server_pid \"1234\""},
      {"/placement/runner_cpus", {0, -1}, "placement.runner_cpus[1] -1"},
      {"/placement/server_cpus", {"1"}, "placement.server_cpus[0] \"1\""},
      {"/placement/server_cpus", "1,3", "placement.server_cpus is not a list"},
      {"/placement/frequency_mhz", -1, "placement.frequency_mhz -1"},
      {"/placement/frequency_mhz", "fast", "placement.frequency_mhz \"fast\""},
      {"/load_average/start", {1, -0.5, 0}, "load_average.start[1] -0.5"},
      {"/load_average/end", {1, 2}, "load_average.end is not a list of three numbers"},
      {"/load_average/end", {1, 2, "3"}, "load_average.end[2] \"3\""},
      {"/tests/0/repeated", -1, "test \"counter.label.inttostr\": repeated -1"},
      {"/tests/0/repeated", 1.5, "repeated 1.5"},
      {"/tests/0/samples/ms/1", -1, "test \"counter.label.inttostr\": samples.ms[1] -1"},
      {"/tests/0/samples/ms/1", "0", "samples.ms[1] \"0\""},
      {"/tests/0/samples/ms", std::vector<double>(kMaxSamplesPerTest + 1, 0), "samples.ms holds 2001 samples"},
      {"/rounds/run", -1, "rounds.run -1 is not an integer from 0 to 2000"},
      {"/rounds/factors/1", 0, "rounds.factors[1] 0 is not a number above 0"},
      {"/rounds/disturbed", {4}, "rounds.disturbed names round 4, which has no factor"},
      {"/rounds/disturbed", {0}, "rounds.disturbed[0] 0 is not an integer from 1 to 2000"},
      {"/rounds/limit", "1.1", "rounds.limit \"1.1\" is not a number above 0"},
      {"/tests/0/excluded/rounds", {2 * kMaxRounds + 1}, "excluded.rounds[0] 2001"},
      {"/tests/0/excluded/us/0", -30, "test \"counter.label.inttostr\": excluded.us[0] -30 is not a number above 0"},
      {"/tests/0/excluded/ms", json::array(), "excluded does not give each left-out run its round, ms and us"},
      {"/tests/0/excluded/painted_us", {1, 2}, "excluded does not give each left-out run its round, ms and us"},
  };
  for (const Case& c : cases) {
    json report = GoodImport();
    // The pointer overwrites one field in a fresh import. A misspelled key would be added as a new
    // field instead, and the case would then most likely fail as accepted.
    report[json::json_pointer(c.field)] = c.value;
    // The label is cut to 40 characters because one of the values is a list of 2001 numbers.
    const std::string what = c.field + std::string(" = ") + c.value.dump().substr(0, 40);
    try {
      ParseReport(report.dump());
      ADD_FAILURE() << what << ": accepted";
    } catch (const BaselineError& error) {
      const std::string message = error.what();
      EXPECT_NE(message.find(c.reason), std::string::npos) << what << ": " << message;
      // Values are quoted in the message, so this also checks that quoting them adds no line
      // break.
      EXPECT_EQ(message.find('\n'), std::string::npos) << what << ": " << message;
    }
  }
}

}  // namespace
}  // namespace batch::baseline
