// The command line of drawbench-batch.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "TimedTests.h"

namespace batch {

// The tests are the window's; the runner reads their table.
using timed::Group;
using timed::GroupName;
using timed::kTests;
using timed::TestInfo;

// Exit codes: every test ran; a test raised (its row says why); bad input
// or no display, nothing was run; a test has no figure because its window
// was not fully shown; the report could not be written.
constexpr int kExitOk = 0;
constexpr int kExitTestFailed = 1;
constexpr int kExitUsage = 2;
constexpr int kExitInvalid = 3;
constexpr int kExitWriteFailed = 4;
// A comparison session lost a configuration: what was measured is reported,
// marked incomplete.
constexpr int kExitIncomplete = 5;

// The ranges the options accept; an imported report is held to them too.
inline constexpr int kMaxRounds = 1000;
inline constexpr int kMaxWarmup = 100;
inline constexpr int kMaxRetries = 100;
inline constexpr int kMaxMinTimeMs = 600000;

enum class Format { Table, Csv, Json };

// Which figure --compare sets against the earlier run's: the drawn one (the
// X server has carried out the drawing) or the painted one (the compositor
// has painted it).
enum class Figure { Drawn, Painted };

// What the program does: run the tests (no command word), work on the
// results store, or serve a comparison session's runs over its standard
// input and output (serve, for the session's use, not for people).
enum class Command { Run, History, Export, Import, Report, Serve };

// One configuration of a comparison session (--config), as given.
struct ConfigurationRequest {
  std::string name;     // the short name the tables show: A, B, C... unless given
  std::string display;  // empty: the session's own $DISPLAY
  std::string build;    // a drawbench-batch to run; empty: this program
  std::string backend;  // x11 or wayland, or the session's --backend; empty: the process chooses
  bool operator==(const ConfigurationRequest&) const = default;
};

// The longest name --config takes: it heads a column of the tables.
inline constexpr size_t kMaxConfigurationName = 12;

struct Settings {
  std::vector<size_t> tests{};  // indices into kTests, in the order asked, each once
  // Cycle counts per group; the defaults are what the window's edits hold.
  int32_t counter = 5000;
  int32_t growing = 5000;
  int32_t bar = 8000;
  int repeat = 15;  // rounds: each runs every selected test once
  int warmup = 1;
  int min_time_ms = 0;  // > 0: each test's count is chosen so one run lasts at least this long
  std::string cpu = "same";  // same, apart or free: where the runner and the X server run
  int retries = 3;  // repeats of a run whose window was not fully shown, before its row is invalid
  Format format = Format::Table;
  std::string output{};   // empty or "-": standard output
  std::string compare{};  // empty: no comparison
  Figure figure = Figure::Drawn;  // what --compare compares
  bool figure_given = false;
  std::string chart{};    // empty: no chart
  // The results store: empty means DefaultStorePath(). A finished run is
  // saved there unless no_save.
  std::string store{};
  bool no_save = false;
  Command command = Command::Run;
  std::vector<std::string> operands{};  // export RUN, import FILE..., report RUN...
  // history: lines (default 20); report: this host's latest runs in the
  // default selection (default 5); 0: all.
  std::optional<size_t> limit{};
  // Two or more: one comparison session of these, the first the reference.
  std::vector<ConfigurationRequest> configurations{};
  std::string order = "random";   // the session's order of configurations: random or abba
  std::optional<uint64_t> seed{};  // the random order's seed; none: drawn at the start and recorded
  std::string baseline{};  // report: the run the others are compared with; empty: the oldest selected
  // --backend: x11 or wayland; empty: not given, so $DRAWBENCH_BACKEND or
  // the automatic choice decides. A session gives it to every configuration
  // without a backend= of its own.
  std::string backend{};
  bool wide = false;  // the table with every column, not only those that fit 80 columns
  bool format_given = false;
  bool help = false;
  bool version = false;
  bool list = false;  // --list: print the tests and exit

  int32_t CyclesFor(Group group) const;
  bool operator==(const Settings&) const = default;
};

enum class OptionError {
  NoError,
  UnknownOption,
  AmbiguousOption,  // an abbreviation that fits more than one long option
  MissingValue,     // an option that needs a value came last, or with an empty one
  UnexpectedValue,  // --help=...
  UnknownTest,
  NotANumber,
  OutOfRange,
  UnknownFormat,
  UnknownCpuMode,
  UnknownFigure,
  UnknownBackend,
  SameFile,  // --output and --chart name one file
  NotForCommand,  // an option or test names given to a command that takes none
  Operands,       // a command without the runs or files it needs, or with too many
  BadConfiguration,  // a --config that does not say one configuration, or a session that cannot be
};

struct ParsedOptions {
  Settings settings;
  OptionError error = OptionError::NoError;
  std::string message;  // one line, for stderr, when error != NoError
};

// Parses the arguments after the program name. GNU style: "--opt value",
// "--opt=value", unambiguous abbreviations, short options ("-r 3", "-r3",
// "-lV"), options and test names in any order, "--" ends the options.
// A first plain argument history, export, import, report or serve names a command,
// before or after the options; its other plain arguments are its operands.
ParsedOptions ParseOptions(const std::vector<std::string>& args);

// ---- the pieces the overhead tool shares

// One option of a program's command line.
struct OptionDef {
  const char* name;  // long name without the dashes
  char short_name;   // 0: long only
  bool takes_value;
};

// One argument as read: an option (an index into the definitions) with its
// value, or an operand.
struct Argument {
  std::optional<size_t> option;  // nullopt: an operand
  std::string value;             // the option's value, or the operand
};

struct SplitArguments {
  std::vector<Argument> arguments;  // in command-line order
  OptionError error = OptionError::NoError;
  std::string message;  // one line when error != NoError
};

// Reads `args` (after the program name) against `options`, GNU style as
// above, keeping options and operands in the order given. Refuses unknown
// and ambiguous options, a missing value and a value given to an option
// that takes none; an empty value counts as missing.
SplitArguments Split(const std::vector<std::string>& args, std::span<const OptionDef> options);

// A decimal integer with an optional sign and nothing else (no spaces, no
// 0x, no exponent) in low..high; otherwise the error and a one-line message
// naming `option`.
struct ParsedNumber {
  int64_t value = 0;
  OptionError error = OptionError::NoError;
  std::string message;
};
ParsedNumber ParseNumber(std::string_view option, const std::string& text, int64_t low, int64_t high);

// The tests a name stands for, in button order: a button, a stable id or a
// group, any case. Empty when it names none.
std::vector<size_t> FindTests(std::string_view name);

// What an unknown test name is told.
std::string UnknownTestMessage(std::string_view name, std::string_view given);

// The --list text: per test of `tests` (indices into kTests) its id, button,
// caption, group and kind, under a header. `caption` gives a button's
// caption by name.
std::string ListTests(const std::vector<size_t>& tests, std::string_view (*caption)(std::string_view button));

// The --help text.
std::string Usage();

// The milliseconds a result label shows: a bare non-negative decimal number,
// nothing else. Returns false for any other caption.
bool ParseMilliseconds(std::string_view caption, int64_t& ms);

}  // namespace batch
