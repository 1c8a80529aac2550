/*
 * Refuses what cannot run, compare or be written before time goes into measuring, then turns the
 * finished results into comparisons, warnings and written reports. LoadCompared fills a Compared
 * whose map points into its own baseline, and CompareWithBaseline looks tests up there.
 * GatherRunWarnings reads the comparisons left in the results, so it has to come after that.
 * OpenOutputs sets up the files and the store that WriteResults later fills and commits. The two
 * steps that can refuse answer with a message, empty for success; the writing steps answer with an
 * exit status.
 */
#include "run_steps.h"

#include <algorithm>
#include <cstdio>
#include <iostream>
#include <sstream>
#include <nlohmann/json.hpp>

#include "captions.h"
#include "formats.h"
#include "json_format.h"
#include "store_commands.h"
#include "text.h"
#include "warnings.h"

namespace batch {

// Handing the status back lets a caller report and set its exit code in one expression, as
// WriteResults does.
int Fail(const std::string& message, int status) {
  std::fprintf(stderr, "drawbench-batch: %s\n", message.c_str());
  return status;
}

void Warn(const std::string& message) { std::fprintf(stderr, "drawbench-batch: warning: %s\n", message.c_str()); }

// The order of the checks settles which option wins: help over version, version over the list, and
// all three over a store command. Only the empty answer tells the caller to go on to a run.
std::optional<int> AnswerWithoutWindow(const Settings& settings, const std::string& version) {
  if (settings.help) {
    std::fputs(Usage().c_str(), stdout);
    return kExitOk;
  }
  if (settings.version) {
    std::printf("drawbench-batch %s\n", version.c_str());
    return kExitOk;
  }
  if (settings.list) {
    std::fputs(ListTests(settings.tests, ButtonCaption).c_str(), stdout);
    return kExitOk;
  }
  if (settings.command != Command::Run) return RunStoreCommand(settings, version, std::cout, std::cerr);
  return std::nullopt;
}

// A test that is not in the map makes at() throw std::out_of_range. LoadCompared's check that both
// runs have the same tests is what makes the lookup hold for each test of this run.
const baseline::BaselineTest& Compared::Of(size_t test) const { return *tests.at(std::string(kTests[test].id)); }

// The caller must look at the returned message first: a refusal may leave `compared` filled.
std::string LoadCompared(Settings& settings, std::optional<Compared>& compared) {
  if (settings.compare.empty()) return {};
  // Built in place before anything is read, because the map will hold pointers into this object's
  // own baseline; that is also why Compared cannot be copied.
  compared.emplace();
  try {
    if (NamesStoredRun(settings.compare)) {
      std::string id;
      compared->baseline = StoredBaseline(settings, settings.compare, &id);
      // Renamed only after the read has succeeded, so a StoreError still quotes the reference as
      // it was given, while the refusals further down name the run by its ID.
      settings.compare = "run " + id;
    } else {
      compared->baseline = baseline::ReadBaselineFile(settings.compare);
    }
  } catch (const baseline::BaselineError& error) {
    return "--compare file '" + settings.compare + "': " + error.what();
  } catch (const StoreError& error) {
    return "--compare " + settings.compare + ": " + error.what();
  }
  auto& old_tests = compared->tests;
  for (const auto& test : compared->baseline.tests) old_tests[test.id] = &test;  // ids are unique: the reader checks
  // Equal counts and every selected test found together mean equal sets, as long as no test is
  // selected twice. Tests A, B against A, B, C fail on the count; A, B against A, C pass the
  // count, but B is not found.
  const bool same_tests = old_tests.size() == settings.tests.size() &&
                          std::all_of(settings.tests.begin(), settings.tests.end(),
                                      [&](size_t t) { return old_tests.count(std::string(kTests[t].id)) > 0; });
  if (!same_tests)
    return "cannot compare with '" + settings.compare + "': it ran other tests (" + std::to_string(old_tests.size()) +
           " there, " + std::to_string(settings.tests.size()) + " here)";
  if (settings.figure == Figure::Painted && !compared->baseline.HasPainted())
    return "cannot compare painted figures with '" + settings.compare +
           "': it has none (no compositing manager ran there); compare --figure drawn";
  // The first test whose counts differ ends the check and is the one named. With 1000 cycles there
  // and 500 here the run is refused when min_time_ms is 0, and passes this check otherwise.
  for (size_t t : settings.tests) {
    const int32_t old = compared->Of(t).cycles;
    const int32_t now = settings.CyclesFor(kTests[t].group);
    // With --min-time the earlier run's counts are taken over, so the two compare.
    if (settings.min_time_ms == 0 && old != now)
      return "cannot compare with '" + settings.compare + "': " + std::string(kTests[t].name) + " ran " +
             std::to_string(old) + " cycles there and " + std::to_string(now) +
             " here (use the same counts, or --min-time to take its counts)";
  }
  return {};
}

std::string OpenOutputs(const Settings& settings, Outputs& outputs) {
  if (std::string refusal = OutputOverStore(settings); !refusal.empty()) return refusal;
  // No output path and "-" mean the same thing. `report_file` then stays empty, and that is what
  // WriteResults goes by when it picks standard output.
  outputs.to_stdout = settings.output.empty() || settings.output == "-";
  try {
    if (!outputs.to_stdout) outputs.report_file.emplace(settings.output);
    if (!settings.chart.empty()) outputs.chart_file.emplace(settings.chart, "--chart");
  } catch (const AtomicFileError& error) {
    return error.what();
  }
  // The store too: one that cannot be written, is not a store or is damaged
  // is found now, not after the run.
  if (!settings.no_save) {
    try {
      outputs.store.emplace(StorePath(settings), Store::Access::ReadWrite);
      outputs.store->Check();
    } catch (const StoreError& error) {
      return std::string(error.what()) + " (--no-save runs without it)";
    }
  }
  return {};
}

// A test that raised or became invalid still gets its earlier figure, but its own samples come
// back empty, so it has no comparison.
void CompareWithBaseline(std::vector<TestResult>& results, const Compared& compared, const Settings& settings) {
  for (TestResult& result : results) {
    const std::vector<double>& before = compared.Of(result.test).PerCycleOf(settings.figure);
    result.baseline = Describe(before);
    const std::vector<double> now = result.PerCycleOf(settings.figure);
    if (!now.empty() && !before.empty()) result.comparison = Compare(before, now);
  }
}

void GatherRunWarnings(Report& report, const Compared* compared) {
  const auto add = [&](std::vector<std::string> lines) {
    for (std::string& w : lines) report.warnings.push_back(std::move(w));
  };
  // This assigns and so drops whatever warnings were there; everything after it appends.
  report.warnings = Warnings(report.machine);
  if (auto unseen = UnseenPaintWarning(report.machine, PaintedMethod(report))) report.warnings.push_back(*unseen);
  add(Warnings(report.conditions, report.machine.cpus));
  if (compared) {
    // This run's environment read back the way the earlier one's was, so both sides name things alike.
    std::ostringstream json;
    WriteJson(json, report);
    const auto now = baseline::EnvironmentOf(nlohmann::json::parse(json.str()));
    for (const std::string& d : baseline::EnvironmentDifferences(compared->baseline.environment, now))
      report.warnings.push_back("the compared runs differ: " + d);
    // Tests without a comparison are left out, so a failed test has no say in whether all of them
    // moved together.
    std::vector<Comparison> comparisons;
    for (const TestResult& result : report.results)
      if (result.comparison) comparisons.push_back(*result.comparison);
    if (const auto shift = CommonShift(comparisons))
      report.warnings.push_back("nearly every test moved together (median ratio " + Fixed(*shift, 2) +
                                "): that is the machine's state, its load or the X server changing between the "
                                "runs more often than the tests; repeat both runs before trusting the verdicts");
  }
  add(Warnings(report.results));
  add(Warnings(report.screen, report.settings.repeat));
}

// The text is made in memory before anything is saved or written. The chart and the saving are
// passed as callbacks because WriteResults needs them only when a chart file or a store is open;
// they hold references to `report` and are used only within this call.
int WriteOutputs(const Report& report, Outputs& outputs) {
  std::ostringstream text;
  switch (report.settings.format) {
    case Format::Table: WriteTable(text, report); break;
    case Format::Csv: WriteCsv(text, report); break;
    case Format::Json: WriteJson(text, report); break;
  }
  return WriteResults(text.str(), [&](std::ostream& out) { WriteChart(out, report); },
                      [&](Store& store) { return "run " + store.Save(report); }, outputs);
}

int WriteResults(const std::string& text, const std::function<void(std::ostream&)>& chart,
                 const std::function<std::string(Store&)>& save, Outputs& outputs) {
  // Kept rather than returned at the first failure: a store that refuses the run must not keep the
  // report from being written, and a later success does not reset the status.
  int written = kExitOk;  // kExitWriteFailed once the store or a file was not written
  if (outputs.store) {
    try {
      const std::string saved = save(*outputs.store);
      std::fprintf(stderr, "drawbench-batch: saved as %s in %s\n", saved.c_str(), outputs.store->path().c_str());
    } catch (const StoreError& error) {
      written = Fail(error.what(), kExitWriteFailed);
    }
  }
  // Nothing is committed until both the chart and the report have been written, so a failed write
  // of either commits neither. Once the report is committed, a failing commit of the chart does
  // not take it back.
  try {
    if (outputs.chart_file) {
      std::ostringstream drawn;
      chart(drawn);
      outputs.chart_file->Write(drawn.str());
    }
    if (outputs.report_file) {
      outputs.report_file->Write(text);
      outputs.report_file->Commit();
    } else {
      std::cout << text;
      // Without the flush the text could still sit in the buffer, and a full disk or closed pipe
      // would go unnoticed by the check below. Throwing the files' own error type sends the
      // failure through the same handler.
      std::cout.flush();
      if (!std::cout) throw AtomicFileError("cannot write the report to standard output");
    }
    if (outputs.chart_file) outputs.chart_file->Commit();
  } catch (const AtomicFileError& error) {
    written = Fail(error.what(), kExitWriteFailed);
  }
  return written;
}

// Two passes, so that a test that raised outranks an invalid one wherever it stands: an invalid
// first test and a raised second one give kExitTestFailed.
int ExitStatus(const std::vector<TestResult>& results) {
  for (const TestResult& result : results)
    if (result.error) return kExitTestFailed;
  for (const TestResult& result : results)
    if (result.invalid) return kExitInvalid;
  return kExitOk;
}

}  // namespace batch
