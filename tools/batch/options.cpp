#include "options.h"

#include <algorithm>
#include <charconv>
#include <filesystem>
#include <optional>

#include "rtl.h"

namespace batch {

int32_t Settings::CyclesFor(Group group) const {
  switch (group) {
    case Group::Counter: return counter;
    case Group::Growing: return growing;
    case Group::Bar: return bar;
  }
  return 0;
}

namespace {

bool SameIgnoringCase(std::string_view a, std::string_view b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    return lower(x) == lower(y);
  });
}

std::string Quoted(std::string_view text) { return "'" + std::string(text) + "'"; }

// Through symbolic links and "..", as far as the paths exist.
bool SameFile(const std::string& a, const std::string& b) {
  std::error_code ea, eb;
  const auto ca = std::filesystem::weakly_canonical(std::filesystem::absolute(a), ea),
             cb = std::filesystem::weakly_canonical(std::filesystem::absolute(b), eb);
  if (ea || eb) return a == b;
  if (ca == cb) return true;
  return std::filesystem::equivalent(ca, cb, ea) && !ea;  // hard links
}

class Parser {
 public:
  ParsedOptions Run(const std::vector<std::string>& args) {
    bool options_ended = false;
    for (size_t i = 0; i < args.size() && result_.error == OptionError::NoError; ++i) {
      const std::string& arg = args[i];
      if (options_ended || arg.size() < 2 || arg[0] != '-') {
        AddTests(arg, arg);
        continue;
      }
      if (arg == "--") {
        options_ended = true;
        continue;
      }
      if (arg == "-h") {
        result_.settings.help = true;
        continue;
      }
      if (arg.rfind("--", 0) != 0) {
        Fail(OptionError::UnknownOption, "unknown option " + Quoted(arg) + " (see --help)");
        break;
      }
      const size_t equals = arg.find('=');
      const std::string name = arg.substr(0, equals);
      std::optional<std::string> value;
      if (equals != std::string::npos) value = arg.substr(equals + 1);

      if (name == "--help" || name == "--version") {
        if (value) {
          Fail(OptionError::UnexpectedValue, "option " + Quoted(name) + " takes no value");
          break;
        }
        (name == "--help" ? result_.settings.help : result_.settings.version) = true;
        continue;
      }
      if (!Known(name)) {
        Fail(OptionError::UnknownOption, "unknown option " + Quoted(name) + " (see --help)");
        break;
      }
      if (!value) {
        if (i + 1 == args.size()) {
          Fail(OptionError::MissingValue, "option " + Quoted(name) + " needs a value");
          break;
        }
        value = args[++i];
      }
      if (value->empty()) {
        Fail(OptionError::MissingValue, "option " + Quoted(name) + " needs a value");
        break;
      }
      Apply(name, *value);
    }
    if (result_.error == OptionError::NoError && result_.settings.tests.empty())
      for (size_t t = 0; t < kTests.size(); ++t) result_.settings.tests.push_back(t);
    const Settings& s = result_.settings;
    if (result_.error == OptionError::NoError && !s.chart.empty() && s.output != "-" && !s.output.empty() &&
        SameFile(s.chart, s.output))
      Fail(OptionError::SameFile, "--output and --chart name the same file " + Quoted(s.chart));
    return std::move(result_);
  }

 private:
  static bool Known(const std::string& name) {
    static constexpr std::string_view names[] = {"--tests",   "--counter", "--growing", "--bar",   "--repeat",
                                                 "--warmup",  "--format",  "--output",  "--compare", "--chart",
                                                 "--min-time", "--cpu",    "--retries"};
    return std::find(std::begin(names), std::end(names), name) != std::end(names);
  }

  void Apply(const std::string& name, const std::string& value) {
    Settings& s = result_.settings;
    if (name == "--tests") {
      size_t start = 0;
      while (result_.error == OptionError::NoError) {
        const size_t comma = value.find(',', start);
        const std::string item = value.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        if (item.empty()) {
          Fail(OptionError::UnknownTest, "empty test name in --tests " + Quoted(value));
          return;
        }
        AddTests(item, value);
        if (comma == std::string::npos) break;
        start = comma + 1;
      }
    } else if (name == "--counter") {
      Number(name, value, INT32_MIN, INT32_MAX, s.counter);
    } else if (name == "--growing") {
      Number(name, value, INT32_MIN, INT32_MAX, s.growing);
    } else if (name == "--bar") {
      Number(name, value, INT32_MIN, INT32_MAX, s.bar);
    } else if (name == "--repeat") {
      Number(name, value, 1, 1000, s.repeat);
    } else if (name == "--warmup") {
      Number(name, value, 0, 100, s.warmup);
    } else if (name == "--min-time") {
      Number(name, value, 1, 600000, s.min_time_ms);
    } else if (name == "--retries") {
      Number(name, value, 0, 100, s.retries);
    } else if (name == "--cpu") {
      if (value == "same" || value == "apart" || value == "free")
        s.cpu = value;
      else
        Fail(OptionError::UnknownCpuMode, "--cpu: " + Quoted(value) + " is not one of same, apart, free");
    } else if (name == "--format") {
      if (SameIgnoringCase(value, "table"))
        s.format = Format::Table;
      else if (SameIgnoringCase(value, "csv"))
        s.format = Format::Csv;
      else if (SameIgnoringCase(value, "json"))
        s.format = Format::Json;
      else
        Fail(OptionError::UnknownFormat, "--format: " + Quoted(value) + " is not one of table, csv, json");
    } else if (name == "--output") {
      s.output = value;
    } else if (name == "--compare") {
      s.compare = value;
    } else if (name == "--chart") {
      s.chart = value;
    }
  }

