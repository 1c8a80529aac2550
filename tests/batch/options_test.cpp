// The batch runner's command line: what each bad input is rejected as, and
// what good inputs set.
#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>

#include "options.h"

namespace batch {
namespace {

// The indexes 0 to kTests.size() - 1 in table order. The cases below use it as the selection
// expected when no test is named on the command line, and the list test passes it to ListTests so
// that the table row for index t can be checked against kTests[t].
std::vector<size_t> AllTests() {
  std::vector<size_t> all(kTests.size());
  // The vector already has its full size here, because iota overwrites existing elements and adds
  // none.
  std::iota(all.begin(), all.end(), 0);
  return all;
}

// One rejected command line. The rows below fill it by position, so the order of the fields
// matters: arguments, kind of error, text to look for. The arguments start at the first real one,
// without the program's name.
struct BadCase {
  std::vector<std::string> args;
  // Compared for equality, so an input refused for the wrong reason still fails: "--min-time 0"
  // has to be OutOfRange, while "--min-time 10ms" has to be NotANumber.
  OptionError error;
  std::string mentions;  // the message must name what was wrong
};

// No members and no set-up: each case needs nothing but its own row, read through GetParam().
class BadOptions : public ::testing::TestWithParam<BadCase> {};

// Runs once for each row of the table below. The kind of error is what code can act on and the
// message is what a person reads, so the two are checked separately, and all three checks run even
// if an earlier one fails.
TEST_P(BadOptions, AreRejectedWithTheirKindAndAOneLineMessage) {
  const BadCase& c = GetParam();
  const ParsedOptions parsed = ParseOptions(c.args);
  EXPECT_EQ(parsed.error, c.error);
  // A substring search, so the rest of the wording may change freely. An empty string is found in
  // any message, so a row has to give some text here for this check to mean anything.
  EXPECT_NE(parsed.message.find(c.mentions), std::string::npos) << parsed.message;
  // Not even a trailing newline is accepted: ending the line is left to whoever prints the
  // message.
  EXPECT_EQ(parsed.message.find('\n'), std::string::npos) << parsed.message;
}

// The numeric rows sit one step outside a limit, and GoodOptions below holds the matching values
// just inside it. For --repeat, 0 and 1001 are refused here while 1 and 1000 are accepted there;
// for a 32-bit count, 2147483648 and -2147483649 are refused while 2147483647 and -2147483648 are
// accepted. If a limit changes, both tables have to change. GoogleTest numbers the rows from 0, so
// a row put in the middle renumbers the cases after it.
INSTANTIATE_TEST_SUITE_P(
    Table, BadOptions,
    ::testing::Values(
        BadCase{{"--frobnicate"}, OptionError::UnknownOption, "--frobnicate"},
        BadCase{{"--frobnicate=3"}, OptionError::UnknownOption, "--frobnicate"},
        BadCase{{"-x"}, OptionError::UnknownOption, "-x"},
        BadCase{{"--repeat"}, OptionError::MissingValue, "--repeat"},
        BadCase{{"Button1", "--output"}, OptionError::MissingValue, "--output"},
        BadCase{{"--output="}, OptionError::MissingValue, "--output"},
        BadCase{{"--help=yes"}, OptionError::UnexpectedValue, "--help"},
        BadCase{{"--version=2"}, OptionError::UnexpectedValue, "--version"},
        BadCase{{"--cpu", "near"}, OptionError::UnknownCpuMode, "same, apart, free"},
        BadCase{{"--min-time", "0"}, OptionError::OutOfRange, "--min-time"},
        BadCase{{"--min-time", "10ms"}, OptionError::NotANumber, "--min-time"},
        BadCase{{"--retries", "-1"}, OptionError::OutOfRange, "--retries"},
        BadCase{{"--output", "a.json", "--chart", "./a.json"}, OptionError::SameFile, "same file"},
        BadCase{{"counter.label"}, OptionError::UnknownTest, "counter.label"},
        // The run-all buttons are not tests of their own.
        BadCase{{"Button14"}, OptionError::UnknownTest, "Button14"},
        BadCase{{"Button70"}, OptionError::UnknownTest, "Button70"},
        BadCase{{"Button0"}, OptionError::UnknownTest, "Button0"},
        BadCase{{"Button17"}, OptionError::UnknownTest, "Button17"},
        BadCase{{"Button1x"}, OptionError::UnknownTest, "Button1x"},
        BadCase{{"-"}, OptionError::UnknownTest, "'-'"},
        BadCase{{"--tests", "Button1,Button70"}, OptionError::UnknownTest, "Button70"},
        BadCase{{"--tests=Button1,,Button2"}, OptionError::UnknownTest, "empty test name"},
        BadCase{{"--tests=counter,"}, OptionError::UnknownTest, "empty test name"},
        // A command word only counts as the first plain word; each command takes its own options.
        BadCase{{"Button1", "history"}, OptionError::UnknownTest, "'history'"},
        BadCase{{"history", "--counter", "5"}, OptionError::NotForCommand, "--counter"},
        BadCase{{"--limit", "3"}, OptionError::NotForCommand, "--limit"},
        BadCase{{"import", "a.json", "--no-save"}, OptionError::NotForCommand, "--no-save"},
        BadCase{{"--no-save=yes"}, OptionError::UnexpectedValue, "--no-save"},
        BadCase{{"history", "--limit", "-1"}, OptionError::OutOfRange, "--limit"},
        BadCase{{"history", "old"}, OptionError::Operands, "'old'"},
        BadCase{{"report"}, OptionError::Operands, "--output"},
        BadCase{{"report", "--output", "-"}, OptionError::Operands, "--output"},
        BadCase{{"export"}, OptionError::Operands, "export RUN"},
        BadCase{{"export", "a1b2", "c3d4"}, OptionError::Operands, "export RUN"},
        BadCase{{"export", "last", "--format", "table"}, OptionError::UnknownFormat, "'table'"},
        BadCase{{"import"}, OptionError::Operands, "FILE.json"},
        // serve: the session says what to run, so it takes neither options nor names.
        BadCase{{"serve", "--repeat", "3"}, OptionError::NotForCommand, "--repeat"},
        BadCase{{"serve", "bar"}, OptionError::Operands, "'bar'"},
        BadCase{{"--", "--counter"}, OptionError::UnknownTest, "--counter"},
        BadCase{{"--counter", "abc"}, OptionError::NotANumber, "'abc'"},
        BadCase{{"--counter", "5e3"}, OptionError::NotANumber, "'5e3'"},
        BadCase{{"--counter", "0x10"}, OptionError::NotANumber, "'0x10'"},  // the edit would take it; we ask for decimal
        BadCase{{"--counter", " 5"}, OptionError::NotANumber, "' 5'"},
        BadCase{{"--counter=5 "}, OptionError::NotANumber, "'5 '"},
        BadCase{{"--growing", "-"}, OptionError::NotANumber, "--growing"},
        BadCase{{"--bar", "+-3"}, OptionError::NotANumber, "--bar"},
        BadCase{{"--repeat", "2.5"}, OptionError::NotANumber, "--repeat"},
        BadCase{{"--counter", "2147483648"}, OptionError::OutOfRange, "2147483648"},
        BadCase{{"--growing", "-2147483649"}, OptionError::OutOfRange, "-2147483649"},
        BadCase{{"--bar", "99999999999999999999999"}, OptionError::OutOfRange, "--bar"},
        BadCase{{"--repeat", "0"}, OptionError::OutOfRange, "1..1000"},
        BadCase{{"--repeat=1001"}, OptionError::OutOfRange, "1..1000"},
        BadCase{{"--warmup", "-1"}, OptionError::OutOfRange, "0..100"},
        BadCase{{"--warmup", "101"}, OptionError::OutOfRange, "0..100"},
        BadCase{{"--format", "xml"}, OptionError::UnknownFormat, "'xml'"},
        // --figure says what --compare compares: nothing without it.
        BadCase{{"--compare", "last", "--figure", "both"}, OptionError::UnknownFigure, "drawn, painted"},
        BadCase{{"--figure", "painted"}, OptionError::NotForCommand, "--compare"},
        BadCase{{"history", "--figure", "drawn"}, OptionError::NotForCommand, "--figure"},
        // Short forms: the same checks, named by their long option.
        BadCase{{"-r", "0"}, OptionError::OutOfRange, "--repeat"},
        BadCase{{"-r5x"}, OptionError::NotANumber, "--repeat"},
        BadCase{{"-o"}, OptionError::MissingValue, "--output"},
        BadCase{{"-f", "xml"}, OptionError::UnknownFormat, "'xml'"},
        BadCase{{"-lq"}, OptionError::UnknownOption, "'-q'"},
        BadCase{{"-n", "3"}, OptionError::NotForCommand, "--limit"},
        // An abbreviation must fit one option only.
        BadCase{{"--co", "5"}, OptionError::AmbiguousOption, "--counter, --compare"},
        BadCase{{"--re=3"}, OptionError::AmbiguousOption, "--repeat, --retries"},
        BadCase{{"--lis=1"}, OptionError::UnexpectedValue, "--list"},
        BadCase{{"--repeats", "3"}, OptionError::UnknownOption, "--repeats"},
        // A backend by its name; the commands on the store draw nothing.
        BadCase{{"--backend", "mir"}, OptionError::UnknownBackend, "--backend: 'mir' is not one of x11, wayland"},
        BadCase{{"serve", "--backend=X11"}, OptionError::UnknownBackend, "'X11'"},
        BadCase{{"history", "--backend", "x11"}, OptionError::NotForCommand, "--backend"},
        BadCase{{"-C", "name=A,backend=mir", "-C", ":2"}, OptionError::BadConfiguration,
                "backend: 'mir' is not one of x11, wayland"}));

// One accepted command line and the complete settings it has to produce.
struct GoodCase {
  std::vector<std::string> args;
  // The whole structure is compared, so a field left out of a row is expected to keep its default.
  // A row therefore also shows that its options changed nothing else. The designated initialisers
  // have to follow the order in which Settings declares its fields, which is why a row may list
  // them in another order than its arguments.
  Settings expected;
};

// Separate from BadOptions because the parameter type differs: a fixture takes one type of
// parameter, and here the expectation is a whole Settings.
class GoodOptions : public ::testing::TestWithParam<GoodCase> {};

// Runs once for each row below, with a new call to ParseOptions each time.
TEST_P(GoodOptions, SetWhatTheySay) {
  const ParsedOptions parsed = ParseOptions(GetParam().args);
  // Fatal, unlike the checks in BadOptions: after a failed parse, a comparison of settings would
  // only bury the parser's message under a long list of differences.
  ASSERT_EQ(parsed.error, OptionError::NoError) << parsed.message;
  // The selected tests are compared as a sequence, so their order counts: {13, 0} is not equal to
  // {0, 13}.
  EXPECT_EQ(parsed.settings, GetParam().expected);
}

// The numbers in .tests are indexes into kTests, not button numbers. Button1 is 0 and Button12 is
// 11, but Button14 is not a test, so Button15 is 13 and Button16 is 14. The groups are 0 to 7 for
// counter, 8 to 12 for growing, and 13 and 14 for bar. In the row that starts with Button12, that
// name gives 11, growing then adds 8, 9, 10 and 12 but not 11 again, and --tests adds just 0 for
// Button1, which makes {11, 8, 9, 10, 12, 0}.
INSTANTIATE_TEST_SUITE_P(
    Table, GoodOptions,
    ::testing::Values(
        // Defaults: all fifteen in button order, the edits' own counts.
        GoodCase{{}, Settings{.tests = AllTests()}},
        GoodCase{{"counter"}, Settings{.tests = {0, 1, 2, 3, 4, 5, 6, 7}}},
        // Names in any case, in the order given.
        GoodCase{{"BUTTON15", "button1"}, Settings{.tests = {13, 0}}},
        GoodCase{{"--tests=bar,Button16,Growing"}, Settings{.tests = {13, 14, 8, 9, 10, 11, 12}}},
        // Named twice, run once; positional names and --tests add up.
        GoodCase{{"Button12", "growing", "--tests", "Button12,Button1"}, Settings{.tests = {11, 8, 9, 10, 12, 0}}},
        GoodCase{{"--", "bar"}, Settings{.tests = {13, 14}}},
        GoodCase{{"--counter", "-1", "--growing=0", "--bar", "+7"},
                 Settings{.tests = AllTests(), .counter = -1, .growing = 0, .bar = 7}},
        GoodCase{{"--counter", "-2147483648", "--bar=2147483647"},
                 Settings{.tests = AllTests(), .counter = INT32_MIN, .bar = INT32_MAX}},
        GoodCase{{"--repeat=1000", "--warmup", "0"}, Settings{.tests = AllTests(), .repeat = 1000, .warmup = 0}},
        GoodCase{{"--repeat", "1", "--warmup=100"}, Settings{.tests = AllTests(), .repeat = 1, .warmup = 100}},
        GoodCase{{"--repeat", "3", "--repeat", "4"}, Settings{.tests = AllTests(), .repeat = 4}},  // last wins
        GoodCase{{"--format", "JSON"}, Settings{.tests = AllTests(), .format = Format::Json, .format_given = true}},
        GoodCase{{"--format=csv", "--output", "-"},
                 Settings{.tests = AllTests(), .format = Format::Csv, .output = "-", .format_given = true}},
        // A value may start with a dash: it is taken whole.
        GoodCase{{"--output", "--x.json", "--compare=old.json", "--chart", "c=1.svg"},
                 Settings{.tests = AllTests(), .output = "--x.json", .compare = "old.json", .chart = "c=1.svg"}},
        GoodCase{{"-h"}, Settings{.tests = AllTests(), .help = true}},
        GoodCase{{"--version"}, Settings{.tests = AllTests(), .version = true}},
        // Stable ids name the same tests as the buttons.
        GoodCase{{"bar.step_height", "COUNTER.LABEL.ITOA"}, Settings{.tests = {14, 4}}},
        GoodCase{{"--cpu", "apart", "--min-time=250", "--retries", "0"},
                 Settings{.tests = AllTests(), .min_time_ms = 250, .cpu = "apart", .retries = 0}},
        // Standard output is no file to clash with.
        GoodCase{{"--output", "-", "--chart", "-"}, Settings{.tests = AllTests(), .output = "-", .chart = "-"}},
        GoodCase{{"Button2", "--help"}, Settings{.tests = {1}, .help = true}},
        // The store, and the commands on it: their plain arguments are runs or files.
        GoodCase{{"--no-save", "--store", "s.sqlite", "Button1", "--compare", "last"},
                 Settings{.tests = {0}, .compare = "last", .store = "s.sqlite", .no_save = true}},
        GoodCase{{"--fig=painted", "--compare", "previous"},
                 Settings{.tests = AllTests(), .compare = "previous", .figure = Figure::Painted, .figure_given = true}},
        GoodCase{{"history", "--limit", "0", "--format", "json", "--store=s.sqlite"},
                 Settings{.tests = AllTests(), .format = Format::Json, .store = "s.sqlite", .command = Command::History,
                          .limit = 0, .format_given = true}},
        GoodCase{{"report", "a1b2", "last", "--baseline", "previous", "--output", "r.html"},
                 Settings{.tests = AllTests(), .output = "r.html", .command = Command::Report,
                          .operands = {"a1b2", "last"}, .baseline = "previous"}},
        GoodCase{{"import", "x.json", "--", "--y.json"},
                 Settings{.tests = AllTests(), .command = Command::Import, .operands = {"x.json", "--y.json"}}},
        // Short forms and abbreviations, GNU style.
        GoodCase{{"-r", "3", "-w0", "-f", "json", "-o", "-", "-t", "bar"},
                 Settings{.tests = {13, 14}, .repeat = 3, .warmup = 0, .format = Format::Json, .output = "-",
                          .format_given = true}},
        GoodCase{{"--rep", "4", "--out=r.txt", "--min=20"},
                 Settings{.tests = AllTests(), .repeat = 4, .min_time_ms = 20, .output = "r.txt"}},
        GoodCase{{"-lV"}, Settings{.tests = AllTests(), .version = true, .list = true}},
        GoodCase{{"--list"}, Settings{.tests = AllTests(), .list = true}},
        GoodCase{{"-l", "bar"}, Settings{.tests = {13, 14}, .list = true}},
        GoodCase{{"history", "-n", "5", "-f", "csv"},
                 Settings{.tests = AllTests(), .format = Format::Csv, .command = Command::History, .limit = 5,
                          .format_given = true}},
        // Help answers before a command's missing operands are counted.
        GoodCase{{"report", "--help"}, Settings{.tests = AllTests(), .command = Command::Report, .help = true}},
        // A second parse starts afresh (the parser keeps no state of its own between calls).
        GoodCase{{"Button3"}, Settings{.tests = {2}}},
        GoodCase{{"export", "last", "--format", "csv"},
                 Settings{.tests = AllTests(), .format = Format::Csv, .command = Command::Export, .operands = {"last"},
                          .format_given = true}},
        // Options before the command, as git takes them.
        GoodCase{{"--store", "s.sqlite", "history"},
                 Settings{.tests = AllTests(), .store = "s.sqlite", .command = Command::History}},
        GoodCase{{"-n3", "--store=s.sqlite", "report", "last", "-o", "r.html"},
                 Settings{.tests = AllTests(), .output = "r.html", .store = "s.sqlite", .command = Command::Report,
                          .operands = {"last"}, .limit = 3}},
        GoodCase{{"--wide", "bar"}, Settings{.tests = {13, 14}, .wide = true}},
        GoodCase{{"serve"}, Settings{.tests = AllTests(), .command = Command::Serve}},
        GoodCase{{"serve", "--cpu", "free", "--backend", "wayland"},
                 Settings{.tests = AllTests(), .cpu = "free", .command = Command::Serve, .backend = "wayland"}},
        GoodCase{{"--back=x11"}, Settings{.tests = AllTests(), .backend = "x11"}},
        // A session's --backend is the default of its configurations.
        GoodCase{{"-C", "name=A,backend=wayland", "-C", ":2", "--backend", "x11"},
                 Settings{.tests = AllTests(),
                          .configurations = {{"A", "", "", "wayland"}, {"B", ":2", "", "x11"}},
                          .backend = "x11"}}));

// The column of `part` in `line`, in characters: UTF-8 captions must not
// push the columns after them out of line.
size_t Column(const std::string& line, const std::string& part) {
  // A byte offset, and that of the first match: text that also occurs further left in the line
  // gives the column of that earlier place.
  const size_t at = line.find(part);
  if (at == std::string::npos) return std::string::npos;
  // Counts the bytes before the match that start a character. In UTF-8 a continuation byte has 10
  // as its top two bits, so masking with 0xC0 leaves 0x80 and it is skipped. The letter č is C4
  // 8D: C4 counts and 8D does not, so "Počet cyklů" is 13 bytes but 11 columns. The mask gives the
  // same answer whether char is signed or not.
  return static_cast<size_t>(std::count_if(line.begin(), line.begin() + static_cast<std::ptrdiff_t>(at),
                                           [](char c) { return (c & 0xC0) != 0x80; }));
}

// A whole word of a line, with the spaces around it.
std::string Spaced(std::string_view word) {
  // Round brackets are needed: with braces, the 1 would be taken as a character and the string
  // would begin with two characters instead of one space. The word is then appended because a
  // string_view cannot be joined to a string with +.
  std::string spaced(1, ' ');
  spaced.append(word);
  spaced += ' ';
  return spaced;
}

// Formats the full list with captions chosen to upset the alignment, one with two-byte letters and
// one with a space inside, then compares the columns of each row with those of the header.
TEST(TestList, HasEveryTestWithItsButtonsCaptionInAlignedColumns) {
  // Stands in for the lookup of a button's caption. The views it returns point at string literals,
  // which last for the whole program, so they stay valid however long ListTests keeps them.
  const std::string text = ListTests(AllTests(), [](std::string_view button) -> std::string_view {
    return button == "Button2" ? "Počet cyklů" : button == "Button15" ? "Step 1" : "x";
  });
  std::vector<std::string> lines;
  // Only text that ends in a newline becomes a line. For "ab\ncd\n" the loop takes 0 to 2, then 3
  // to 5, and the search from 6 finds nothing. A last row without its newline would be dropped and
  // make the count below one short.
  for (size_t start = 0, end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
    lines.push_back(text.substr(start, end - start));
  // One header and one row for each test. Fatal because the code below indexes lines by test
  // number, which would run past the end of a shorter list.
  ASSERT_EQ(lines.size(), kTests.size() + 1) << text;
  const std::string& header = lines[0];
  for (size_t t = 0; t < kTests.size(); ++t) {
    const std::string& line = lines[t + 1];
    const TestInfo& test = kTests[t];
    // rfind with position 0 can match at the start of the line and nowhere else, so this means
    // "begins with". The space after the id makes sure the id ends there and is not just the
    // beginning of a longer one.
    EXPECT_EQ(line.rfind(std::string(test.id) + " ", 0), 0u) << line;
    // Spaced finds the space before the word, so 1 is added to reach the word itself. The spaces
    // keep the search from stopping at the same letters inside a longer word, such as the id at
    // the start of the line. If the word is absent, npos + 1 wraps round to 0, which does not
    // match a heading further along the line.
    EXPECT_EQ(Column(line, Spaced(test.name)) + 1, Column(header, "button")) << line;
    EXPECT_EQ(Column(line, Spaced(GroupName(test.group))) + 1, Column(header, "group")) << line;
    // Searched without added spaces, so no 1 is added, and the row does not need a space after the
    // kind.
    EXPECT_EQ(Column(line, std::string(test.kind)), Column(header, "kind")) << line;
  }
  EXPECT_EQ(Column(lines[2], "Počet cyklů"), Column(header, "caption")) << text;
  EXPECT_EQ(Column(lines[14], "Step 1"), Column(header, "caption")) << text;
}

// Result captions share their place with ordinary text, so the parser has to tell a finished time
// from anything else. The rows cover both ends of the accepted values shown, 0 and 2147483647,
// then a sign, a space on either side, a unit and a number of twenty digits, which is too large
// for int64_t and has to be refused rather than wrapped.
TEST(ResultCaption, OnlyABareNonNegativeNumberIsMilliseconds) {
  struct Case {
    const char* caption;
    bool ok;
    // Read only when ok is true; the zeros in the refused rows just fill the field.
    int64_t ms;
  } cases[] = {
      {"0", true, 0},           {"123", true, 123},  {"2147483647", true, 2147483647},
      {"", false, 0},           {"čas v ms", false, 0}, {"-1", false, 0},
      {" 5", false, 0},         {"5 ", false, 0},    {"5ms", false, 0},
      {"99999999999999999999", false, 0},
  };
  for (const Case& c : cases) {
    // A value that no row expects. If the parser reported success without storing a result, the -7
    // would remain and the comparison would fail, even for the caption "0".
    int64_t ms = -7;
    EXPECT_EQ(ParseMilliseconds(c.caption, ms), c.ok) << c.caption;
    // After a refusal nothing is checked about ms, so this test does not settle whether the parser
    // leaves it alone.
    if (c.ok) {
      EXPECT_EQ(ms, c.ms) << c.caption;
    }
  }
}

}  // namespace
}  // namespace batch
