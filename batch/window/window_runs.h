// Runs of the window's tests, clicked in the shown window.
#pragma once

#include <cstddef>
#include <cstdint>

#include "placement.h"
#include "report.h"
#include "round_loop.h"
#include "run_steps.h"

namespace ui {
class TShownWatch;
class TRendererProbe;
}

namespace batch {

// Creates the window and shows it, as a run sees it: waited for until
// visible, then given time for the window manager's frame and the first
// paint to settle.
void ShowWindow();
// Destroys the window ShowWindow made.
void CloseWindow();

// Shows the window (ShowWindow) and begins a run's report: the tool, the
// settings and start, the machine and display it runs on, the placement in
// force and the clock; warns when the placement asked for is not applied.
Report BeginRun(const Settings& settings, const Compared* compared, ui::TRendererProbe& renderer, Pinning& pinning,
                CpuMode mode);

// The round loop's reach into the window: a click, and the watch on whether
// the window stayed shown. `watch` must outlive the hooks.
RoundHooks WindowHooks(ui::TShownWatch& watch);

// One click of test `test` (an index into kTests) with `cycles` in its edit.
// Throws what the handler raises, and std::runtime_error when the label
// shows no time.
RunReading RunOnce(size_t test, int32_t cycles);

// With --min-time: the count that makes one run last at least `ms`, found by
// growing it from `start` (or 100) by what each trial run took.
int32_t CountForTime(size_t test, int32_t start, int ms);

}  // namespace batch
