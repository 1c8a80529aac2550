// The HTML report of stored runs, as the program writes it and as a real
// browser (headless Chromium) shows it: valid HTML, self-contained, every
// run and warning in it, and a picture that is not blank.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

#include "html_report.h"
#include "made_run.h"
#include "store.h"
#include "store_commands.h"
#include "warnings.h"

namespace batch {
namespace {

namespace fs = std::filesystem;

std::string ReadAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// What a shell command prints on stdout and stderr, and its status.
std::pair<int, std::string> Shell(const std::string& command) {
  std::string text;
  if (FILE* pipe = popen((command + " 2>&1").c_str(), "r")) {
    char buffer[4096];
    for (size_t n; (n = fread(buffer, 1, sizeof buffer, pipe)) > 0;) text.append(buffer, n);
    const int status = pclose(pipe);
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, text};
  }
  return {-1, "cannot start: " + command};
}

// Eleven runs a test, test t taking about (1 + 0.3 t) * scale us per cycle.
Report MadeRun(const std::string& host, const std::string& started, double scale, std::vector<std::string> warnings) {
  return batch::MadeRun(host, started, 11, [scale](size_t t, size_t k, int32_t cycles) {
    return (1 + 0.3 * t) * scale * (cycles + 1) * (1 + 0.004 * (k % 7));
  }, std::move(warnings));
}

class HtmlReport : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/drawbench-report-test.XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
  }
  void TearDown() override { fs::remove_all(dir_); }
  fs::path Path(const std::string& name) const { return dir_ / name; }
  std::pair<int, std::string> Batch(const std::string& args) {
    return Shell("cd " + dir_.string() + " && " DRAWBENCH_BATCH_BIN " " + args + " --store " + Path("s.sqlite").string());
  }
  fs::path dir_;
};

