// The command line of drawbench-batch.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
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

enum class Format { Table, Csv, Json };

// What the program does: run the tests (no command word), or work on the
// results store.
enum class Command { Run, History, Export, Import, Report };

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
  std::string baseline{};  // report: the run the others are compared with; empty: the oldest selected
  bool format_given = false;
  bool help = false;
  bool version = false;

  int32_t CyclesFor(Group group) const;
  bool operator==(const Settings&) const = default;
};

enum class OptionError {
  NoError,
  UnknownOption,
  MissingValue,     // an option that needs a value came last, or with an empty one
  UnexpectedValue,  // --help=...
  UnknownTest,
  NotANumber,
  OutOfRange,
  UnknownFormat,
  UnknownCpuMode,
  SameFile,  // --output and --chart name one file
  NotForCommand,  // an option or test names given to a command that takes none
  Operands,       // a command without the runs or files it needs, or with too many
};

struct ParsedOptions {
  Settings settings;
  OptionError error = OptionError::NoError;
  std::string message;  // one line, for stderr, when error != NoError
};

// Parses the arguments after the program name. GNU style: "--opt value" and
// "--opt=value", options and test names in any order, "--" ends the options.
// A first argument history, export, import or report names a command; its
// other plain arguments are its operands.
ParsedOptions ParseOptions(const std::vector<std::string>& args);

// The --help text.
std::string Usage();

// The milliseconds a result label shows: a bare non-negative decimal number,
// nothing else. Returns false for any other caption.
bool ParseMilliseconds(std::string_view caption, int64_t& ms);

}  // namespace batch
