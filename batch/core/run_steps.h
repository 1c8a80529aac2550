// The steps of a batch run that need no display: answering what runs
// nothing, reading what --compare names, opening where the results go,
// comparing, warning, writing, and the exit status.
#pragma once

#include <functional>
#include <map>
#include <ostream>
#include <optional>
#include <string>
#include <vector>

#include "atomic_file.h"
#include "baseline.h"
#include "options.h"
#include "report.h"
#include "store.h"

namespace batch {

// "drawbench-batch: MESSAGE" on stderr; returns `status`.
int Fail(const std::string& message, int status = kExitUsage);
// "drawbench-batch: warning: MESSAGE" on stderr.
void Warn(const std::string& message);

// --help, --version, --list and the store's commands, which open no window:
// their exit status; nothing for a run.
std::optional<int> AnswerWithoutWindow(const Settings& settings, const std::string& version);

// The earlier run --compare names, and its tests by id.
struct Compared {
  baseline::Baseline baseline;
  std::map<std::string, const baseline::BaselineTest*> tests;  // into `baseline`

  Compared() = default;
  Compared(const Compared&) = delete;
  Compared& operator=(const Compared&) = delete;

  const baseline::BaselineTest& Of(size_t test) const;  // test: an index into kTests
};

// Reads what --compare names into `compared` (left empty without
// --compare) and checks that this run can be compared with it; a stored
// run's reference in `settings.compare` becomes "run ID". The refusal, or
// empty.
std::string LoadCompared(Settings& settings, std::optional<Compared>& compared);

// Where the results go, opened before anything runs so that a path that
// cannot be written is refused at once and leaves what was there untouched.
struct Outputs {
  std::optional<AtomicFile> report_file, chart_file;
  bool to_stdout = true;
  std::optional<Store> store;
};
// The refusal, or empty.
std::string OpenOutputs(const Settings& settings, Outputs& outputs);

// Each result's earlier figure and its comparison with this run's.
void CompareWithBaseline(std::vector<TestResult>& results, const Compared& compared, const Settings& settings);

// Every warning of the finished run into `report.warnings`, the comparison's
// with `compared`.
void GatherRunWarnings(Report& report, const Compared* compared);

// The report in its format, saved to the store first (a report that cannot
// be written must not cost the run), then the chart and the report files.
// kExitOk, or kExitWriteFailed when something was not written.
int WriteOutputs(const Report& report, Outputs& outputs);
// The same for any result: its report's text, its chart drawn into a
// stream, and its saving into the store, which answers what it was saved
// as ("run 3f2a...") and throws StoreError.
int WriteResults(const std::string& text, const std::function<void(std::ostream&)>& chart,
                 const std::function<std::string(Store&)>& save, Outputs& outputs);

// kExitTestFailed when a test raised, else kExitInvalid when one has no
// figure, else kExitOk.
int ExitStatus(const std::vector<TestResult>& results);

}  // namespace batch
