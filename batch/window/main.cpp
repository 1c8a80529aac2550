// drawbench-batch: runs the window's timed tests in interleaved rounds, each
// through its own click handler in the real, shown window, with the runner
// and the X server placed on chosen CPUs, and reports statistics that say
// how far each figure can be trusted. See --help.

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "Unit1.h"
#include "backend_choice.h"
#include "display.h"
#include "display_facts.h"
#include "drawbench_version.h"
#include "machine.h"
#include "options.h"
#include "placement.h"
#include "progress.h"
#include "report.h"
#include "round_loop.h"
#include "run_steps.h"
#include "serve.h"
#include "session_driver.h"
#include "stats.h"
#include "window_runs.h"

namespace {

using batch::kTests;

// Counts per test: the group's, or with --min-time the earlier run's when
// comparing, else what a run of that length needs (ChooseCounts).
std::vector<batch::TestResult> StartingCounts(const batch::Settings& settings, const batch::Compared* compared) {
  std::vector<batch::TestResult> results;
  for (size_t t : settings.tests) {
    batch::TestResult result;
    result.test = t;
    result.caption = AnsiString(ControlsOf(*Form1, kTests[t]).Button->Caption).str();
    result.cycles = settings.CyclesFor(kTests[t].group);
    if (settings.min_time_ms > 0 && compared) result.cycles = compared->Of(t).cycles;
    results.push_back(std::move(result));
  }
  return results;
}

// Calibration doubles as warm-up; a test that raises keeps its count.
void ChooseCounts(std::vector<batch::TestResult>& results, int min_time_ms, batch::Progress& progress) {
  for (batch::TestResult& result : results) {
    progress.Show("choosing counts, test", static_cast<int>(&result - results.data()) + 1,
                  static_cast<int>(results.size()), kTests[result.test]);
    try {
      result.cycles = batch::CountForTime(result.test, std::max(result.cycles, 1), min_time_ms);
    } catch (const std::exception& error) {
      result.error = error.what();
    }
  }
}

// Every round in the shown window, the CPU placement in force; the window is
// gone again when it returns.
batch::Report RunInWindow(const batch::Settings& settings, const batch::Compared* compared) {
  const ui::TDisplayFacts display = ui::DisplayFacts();
  ui::TRendererProbe renderer(display.Name);
  const bool remote = batch::IsRemoteDisplay(display.Name);
  const batch::CpuMode mode = batch::ParseCpuMode(settings.cpu).value_or(batch::CpuMode::Same);
  batch::Pinning pinning(mode, batch::SocketPeerPid(display.ConnectionFd), remote,
                         ui::kBuiltBackend == ui::TBackend::Wayland);
  batch::Report report = batch::BeginRun(settings, compared, renderer, pinning, mode);

  ui::TShownWatch watch(*Form1);
  if (const std::string why = watch.NotShownNow(); !why.empty()) watch.Reshow(2000);
  report.results = StartingCounts(settings, compared);
  {
    batch::Progress progress(settings.warmup + settings.repeat);
    if (settings.min_time_ms > 0 && !compared) ChooseCounts(report.results, settings.min_time_ms, progress);
    const batch::RoundsDone done = batch::RunRounds(
        report.results, {settings.warmup, settings.repeat, settings.retries}, batch::WindowHooks(watch), progress);
    report.rounds_run = done.rounds_run;
    report.screen = done.screen;
  }
  batch::AddBufferReleases(report.machine);
  report.conditions.load_end = batch::ReadLoadAverage();
  report.finished = batch::NowUtc();
  pinning.Restore();
  batch::CloseWindow();
  return report;
}

// Before a window opens: the build with the chosen backend takes over,
// unless it is this one. A refusal, one line; nothing when this build goes on.
std::string SwitchToChosenBuild(const batch::Settings& settings, char** argv) {
  const ui::TChosenBackend chosen =
      ui::ChooseBackend(ui::ChoiceInputs(settings.backend.empty() ? nullptr : settings.backend.c_str()));
  if (!chosen.Choice) return chosen.Refusal;
  return ui::SwitchToChosenBuild(ui::kBuiltBackend, *chosen.Choice, "drawbench-batch", argv);
}

}  // namespace

int main(int argc, char** argv) {
  const batch::ParsedOptions parsed = batch::ParseOptions(std::vector<std::string>(argv + 1, argv + argc));
  if (parsed.error != batch::OptionError::NoError) return batch::Fail(parsed.message);
  batch::Settings settings = parsed.settings;
  if (settings.command == batch::Command::Serve && !settings.help && !settings.version) {
    if (const std::string refusal = SwitchToChosenBuild(settings, argv); !refusal.empty())
      return batch::RefuseToServe(refusal);
    return batch::Serve(settings, DRAWBENCH_VERSION);
  }
  if (const std::optional<int> status = batch::AnswerWithoutWindow(settings, DRAWBENCH_VERSION)) return *status;
  // A comparison session: the windows are its processes', none here; each
  // chooses its backend.
  if (settings.configurations.size() >= 2) return batch::RunComparisonSession(settings, DRAWBENCH_VERSION);
  if (const std::string refusal = SwitchToChosenBuild(settings, argv); !refusal.empty())
    return batch::Fail(refusal);

  // Everything that can be wrong with the input, the files and the store is
  // found before the window opens.
  std::optional<batch::Compared> compared;
  if (const std::string refusal = batch::LoadCompared(settings, compared); !refusal.empty())
    return batch::Fail(refusal);
  batch::Outputs outputs;
  if (const std::string refusal = batch::OpenOutputs(settings, outputs); !refusal.empty())
    return batch::Fail(refusal);

  // Opened here, before the application object, for the probes and the placement.
  if (AnsiString reason; !ui::OpenDisplay(reason)) return batch::Fail(reason.str());
  if (compared && settings.figure == batch::Figure::Painted && !ui::CompositingManagerRunning())
    return batch::Fail("cannot compare painted figures with '" + settings.compare +
                       "': no compositing manager runs here, so this run has none; compare --figure drawn");
  const batch::Compared* earlier = compared ? &*compared : nullptr;
  batch::Report report = RunInWindow(settings, earlier);
  if (earlier) batch::CompareWithBaseline(report.results, *earlier, settings);
  batch::GatherRunWarnings(report, earlier);
  // The header carries them all; stderr shows them too when the report goes to a file.
  if (!outputs.to_stdout || settings.format != batch::Format::Table)
    for (const std::string& w : report.warnings) batch::Warn(w);
  if (const int written = batch::WriteOutputs(report, outputs); written != batch::kExitOk) return written;
  return batch::ExitStatus(report.results);
}