  // A decimal integer with an optional sign, nothing else around it.
  template <typename Int>
  void Number(const std::string& name, const std::string& text, int64_t low, int64_t high, Int& out) {
    const std::string_view digits = text[0] == '-' || text[0] == '+' ? std::string_view(text).substr(1) : text;
    if (!ui::IsBareNumber(digits)) {
      Fail(OptionError::NotANumber, name + ": " + Quoted(text) + " is not a decimal number");
      return;
    }
    int64_t value = 0;
    const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    const bool fits = ec == std::errc() && end == digits.data() + digits.size();
    if (fits && text[0] == '-') value = -value;
    if (!fits || value < low || value > high) {
      Fail(OptionError::OutOfRange, name + ": " + text + " is out of range (" + std::to_string(low) + ".." +
                                        std::to_string(high) + ")");
      return;
    }
    out = static_cast<Int>(value);
  }

  // One name: a button or a group. `given` is what the user wrote, for the message.
  void AddTests(const std::string& name, const std::string& given) {
    std::vector<size_t> found;
    for (size_t t = 0; t < kTests.size(); ++t)
      if (SameIgnoringCase(name, kTests[t].name) || SameIgnoringCase(name, kTests[t].id) ||
          SameIgnoringCase(name, GroupName(kTests[t].group)))
        found.push_back(t);
    if (found.empty()) {
      std::string message = "unknown test " + Quoted(name);
      if (given != name) message += " in " + Quoted(given);
      message += " (tests: Button1..Button13, Button15, Button16 or their ids; groups: counter, growing, bar)";
      Fail(OptionError::UnknownTest, message);
      return;
    }
    std::vector<size_t>& tests = result_.settings.tests;
    for (size_t t : found)
      if (std::find(tests.begin(), tests.end(), t) == tests.end()) tests.push_back(t);
  }

  void Fail(OptionError error, std::string message) {
    result_.error = error;
    result_.message = std::move(message);
  }

  ParsedOptions result_;
};

}  // namespace

ParsedOptions ParseOptions(const std::vector<std::string>& args) { return Parser().Run(args); }

bool ParseMilliseconds(std::string_view caption, int64_t& ms) {
  if (!ui::IsBareNumber(caption)) return false;
  const auto [end, ec] = std::from_chars(caption.data(), caption.data() + caption.size(), ms);
  return ec == std::errc() && end == caption.data() + caption.size();
}

std::string Usage() {
  return R"(Usage: drawbench-batch [OPTION]... [TEST]...
Runs the window's timed tests in rounds, each through its own click handler
in the real window, and reports per test the median microseconds per cycle
with a 95% interval, the spread, and with --compare a verdict.

Tests (case-insensitive; default: all fifteen in button order):
  Button1..Button8     counter group: label, static text, paint box + bitmap,
                       paint box; each with IntToStr and with itoa
  Button9..Button13    growing text group
  Button15, Button16   progress bar group
  counter, growing, bar   a whole group
  or a test's stable id, such as counter.label.inttostr (see the JSON report)
A test named twice runs once.

Options:
  --tests LIST      comma-separated test or group names (same as TEST...)
  --counter N       cycle count of the counter group (default 5000)
  --growing N       cycle count of the growing text group (default 5000)
  --bar N           cycle count of the progress bar group (default 8000)
                    A count is a decimal 32-bit integer; a negative one runs
                    no cycle ("Step 1" then raises, like a click would).
  --min-time MS     choose each test's count so that one run lasts at least
                    MS milliseconds, instead of the counts above
  --repeat R        rounds, 1..1000 (default 15); each round runs every
                    selected test once, so a slow spell touches all alike
  --warmup W        untimed rounds before them, 0..100 (default 1)
  --cpu MODE        where the runner and the X server run: same (one CPU,
                    the default: the steadiest figures), apart (two
                    different CPUs) or free (the scheduler decides)
  --retries N       times a run is repeated when the window was not fully
                    shown during it, 0..100 (default 3); then the test has
                    no figure and is marked invalid
  --format F        table, csv or json (default table)
  --output FILE     write the report to FILE (default: standard output)
  --compare OLD     compare with an earlier --format json report of the
                    same tests and counts: per test the ratio new / old of
                    the median us per cycle, its 95% interval, and a verdict
                    (faster, slower, no significant change)
  --chart FILE      also draw microseconds per cycle as an SVG chart
  --version         show the version and exit
  -h, --help        show this help and exit

The report and the chart are written whole or not at all: an interrupted or
refused run leaves earlier files as they were. Progress goes to stderr when
it is a terminal.

Exit status: 0 when every test ran; 1 when a test raised (its row holds the
message, the other tests still ran); 2 on bad input or without an X display
(nothing was run); 3 when a test has no figure because its window was not
fully shown; 4 when the report or chart could not be written.

Examples:
  drawbench-batch
  drawbench-batch --format json --output before.json
  drawbench-batch --compare before.json --chart after.svg
  drawbench-batch counter Button15 --counter 20000
  drawbench-batch --cpu apart --min-time 50 growing
)";
}

}  // namespace batch
