#include "window_runs.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <string>

#include "Unit1.h"
#include "display.h"
#include "display_facts.h"
#include "drawbench_version.h"
#include "machine.h"
#include "store.h"
#include "results.h"
#include "warnings.h"

namespace batch {

void ShowWindow() {
  ui::Application->Initialize();
  ui::Application->CreateForm(Form1);
  Form1->Show();
  for (int waited = 0; waited < 5000 && !Form1->Visible(); waited += 10) ui::PumpEvents(10);
  ui::PumpEvents(300);  // the window manager's frame and the first paint settle
}

void CloseWindow() {
  ui::Application->DestroyForm(Form1);
  Form1 = nullptr;
}

Report BeginRun(const Settings& settings, const Compared* compared,
                            ui::TRendererProbe& renderer, Pinning& pinning, CpuMode mode) {
  Report report;
  report.version = DRAWBENCH_VERSION;
  report.settings = settings;
  report.started = NowUtc();
  report.conditions.load_start = ReadLoadAverage();

  ShowWindow();

  report.machine = Machine(renderer);
  report.conditions.placement = pinning.placement();
  const auto& runner_cpus = report.conditions.placement.runner_cpus;
  report.conditions.clock = ReadCpuClock(runner_cpus.empty() ? 0 : runner_cpus.front());
  report.compared = compared != nullptr;
  report.compared_figure = settings.figure;
  report.compared_with = settings.compare;
  if (!report.conditions.placement.applied && mode != CpuMode::Free)
    Warn("CPU placement '" + settings.cpu + "' not applied: " + report.conditions.placement.not_applied_reason);
  return report;
}

RoundHooks WindowHooks(ui::TShownWatch& watch) {
  RoundHooks hooks;
  hooks.click = RunOnce;
  hooks.ready = [&watch] {
    if (const std::string why = watch.NotShownNow(); !why.empty()) watch.Reshow(2000);
    watch.Arm();
  };
  hooks.disturbance = [&watch] {
    // Between clicks the window handles what is waiting, as it would
    // between a user's clicks.
    ui::PumpEvents(5);
    return watch.Disturbance();
  };
  return hooks;
}

RunReading RunOnce(size_t test, int32_t cycles) {
  const TimedTestControls controls = ControlsOf(*Form1, kTests[test]);
  controls.Edit->Text = ui::IntToStr(cycles);
  // A changed edit repaints now, not in the test's first Update inside the timed interval.
  ui::Application->Update();
  // The handler itself, not the button's Click: what a test raises belongs
  // in its row, not in an error box.
  const ui::TBufferReleases before = ui::BufferReleases();
  controls.Button->OnClick(Form1);
  const ui::TBufferReleases after = ui::BufferReleases();
  const AnsiString caption = controls.Result->Caption;
  RunReading run;
  if (!ParseMilliseconds(caption.str(), run.ms))
    throw std::runtime_error("the result label shows \"" + caption.str() + "\", not a number of milliseconds");
  const TForm1::TimedRunRecord& record = Form1->LastRun();
  run.us = static_cast<double>(record.StopNs - record.StartNs) / 1000.0;
  const ui::TPaintedReading& painted = record.Painted;
  switch (painted.Method) {
    case ui::pmFrameSync: run.painted_method = PaintMethod::FrameSync; break;
    case ui::pmObserver: run.painted_method = PaintMethod::Observer; break;
    case ui::pmPresentation: run.painted_method = PaintMethod::Presentation; break;
    case ui::pmNone: run.painted_method = PaintMethod::NoCompositor; break;
  }
  if (painted.HasFigure()) run.painted_us = static_cast<double>(painted.Ns - record.StartNs) / 1000.0;
  if (after.Lent) run.release_waits = static_cast<int64_t>(after.Waits - before.Waits);
  return run;
}

int32_t CountForTime(size_t test, int32_t start, int ms) {
  constexpr int64_t kMax = INT32_MAX;
  int64_t count = std::max<int64_t>(start, 100);
  for (int trial = 0; trial < 30; ++trial) {
    const RunReading run = RunOnce(test, static_cast<int32_t>(count));
    ui::PumpEvents(5);
    const double target_us = ms * 1000.0;
    if (run.us >= target_us || count == kMax) break;
    // 10% beyond the estimate, at least doubling when a run is too short to scale from.
    const double factor = run.us > 1000 ? target_us / run.us * 1.1 : 4.0;
    count = std::min<int64_t>(kMax, static_cast<int64_t>(std::ceil(static_cast<double>(count) * factor)));
  }
  return static_cast<int32_t>(count);
}

}  // namespace batch
