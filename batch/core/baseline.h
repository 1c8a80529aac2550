// An earlier JSON report read back for --compare: its per-cycle samples and
// the environment it ran in. The file is untrusted input: anything that is
// not a well-formed report of a known schema version is refused with a
// one-line reason, never a crash.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <nlohmann/json_fwd.hpp>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "report.h"

namespace batch::baseline {

struct BaselineTest {
  std::string id, name;
  int32_t cycles = 0;
  // Each run's microseconds / (cycles + 1); empty when cycles < 0, or the test
  // raised an error or its runs were not valid.
  std::vector<double> us_per_cycle;
  // The same for the painted figure: the runs that have one. Empty without
  // a compositing manager.
  std::vector<double> painted_us_per_cycle;
  const std::vector<double>& PerCycleOf(Figure figure) const {
    return figure == Figure::Painted ? painted_us_per_cycle : us_per_cycle;
  }
};

struct Baseline {
  int schema_version = 0;
  std::vector<BaselineTest> tests;  // in the report's order, ids unique
  std::map<std::string, std::string> environment;  // as EnvironmentOf gives it
  // Whether any test has painted samples: the report's runs had a compositing manager.
  bool HasPainted() const;
};

// what() is one line: no line breaks, control characters of the file shown as '?'.
struct BaselineError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Far more than any report (15 tests of a few hundred samples is ~100 KiB).
inline constexpr size_t kMaxBaselineBytes = 16 << 20;

// The most samples a test of a run can hold: one a round, for the most
// rounds asked for and as many extra rounds again. A report with more was
// not made by this runner, and every statistic's cost grows with the count.
inline constexpr size_t kMaxSamplesPerTest = 2 * static_cast<size_t>(kMaxRounds);

// Reads the text of a report. Refused: anything but JSON, a document that is
// not an object or nested more than a few levels, a schema_version outside
// 1 to kSchemaVersion, missing or mistyped fields, cycles outside int32, a sample that is not a
// finite positive time, more than kMaxSamplesPerTest samples in a list, a
// us_per_cycle median that is not positive, a test id given twice. Fields
// this reader does not use are not checked.
Baseline ParseBaseline(std::string_view json);

// The text of a file of at most kMaxBaselineBytes, read no more than one
// byte past that, with the reasons ReadBaselineFile gives below: for the
// report reader (json_format.h) too.
std::string ReadLimitedFile(const std::string& path);

// Reads and parses a file of at most kMaxBaselineBytes, reading no more than
// one byte past that (so /dev/zero is refused quickly). The reason starts with
// the path: "PATH: empty file", "PATH: is a directory", "PATH: cannot open: <the
// system's reason>", "PATH: larger than 16 MiB", or a reason from ParseBaseline.
Baseline ReadBaselineFile(const std::string& path);

// The environment a report ran in, for the "runs differ" warnings. Keys and
// values ("unknown" where the report does not say):
//   host            machine.host
//   cpu, cpus       machine.cpu, machine.cpus ("2")
//   x_server        machine.x_server_vendor + " " + machine.x_server_release
//   screen          "WxHxD" from machine.screen
//   window_manager  its name, "none" for null
//   compositor      machine.compositing_manager, "none" for null
//   rendering       machine.rendering
//   font            machine.font.family + " " + pixel_size + " px" ("Liberation Sans 10.5 px",
//                   the shortest decimal that reads back as the same double)
//   placement       placement.mode
// Throws BaselineError when one of these fields has the wrong type.
std::map<std::string, std::string> EnvironmentOf(const nlohmann::json& document);

// One readable line per key whose value differs, a missing key counting as
// "unknown": "X server: The X.Org Foundation 12101007 -> Xvfb 21". The known
// keys come first in the order above, then any others by name.
std::vector<std::string> EnvironmentDifferences(const std::map<std::string, std::string>& old_env,
                                                const std::map<std::string, std::string>& new_env);

// Shared with the report reader (json_format.h), so that its refusals read
// like these:
// Text from the file or the system made fit for a one-line message: control
// characters, C1 (U+0080..U+009F, a terminal's CSI among them) too, as '?';
// cut at `max_length` bytes with "...".
std::string OneLine(std::string_view text, size_t max_length = 200);
// Throws a BaselineError of the reason made one line.
[[noreturn]] void Refuse(const std::string& reason);
// `list` itself, refused before it is read when it holds more than
// kMaxSamplesPerTest entries; `what` names it.
const nlohmann::json& SampleList(const nlohmann::json& list, const std::string& what);
// Whether `value` is an integer from `low` to `high`, whichever of the
// library's integer kinds holds it: the one range check of every reader of
// untrusted JSON (reports, the session protocol). A number outside its
// type's range is never converted.
bool IsIntegerIn(const nlohmann::json& value, int64_t low, int64_t high);

}  // namespace batch::baseline
