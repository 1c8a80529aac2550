/*
 * Turns the argument list into one ParsedOptions by walking it from left to right and stopping at
 * the first error. ParseOptions makes a new Parser for each call. Its Run settles the command word
 * first, because that decides whether a plain argument is a test name or an operand and which
 * options are allowed. An option that takes a value passes Known and Applies before Apply stores
 * it in the settings, with numbers going through Number. The steps share result_, where Fail
 * records the error that ends the loop. Defaults and the checks that need finished settings come
 * after the loop.
 */
#include "options.h"

#include <algorithm>
#include <charconv>
#include <filesystem>
#include <optional>

#include "rtl.h"

namespace batch {

int32_t Settings::CyclesFor(Group group) const {
  // There is no default label, so compilers can warn when Group gains a value that is not handled
  // here. A value outside the three cases yields 0 cycles.
  switch (group) {
    case Group::Counter: return counter;
    case Group::Growing: return growing;
    case Group::Bar: return bar;
  }
  return 0;
}

namespace {

// The four-iterator form of std::equal compares lengths too, so "bar" does not match "barn" and
// nothing is read past the shorter text.
bool SameIgnoringCase(std::string_view a, std::string_view b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    // Maps A to Z by hand, so the result does not depend on the locale and the bytes of UTF-8
    // characters pass unchanged.
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    return lower(x) == lower(y);
  });
}

std::string Quoted(std::string_view text) { return "'" + std::string(text) + "'"; }

// Through symbolic links and "..", as far as the paths exist.
bool SameFile(const std::string& a, const std::string& b) {
  // One error code per path, because a successful second call would clear the failure of the
  // first.
  std::error_code ea, eb;
  const auto ca = std::filesystem::weakly_canonical(std::filesystem::absolute(a), ea),
             cb = std::filesystem::weakly_canonical(std::filesystem::absolute(b), eb);
  // When a path cannot be resolved, only the spelling is left to compare.
  if (ea || eb) return a == b;
  if (ca == cb) return true;
  // The call reuses ea and must come before the test of it. Two files that do not exist yet set
  // the error and count as different.
  return std::filesystem::equivalent(ca, cb, ea) && !ea;  // hard links
}

