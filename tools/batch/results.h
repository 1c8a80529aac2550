// What the runs of one test gave, and the statistics drawn from them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace batch {

struct Summary {
  double min = 0, median = 0, max = 0;
};

// Min, median (mean of the middle two for an even count) and max; nothing
// for no samples.
std::optional<Summary> Summarize(std::vector<double> samples);

// Microseconds per cycle: a run of `cycles` makes cycles + 1 of them, and
// none at all when cycles < 0, which has no per-cycle figure.
std::optional<Summary> PerCycle(const std::optional<Summary>& us, int32_t cycles);

struct TestResult {
  size_t test = 0;  // index into kTests
  int32_t cycles = 0;
  std::vector<double> ms;  // what the result label showed, per timed run
  std::vector<double> us;  // the same runs from the precise clock readings
  std::optional<std::string> error;  // the message of what a run raised
  std::optional<double> ratio;  // new / old median us per cycle, with --compare

  std::optional<Summary> Ms() const { return error ? std::nullopt : Summarize(ms); }
  std::optional<Summary> Us() const { return error ? std::nullopt : Summarize(us); }
  std::optional<Summary> UsPerCycle() const { return PerCycle(Us(), cycles); }
};

// The median us per cycle of each test of an earlier JSON report; a test
// without one (an error row, a negative count) maps to nullopt.
using Baseline = std::map<std::string, std::optional<double>>;

struct BaselineError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Reads what --format json wrote. Throws BaselineError saying what is wrong.
Baseline ParseBaseline(std::string_view json);

// new / old, when both exist and old is positive.
std::optional<double> Ratio(const std::optional<double>& now, const std::optional<double>& old);

}  // namespace batch
