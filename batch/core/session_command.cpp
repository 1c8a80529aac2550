// drawbench-batch with two or more --config: the comparison session from
// start to report.
#include <unistd.h>

#include <climits>
#include <csignal>
#include <cstdio>
#include <iostream>
#include <memory>
#include <random>
#include <sstream>

#include "captions.h"
#include "json_format.h"
#include "machine.h"
#include "progress.h"
#include "run_steps.h"
#include "session_driver.h"
#include "session_formats.h"
#include "session_report.h"
#include "store.h"
#include "warnings.h"

namespace batch {

namespace {

// This program, for the configurations that give no build of their own.
std::string OwnProgram() {
  char path[PATH_MAX];
  const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
  if (n <= 0) return "drawbench-batch";
  return std::string(path, static_cast<size_t>(n));
}

uint64_t DrawnSeed() {
  std::random_device device;
  return (static_cast<uint64_t>(device()) << 32) ^ device();
}

// Everything a configuration refuses for before any test: another backend
// than the one asked for, a test its build does not have, a painted figure
// its display cannot give.
void CheckCanRun(const ServeProcess& process, const ConfigurationRequest& request, const Settings& settings) {
  // A build that drew with another backend than the one asked for would
  // compare the wrong thing under the right name.
  if (!request.backend.empty() && process.hello().backend != request.backend)
    throw ConfigurationRefused("configuration " + request.name + ": backend " + request.backend + " asked for, but its build (" +
                               process.hello().tool + ") draws with " + process.hello().backend);
  const std::vector<size_t>& has = process.hello().tests;
  for (size_t t : settings.tests)
    if (std::find(has.begin(), has.end(), t) == has.end())
      throw ConfigurationRefused("configuration " + request.name + ": its build (" + process.hello().tool +
                                 ") has no test " + std::string(kTests[t].id));
  if (settings.figure == Figure::Painted && !process.hello().compositing)
    throw ConfigurationRefused("configuration " + request.name +
                               ": no compositing manager runs on its display, so it has no painted figure; compare "
                               "--figure drawn");
}

// A configuration's runs as a run of its own: the header its process sent,
// the session's settings and times, and its column of every test.
Report RunOf(const ServeProcess& process, const std::vector<SessionColumn>& columns, const SessionPlan& plan,
             const SessionReport& session, std::vector<std::string>& warnings, const std::string& name) {
  Report run;
  if (!process.hello().run.empty()) {
    try {
      run = ParseReport(process.hello().run);
    } catch (const std::exception& error) {
      warnings.push_back(name + ": what its process said of its machine was refused: " + error.what());
      run = Report{};
    }
  }
  run.version = process.hello().tool;
  if (run.machine.display.empty()) run.machine.display = process.hello().display;
  run.settings = session.settings;
  run.settings.configurations.clear();
  run.started = session.started;
  run.finished = session.finished;
  run.rounds_run = session.rounds_run;
  for (size_t t = 0; t < plan.tests.size(); ++t) {
    const SessionColumn& column = columns[t];
    TestResult result;
    result.test = plan.tests[t].test;
    result.caption = std::string(ButtonCaption(kTests[result.test].name));
    result.cycles = plan.tests[t].cycles;
    for (size_t r = 0; r < column.runs.size(); ++r)
      if (column.runs[r] && column.runs[r]->painted_method != PaintMethod::NoCompositor)
        result.painted_method = column.runs[r]->painted_method;
    for (size_t r = 0; r < column.runs.size(); ++r) {
      if (!column.runs[r]) continue;
      result.ms.push_back(static_cast<double>(column.runs[r]->ms));
      result.us.push_back(column.runs[r]->us);
      if (result.painted_method != PaintMethod::NoCompositor) result.painted.push_back(column.runs[r]->painted_us);
      result.rounds.push_back(static_cast<int>(r));
    }
    result.repeated = column.repeated;
    result.invalid = column.invalid;
    result.error = column.error;
    run.results.push_back(std::move(result));
  }
  return run;
}

int WriteSessionOutputs(const SessionReport& report, Outputs& outputs) {
  std::ostringstream text;
  switch (report.settings.format) {
    case Format::Table: WriteSessionTable(text, report); break;
    case Format::Csv: WriteSessionCsv(text, report); break;
    case Format::Json: WriteSessionJson(text, report); break;
  }
  return WriteResults(text.str(), [&](std::ostream& out) { WriteSessionChart(out, report); },
                      [&](Store& store) { return "session " + store.SaveSession(report); }, outputs);
}

}  // namespace

int RunComparisonSession(const Settings& settings, const std::string& version) {
  // A process that went away shows as a failed write, not a signal.
  std::signal(SIGPIPE, SIG_IGN);
  Outputs outputs;
  if (const std::string refusal = OpenOutputs(settings, outputs); !refusal.empty()) return Fail(refusal);

  SessionReport report;
  report.version = version;
  report.settings = settings;
  report.order = ParseSessionOrder(settings.order).value_or(SessionOrder::Random);
  report.seed = settings.seed.value_or(DrawnSeed());
  report.figure = settings.figure;
  report.started = NowUtc();

  SessionPlan plan;
  for (size_t t : settings.tests) plan.tests.push_back({t, settings.CyclesFor(kTests[t].group)});
  // Each process warms up once, at its setup; the rounds are all counted.
  plan.warmup = 0;
  plan.rounds = settings.repeat;
  plan.retries = settings.retries;
  plan.order = report.order;
  plan.seed = report.seed;

  // Every configuration started, checked and warmed up before the first
  // counted run; a refusal ends them all (their destructors) with one line.
  std::vector<std::unique_ptr<ServeProcess>> processes;
  try {
    const std::string self = OwnProgram();
    for (const ConfigurationRequest& request : settings.configurations) {
      processes.push_back(std::make_unique<ServeProcess>(request, self, settings.cpu));
      CheckCanRun(*processes.back(), request, settings);
    }
    protocol::Setup setup;
    for (const SessionTest& test : plan.tests) setup.tests.push_back({test.test, test.cycles});
    setup.warmup = settings.warmup;
    for (auto& process : processes) process->SetUp(setup);
  } catch (const ConfigurationRefused& refused) {
    return Fail(refused.what());
  }

  std::vector<SessionConfiguration*> configurations;
  for (auto& process : processes) configurations.push_back(process.get());
  SessionResult result;
  {
    Progress progress(settings.repeat);
    plan.progress = [&](int round, size_t t) {
      progress.Show("round", round + 1, settings.repeat, kTests[plan.tests[t].test], round);
    };
    result = RunSession(plan, configurations);
  }
  // A lost configuration ends the session: the others' processes and
  // windows go at once, what was measured stays.
  for (size_t c = 0; c < processes.size(); ++c)
    if (const std::string ended = processes[c]->End(); !ended.empty() && !(result.lost && result.lost->configuration == c))
      report.warnings.push_back("configuration " + settings.configurations[c].name + ": its process " + ended);
  report.finished = NowUtc();
  report.rounds_run = result.rounds_run;
  report.lost = result.lost;
  if (result.lost)
    report.warnings.insert(report.warnings.begin(),
                           "incomplete: configuration " + settings.configurations[result.lost->configuration].name +
                               " was lost in round " + std::to_string(result.lost->round + 1) + " (" + result.lost->why +
                               "); what was measured until then is kept");

  for (size_t c = 0; c < processes.size(); ++c) {
    const ConfigurationRequest& request = settings.configurations[c];
    SessionEntry entry{request.name, request.display, request.build, processes[c]->hello().backend, {}};
    entry.run = RunOf(*processes[c], result.columns[c], plan, report, report.warnings, request.name);
    GatherRunWarnings(entry.run, nullptr);
    report.configurations.push_back(std::move(entry));
  }
  processes.clear();
  report.comparisons = CompareEntries(report.configurations, report.figure);

  if (!outputs.to_stdout || settings.format != Format::Table)
    for (const std::string& w : SessionWarnings(report)) Warn(w);
  if (const int written = WriteSessionOutputs(report, outputs); written != kExitOk) return written;
  if (report.lost) return kExitIncomplete;
  int status = kExitOk;
  for (const SessionEntry& entry : report.configurations) {
    const int own = ExitStatus(entry.run.results);
    if (own == kExitTestFailed || (own == kExitInvalid && status == kExitOk)) status = own;
  }
  return status;
}

}  // namespace batch