// Holds the state of one parse. Run moves result_ out at the end, so an object serves for a single
// call.
class Parser {
 public:
  ParsedOptions Run(const std::vector<std::string>& args) {
    bool options_ended = false;
    // Index of the first argument the loop reads: 1 after a command word, otherwise 0.
    size_t first = 0;
    if (!args.empty()) {
      // The word is matched exactly and in first place only. In "--store x history" the last word
      // is therefore taken as a test name.
      static constexpr std::pair<std::string_view, Command> commands[] = {
          {"history", Command::History}, {"export", Command::Export}, {"import", Command::Import},
          {"report", Command::Report}};
      for (const auto& [word, command] : commands)
        if (args[0] == word) {
          result_.settings.command = command;
          first = 1;
        }
    }
    const Command command = result_.settings.command;
    // The body may advance i once more when an option takes the next argument as its value. The
    // error test ends the loop after a failure inside AddTests or Apply, which do not break out
    // themselves.
    for (size_t i = first; i < args.size() && result_.error == OptionError::NoError; ++i) {
      const std::string& arg = args[i];
      // A lone "-" is too short to be an option and counts as a plain argument. After "--" even
      // "--cpu" is one.
      if (options_ended || arg.size() < 2 || arg[0] != '-') {
        if (command == Command::Run)
          AddTests(arg, arg);
        else
          result_.settings.operands.push_back(arg);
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
      // Searching backwards from position 0 tests the prefix only. Since -h was handled above, any
      // other argument with a single dash ends here, such as "-x".
      if (arg.rfind("--", 0) != 0) {
        Fail(OptionError::UnknownOption, "unknown option " + Quoted(arg) + " (see --help)");
        break;
      }
      // Splits at the first '=', so "--store=a=b" gives the value "a=b". Without one, npos makes
      // substr keep the whole argument as the name.
      const size_t equals = arg.find('=');
      const std::string name = arg.substr(0, equals);
      // Unset means that no '=' was written, which is not the same as an empty value: "--cpu" goes
      // on to take the next argument, while "--cpu=" is refused below.
      std::optional<std::string> value;
      if (equals != std::string::npos) value = arg.substr(equals + 1);

      // These two are accepted with each command and are missing from the list in Known, so they
      // have to be handled before it. Parsing goes on afterwards, and a later bad argument still
      // sets an error beside the flag.
      if (name == "--help" || name == "--version") {
        if (value) {
          Fail(OptionError::UnexpectedValue, "option " + Quoted(name) + " takes no value");
          break;
        }
        (name == "--help" ? result_.settings.help : result_.settings.version) = true;
        continue;
      }
      // Must come before Applies, which for a run accepts any name but its two exceptions and
      // would let a misspelled option through.
      if (!Known(name)) {
        Fail(OptionError::UnknownOption, "unknown option " + Quoted(name) + " (see --help)");
        break;
      }
      if (!Applies(name, command)) {
        // A command other than Run was taken from args[0], so that element exists when it is
        // quoted here.
        Fail(OptionError::NotForCommand, "option " + Quoted(name) + " does not apply to " +
                                             (command == Command::Run ? std::string("a run of the tests")
                                                                      : Quoted(args[0])) + " (see --help)");
        break;
      }
      // The one option in Known's list without a value. It must be handled before the step below,
      // which would swallow the next argument.
      if (name == "--no-save") {
        if (value) {
          Fail(OptionError::UnexpectedValue, "option " + Quoted(name) + " takes no value");
          break;
        }
        result_.settings.no_save = true;
        continue;
      }
      if (!value) {
        if (i + 1 == args.size()) {
          Fail(OptionError::MissingValue, "option " + Quoted(name) + " needs a value");
          break;
        }
        // The next argument is taken whatever it looks like. That lets "--counter -5" set a
        // negative count, and it makes "--output --chart" write to a file named "--chart".
        value = args[++i];
      }
      // Covers both "--cpu=" and an empty next argument, so Apply and Number get at least one
      // character.
      if (value->empty()) {
        Fail(OptionError::MissingValue, "option " + Quoted(name) + " needs a value");
        break;
      }
      Apply(name, *value);
    }
    // Naming no test selects the whole table in its own order. This waits until the loop is done,
    // because AddTests appends to the list and would otherwise add to a full one. The other
    // commands get the full list as well.
    if (result_.error == OptionError::NoError && result_.settings.tests.empty())
      for (size_t t = 0; t < kTests.size(); ++t) result_.settings.tests.push_back(t);
    // Runs after the loop because operands and --output may come in any order.
    if (result_.error == OptionError::NoError) CheckCommand(args.empty() ? "" : args[0]);
    const Settings& s = result_.settings;
    // An empty output and "-" both mean standard output, so there is no file to compare. The error
    // is tested again to keep a message that CheckCommand may have set.
    if (result_.error == OptionError::NoError && !s.chart.empty() && s.output != "-" && !s.output.empty() &&
        SameFile(s.chart, s.output))
      Fail(OptionError::SameFile, "--output and --chart name the same file " + Quoted(s.chart));
    // result_ is a member, so without std::move the return would copy it.
    return std::move(result_);
  }

 private:
  // A new option needs an entry here and a branch in Apply, which silently ignores a name it does
  // not handle.
  static bool Known(const std::string& name) {
    static constexpr std::string_view names[] = {"--tests",    "--counter", "--growing", "--bar",     "--repeat",
                                                 "--warmup",   "--format",  "--output",  "--compare", "--chart",
                                                 "--min-time", "--cpu",     "--retries", "--store",   "--no-save",
                                                 "--limit",    "--baseline"};
    return std::find(std::begin(names), std::end(names), name) != std::end(names);
  }

  // The options each command takes; a run takes all but the last two.
  static bool Applies(const std::string& name, Command command) {
    const auto in = [&](std::initializer_list<std::string_view> names) {
      return std::find(names.begin(), names.end(), name) != names.end();
    };
    // Run is described by what it refuses and the other commands by what they take. A new option
    // is therefore open to runs at once, but closed to a command until it is listed there.
    switch (command) {
      case Command::Run: return !in({"--limit", "--baseline"});
      case Command::History: return in({"--store", "--limit", "--format", "--output"});
      case Command::Export: return in({"--store", "--format", "--output"});
      case Command::Import: return in({"--store"});
      case Command::Report: return in({"--store", "--limit", "--output", "--baseline"});
    }
    return false;
  }

  // The word is args[0], which is the command word whenever the command is not Run. Run shares the
  // History case, but its operands stay empty because its plain arguments go to AddTests.
  void CheckCommand(const std::string& word) {
    const Settings& s = result_.settings;
    switch (s.command) {
      case Command::Run:
      case Command::History:
        if (!s.operands.empty()) Fail(OptionError::Operands, word + " takes no runs or files: " + Quoted(s.operands[0]));
        break;
      case Command::Export:
        // Table is also the default format, so the value alone cannot show whether it was asked
        // for. With format_given, a plain export passes and "export RUN --format table" is
        // refused.
        if (s.operands.size() != 1) Fail(OptionError::Operands, "export takes one run: drawbench-batch export RUN");
        else if (s.format == Format::Table && s.format_given)
          Fail(OptionError::UnknownFormat, "export --format: 'table' is not one of json, csv");
        break;
      case Command::Import:
        if (s.operands.empty()) Fail(OptionError::Operands, "import takes one or more files: drawbench-batch import FILE.json...");
        break;
      // Operands are optional here, so their number is not checked.
      case Command::Report:
        if (s.output.empty() || s.output == "-")
          Fail(OptionError::Operands, "report needs --output FILE.html");
        break;
    }
  }

  // Expects a name that passed Known and Applies. A repeated option replaces the earlier value,
  // except --tests, whose names add up.
  void Apply(const std::string& name, const std::string& value) {
    Settings& s = result_.settings;
    if (name == "--tests") {
      size_t start = 0;
      // For "bar,Button1" the comma at 3 gives "bar" and start becomes 4; no further comma is
      // found, so "Button1" is the last item. An unknown name ends the loop and keeps its own
      // message.
      while (result_.error == OptionError::NoError) {
        const size_t comma = value.find(',', start);
        const std::string item = value.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        // Catches ",," and a comma at either end. After "bar," start is 4, the length of the text,
        // where substr gives an empty item instead of throwing.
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
      // The lower bound is 1 because 0 in the settings means that the cycle counts apply.
      Number(name, value, 1, 600000, s.min_time_ms);
    } else if (name == "--retries") {
      Number(name, value, 0, 100, s.retries);
    } else if (name == "--cpu") {
      // Matched with case, unlike the names of --format: "Same" is refused.
      if (value == "same" || value == "apart" || value == "free")
        s.cpu = value;
      else
        Fail(OptionError::UnknownCpuMode, "--cpu: " + Quoted(value) + " is not one of same, apart, free");
    } else if (name == "--store") {
      s.store = value;
    } else if (name == "--limit") {
      // Number writes to a plain integer, while the setting is optional so that a given 0 stays
      // distinct from no limit given.
      size_t limit = 0;
      Number(name, value, 0, 1000000000, limit);
      s.limit = limit;
    } else if (name == "--baseline") {
      s.baseline = value;
    } else if (name == "--format") {
      s.format_given = true;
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
    // std::from_chars does not accept a leading '+', so the sign is taken off here and a minus is
    // applied after parsing.
    const std::string_view digits = text[0] == '-' || text[0] == '+' ? std::string_view(text).substr(1) : text;
    if (!ui::IsBareNumber(digits)) {
      Fail(OptionError::NotANumber, name + ": " + Quoted(text) + " is not a decimal number");
      return;
    }
    // Wider than the ranges the callers pass: 3000000000 for --counter parses correctly and then
    // fails the upper bound instead of wrapping.
    int64_t value = 0;
    const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    // False when the digits exceed 64 bits. That is reported as out of range, since the text did
    // pass as a number.
    const bool fits = ec == std::errc() && end == digits.data() + digits.size();
    // Applied before the range check, so "--repeat -5" is reported as outside 1..1000.
    if (fits && text[0] == '-') value = -value;
    if (!fits || value < low || value > high) {
      Fail(OptionError::OutOfRange, name + ": " + text + " is out of range (" + std::to_string(low) + ".." +
                                        std::to_string(high) + ")");
      return;
    }
    // The cast keeps the value only while low and high lie within Int, so a caller must pass
    // bounds that fit its field. On failure the field keeps its old value.
    out = static_cast<Int>(value);
  }

  // One name: a button or a group. `given` is what the user wrote, for the message.
  void AddTests(const std::string& name, const std::string& given) {
    // Matches are collected first, so an unknown name leaves the selection as it was. A group name
    // matches each of its tests.
    std::vector<size_t> found;
    for (size_t t = 0; t < kTests.size(); ++t)
      if (SameIgnoringCase(name, kTests[t].name) || SameIgnoringCase(name, kTests[t].id) ||
          SameIgnoringCase(name, GroupName(kTests[t].group)))
        found.push_back(t);
    if (found.empty()) {
      std::string message = "unknown test " + Quoted(name);
      // The two differ when the name was cut from a list: "--tests bar,foo" reports 'foo' in
      // 'bar,foo'.
      if (given != name) message += " in " + Quoted(given);
      message += " (tests: Button1..Button13, Button15, Button16 or their ids; groups: counter, growing, bar)";
      Fail(OptionError::UnknownTest, message);
      return;
    }
    std::vector<size_t>& tests = result_.settings.tests;
    // A repeated test keeps its first place, so "Button15 bar" leaves Button15 in front and adds
    // the rest of the group after it.
    for (size_t t : found)
      if (std::find(tests.begin(), tests.end(), t) == tests.end()) tests.push_back(t);
  }

  // Replaces an error already set, so callers must stop or test result_.error first to keep the
  // earliest message.
  void Fail(OptionError error, std::string message) {
    result_.error = error;
    result_.message = std::move(message);
  }

  ParsedOptions result_;
};

}  // namespace

ParsedOptions ParseOptions(const std::vector<std::string>& args) { return Parser().Run(args); }

// Use ms only after a true result; a number too large for 64 bits returns false and leaves it
// unchanged.
bool ParseMilliseconds(std::string_view caption, int64_t& ms) {
  if (!ui::IsBareNumber(caption)) return false;
  const auto [end, ec] = std::from_chars(caption.data(), caption.data() + caption.size(), ms);
  return ec == std::errc() && end == caption.data() + caption.size();
}

// The defaults, ranges and names in this text are typed by hand. Change them together with
// Settings, the bounds in Apply, the lists in Applies and the message in AddTests.
std::string Usage() {
  return R"(Usage: drawbench-batch [OPTION]... [TEST]...
  or:  drawbench-batch history [--limit N] [--format table|json|csv] [--output FILE]
  or:  drawbench-batch export RUN [--format json|csv] [--output FILE]
  or:  drawbench-batch import FILE.json...
  or:  drawbench-batch report [RUN]... --output FILE.html [--baseline RUN] [--limit N]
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
                    OLD may also be a stored run: its id (or 4 or more of
                    its first digits), last (this host's newest stored
                    run) or previous (the one before it)
  --chart FILE      also draw microseconds per cycle as an SVG chart
  --store PATH      the results store (default
                    $XDG_DATA_HOME/drawbench/results.sqlite, or
                    ~/.local/share/drawbench/results.sqlite)
  --no-save         do not save this run in the store
  --version         show the version and exit
  -h, --help        show this help and exit

Every finished run is saved in the results store, with its machine,
settings and every sample. The commands read and fill the store:
  history           the stored runs, newest first: id, time, host, X server,
                    placement, tests, rounds, and the geometric mean of the
                    tests' median us per cycle; --limit N lines (default 20,
                    0 for all); --format table, json or csv
  export RUN        a stored run as this program's JSON (the default) or CSV
  import FILE...    adds the runs of JSON reports, made here or elsewhere;
                    a run already stored is stored once
  report [RUN]...   one self-contained HTML file: each run's machine, per
                    test the median with its interval and the verdict
                    against the baseline (the oldest selected run, or
                    --baseline RUN), charts per group, a trend per test over
                    this host's runs, and every warning. Default selection:
                    the latest run of every host and this host's latest
                    --limit runs (default 5)
RUN is a run id (or 4 or more of its first digits), last or previous.
Each command also takes --store PATH. In the history, "15!2" says that 2
of the 15 tests raised or have no figure.

The report and the chart are written whole or not at all: an interrupted or
refused run leaves earlier files as they were. Progress goes to stderr when
it is a terminal.

Exit status: 0 when every test ran; 1 when a test raised (its row holds the
message, the other tests still ran); 2 on bad input or without an X display
(nothing was run); 3 when a test has no figure because its window was not
fully shown; 4 when the report or chart could not be written, or the run
could not be saved. The commands exit 0 when done and 2 on bad input, a
run that is not stored, or a file that is not a results store or is
damaged (it is never written to); import exits 2 when a file was refused,
after importing the others.

Examples:
  drawbench-batch
  drawbench-batch --format json --output before.json
  drawbench-batch --compare before.json --chart after.svg
  drawbench-batch counter Button15 --counter 20000
  drawbench-batch --cpu apart --min-time 50 growing
  drawbench-batch --compare last
  drawbench-batch history --limit 5
  drawbench-batch report --output report.html
)";
}

}  // namespace batch