TEST_F(HtmlReport, ShowsEveryRunTestAndWarningValidSelfContainedAndNotBlankInABrowser) {
  const std::string long_warning =
      "the window was covered by another window during a run of <Button9> & \"friends\", 4 times in a row; this "
      "sentence goes on so that a report that cuts warnings short would lose its end: THE-END";
  Report elsewhere = MadeRun("other-machine", "2026-02-01T09:00:00Z", 1.2, {long_warning});
  elsewhere.results[3].error = "Step 1";
  elsewhere.results[3].us.clear();
  elsewhere.results[3].ms.clear();
  const Report runs[] = {
      MadeRun(ThisHost(), "2026-01-01T09:00:00Z", 1.0, {"the display renders in software (llvmpipe)"}),
      MadeRun(ThisHost(), "2026-01-02T09:00:00Z", 1.0, {}),
      MadeRun(ThisHost(), "2026-01-03T09:00:00Z", 2.0, {"a load average of 1.9 per CPU (at the start)"}),
      elsewhere,
  };
  std::vector<std::string> ids;
  {
    Store store(Path("s.sqlite").string(), Store::Access::ReadWrite);
    for (const Report& r : runs) ids.push_back(store.Save(r));
  }

  // The default selection: the latest run of each host and this host's runs.
  auto [status, said] = Batch("report --output r.html");
  ASSERT_EQ(status, 0) << said;
  const std::string html = ReadAll(Path("r.html"));
  EXPECT_NE(html.find("4 runs on 2 hosts"), std::string::npos);
  for (const std::string& id : ids) EXPECT_NE(html.find(id.substr(0, 8)), std::string::npos) << id;
  EXPECT_NE(html.find(HtmlEscape(long_warning)), std::string::npos) << "a warning not shown in full";
  EXPECT_NE(html.find("a load average of 1.9 per CPU (at the start)"), std::string::npos);
  EXPECT_NE(html.find("error: Step 1"), std::string::npos);
  // The oldest run is the baseline; the one twice as slow is called so.
  EXPECT_NE(html.find(">slower<"), std::string::npos);
  EXPECT_EQ(html.find(">faster<"), std::string::npos);
  for (const TestInfo& t : kTests) EXPECT_NE(html.find(">" + std::string(t.name) + "<"), std::string::npos) << t.name;
  // Self-contained, no script, and laid out for print.
  EXPECT_EQ(html.find("<script"), std::string::npos);
  EXPECT_FALSE(std::regex_search(html, std::regex(R"((src|href)\s*=\s*"(?!data:))"))) << "refers to something outside";
  EXPECT_NE(html.find("@media print"), std::string::npos);
  // The store by its file name: the folder it is in may be someone's home.
  EXPECT_EQ(html.find(dir_.string()), std::string::npos) << "the store's folder is named";
  EXPECT_NE(html.find("from s.sqlite."), std::string::npos);

  // A strict HTML parser finds nothing to say.
  const auto [lint_status, lint] = Shell(std::string(XMLLINT) + " --html --noout " + Path("r.html").string());
  EXPECT_EQ(lint_status, 0);
  EXPECT_EQ(lint, "") << lint;
  // Every chart is well-formed SVG.
  // Found by hand: libstdc++'s regex recurses once per character, and a
  // chart's base64 runs to tens of kilobytes.
  const std::string data_url = "src=\"data:image/svg+xml;base64,";
  int charts = 0;
  for (size_t at = html.find(data_url); at != std::string::npos; at = html.find(data_url, at + 1)) {
    const size_t begin = at + data_url.size(), end = html.find('"', begin);
    ASSERT_NE(end, std::string::npos);
    std::ofstream(Path("chart.b64")) << html.substr(begin, end - begin);
    const auto [svg_status, svg_lint] =
        Shell("base64 -d " + Path("chart.b64").string() + " > " + Path("chart.svg").string() + " && " XMLLINT " --noout " +
              Path("chart.svg").string());
    EXPECT_EQ(svg_status, 0) << svg_lint;
    EXPECT_NE(ReadAll(Path("chart.svg")).find("<path"), std::string::npos);
    ++charts;
  }
  EXPECT_EQ(charts, 3 + 15) << "a chart per group and a trend per test";

  // A real browser draws it: not a blank page, and in more than a few colours.
  const auto [shot_status, shot_said] =
      Shell("cd " + dir_.string() + " && HOME=" + dir_.string() + " timeout 120 " CHROMIUM
            " --headless --no-sandbox --disable-gpu --hide-scrollbars --window-size=1100,2600 --screenshot=" +
            Path("shot.png").string() + " file://" + Path("r.html").string());
  ASSERT_EQ(shot_status, 0) << shot_said;
  ASSERT_TRUE(fs::exists(Path("shot.png"))) << shot_said;
  const auto [ink_status, ink] =
      Shell(std::string(CONVERT) + " " + Path("shot.png").string() + " -colorspace Gray -threshold 50% -format %[fx:1-mean] info:");
  ASSERT_EQ(ink_status, 0) << ink;
  EXPECT_GT(std::stod(ink), 0.01) << "hardly any text or bars drawn";
  const auto [colours_status, colours] = Shell(std::string(CONVERT) + " " + Path("shot.png").string() + " -format %k info:");
  ASSERT_EQ(colours_status, 0) << colours;
  EXPECT_GT(std::stoi(colours), 200) << "a page of a few flat colours: the charts are missing";
  // Kept for a person to look at (and for the README's picture).
  std::error_code ec;
  fs::copy_file(Path("shot.png"), REPORT_SCREENSHOT, fs::copy_options::overwrite_existing, ec);

  // Chosen runs and another baseline: now the slow run is the baseline and the others are faster.
  std::tie(status, said) = Batch("report " + ids[0] + " " + ids[2].substr(0, 6) + " --baseline " + ids[2] + " --output chosen.html");
  ASSERT_EQ(status, 0) << said;
  const std::string chosen = ReadAll(Path("chosen.html"));
  EXPECT_NE(chosen.find("2 runs on 1 host"), std::string::npos);
  const size_t named = chosen.find("compared with the baseline");
  ASSERT_NE(named, std::string::npos);
  // Named right after it (npos - named is huge).
  EXPECT_LT(chosen.find(ids[2].substr(0, 8), named) - named, 300u) << "the baseline named is not the one asked for";
  EXPECT_NE(chosen.find(">faster<"), std::string::npos);
  EXPECT_EQ(chosen.find(ids[3].substr(0, 8)), std::string::npos) << "a run not asked for";

  // A run that is not there: one line, exit 2, no file.
  std::tie(status, said) = Batch("report ffffffff --output none.html");
  EXPECT_EQ(status, 2) << said;
  EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << said;
  EXPECT_FALSE(fs::exists(Path("none.html")));
}

// The SVG of the `index`th chart (0-based) of an HTML report.
std::string Chart(const std::string& html, size_t index) {
  const std::string data_url = "src=\"data:image/svg+xml;base64,";
  size_t at = html.find(data_url);
  for (size_t i = 0; i < index && at != std::string::npos; ++i) at = html.find(data_url, at + 1);
  if (at == std::string::npos) return "";
  const size_t begin = at + data_url.size();
  const std::string base64 = html.substr(begin, html.find('"', begin) - begin);
  static constexpr std::string_view kDigits = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string svg;
  uint32_t bits = 0;
  int count = 0;
  for (char c : base64) {
    const size_t digit = kDigits.find(c);
    if (digit == std::string_view::npos) break;  // the padding
    bits = bits << 6 | static_cast<uint32_t>(digit);
    if ((count += 6) >= 8) svg += static_cast<char>(bits >> (count -= 8) & 0xFF);
  }
  return svg;
}

TEST_F(HtmlReport, AWildWhiskerIsCutAtTheAxisAndMarkedWithItsValue) {
  // Medians of 2 to 4 µs; one run of three whose slowest took 20.
  Report wild = MadeRun(ThisHost(), "2026-01-02T09:00:00Z", 1.0, {});
  wild.results[0].us = {2.0 * 5001, 2.1 * 5001, 20.0 * 5001};
  HtmlReportInput input;
  input.runs = {{"1111111111111111", MadeRun(ThisHost(), "2026-01-01T09:00:00Z", 1.0, {})}, {"2222222222222222", wild}};
  std::ostringstream out;
  WriteHtmlReport(out, input);
  const std::string svg = Chart(out.str(), 0);  // the counter group's
  ASSERT_NE(svg.find("Button1"), std::string::npos) << svg;
  double top = 0;
  const std::regex tick(R"(text-anchor="middle" fill="#5b6472">([0-9.]+)</text>)");
  for (auto m = std::sregex_iterator(svg.begin(), svg.end(), tick); m != std::sregex_iterator(); ++m)
    top = std::max(top, std::stod((*m)[1]));
  EXPECT_GT(top, 3.2) << "the bars are cut";
  EXPECT_LT(top, 6) << "the axis stretches to the wild whisker";
  EXPECT_TRUE(std::regex_search(svg, std::regex(R"(class="clipped"[^>]*>20.0</text>)"))) << svg;
}

// Printed, a section's heading stays on the page of what it heads: each
// group's heading with its chart, the trend's with its first charts, the
// warnings' with the first run's.
TEST_F(HtmlReport, PrintingKeepsEachHeadingWithWhatItHeads) {
  if (std::string(PDFTOTEXT).empty()) GTEST_SKIP() << "pdftotext (poppler-utils) is not installed";
  {
    Store store(Path("s.sqlite").string(), Store::Access::ReadWrite);
    for (int day = 1; day <= 6; ++day) {
      std::vector<std::string> warnings = {"the display renders in software (llvmpipe)"};
      // As runs stored before warnings were gathered have them: a line per test.
      for (const TestInfo& t : kTests) warnings.push_back(std::string(t.name) + ": only 5 runs: too few for a 95% interval");
      store.Save(MadeRun(ThisHost(), "2026-01-0" + std::to_string(day) + "T09:00:00Z", 1.0 + 0.05 * day, warnings));
    }
  }
  const auto [status, said] = Batch("report --limit 6 --output r.html");
  ASSERT_EQ(status, 0) << said;
  const std::string html = ReadAll(Path("r.html"));
  EXPECT_NE(html.find("<b>12</b><span>warnings</span>"), std::string::npos) << "two lines a run, not sixteen";
  const auto [pdf_status, pdf_said] =
      Shell("cd " + dir_.string() + " && HOME=" + dir_.string() + " timeout 120 " CHROMIUM
            " --headless --no-sandbox --disable-gpu --no-pdf-header-footer --print-to-pdf=" + Path("r.pdf").string() +
            " file://" + Path("r.html").string());
  ASSERT_EQ(pdf_status, 0) << pdf_said;
  int pages_checked = 0;
  for (int page = 1;; ++page) {
    const auto [text_status, text] =
        Shell(std::string(PDFTOTEXT) + " -f " + std::to_string(page) + " -l " + std::to_string(page) + " -layout " +
              Path("r.pdf").string() + " -");
    if (text_status != 0) break;  // past the last page
    ++pages_checked;
    const auto count = [&](const std::string& pattern) {
      const std::regex re(pattern);
      return std::distance(std::sregex_iterator(text.begin(), text.end(), re), std::sregex_iterator());
    };
    EXPECT_EQ(count(R"((^|\n) *(Counter|Growing text|Progress bar) tests *\n)"), count(R"(per cycle \(median; whiskers)"))
        << "page " << page << ": a group's heading without its chart\n" << text;
    if (count(R"((^|\n) *Trend on )")) {
      EXPECT_GE(count(R"(\d runs?\b)"), 1) << "page " << page << ": the trend's heading alone\n" << text;
    }
    if (count(R"((^|\n) *Warnings *\n)")) {
      EXPECT_GE(count("only 5 runs"), 1) << "page " << page << ": the warnings' heading alone\n" << text;
    }
  }
  EXPECT_GE(pages_checked, 3);
}

}  // namespace
}  // namespace batch
