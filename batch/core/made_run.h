// A made-up batch run of all fifteen tests on a made-up machine, with every
// field the store and the report keep filled in: for the store's and the
// report's tests, and for the store benchmark that fills a store with many.
// Only what includes it compiles it: the runner never does.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "report.h"

namespace batch {

// `us(test, sample, cycles)` gives each run's microseconds; the result label's
// milliseconds are its whole part, as the window shows them.
inline Report MadeRun(const std::string& host, const std::string& started, size_t samples,
                      const std::function<double(size_t, size_t, int32_t)>& us,
                      std::vector<std::string> warnings = {"the display renders in software (llvmpipe)"}) {
  Report r;
  r.version = "test";
  r.machine.host = host;
  r.machine.cpu = "Test CPU";
  r.machine.cpus = 2;
  r.machine.display = ":5";
  r.machine.vendor = "The X.Org Foundation";
  r.machine.release = 12101007;
  r.machine.screen_width = 1024;
  r.machine.screen_height = 768;
  r.machine.depth = 24;
  r.machine.window_manager = "Openbox";
  r.machine.font_family = "Liberation Sans";
  r.machine.font_pixels = 10.5;
  r.machine.renderer = {Rendering::Software, "llvmpipe (LLVM 15)", "GL_RENDERER", ""};
  r.conditions.placement.mode = CpuMode::Apart;
  r.conditions.placement.applied = true;
  r.conditions.placement.server_pid = 42;
  r.conditions.placement.server_command = "Xvfb";
  r.conditions.placement.runner_cpus = {0};
  r.conditions.placement.server_cpus = {1};
  r.conditions.clock.governor = "performance";
  r.conditions.load_start = LoadAverage{0.25, 0.5, 0.75};
  r.started = started;
  r.finished = started;
  r.warnings = std::move(warnings);
  r.settings.repeat = static_cast<int>(samples);
  for (size_t t = 0; t < kTests.size(); ++t) {
    TestResult result;
    result.test = t;
    result.caption = std::string(kTests[t].name) + " caption";
    result.cycles = r.settings.CyclesFor(kTests[t].group);
    for (size_t k = 0; k < samples; ++k) {
      result.us.push_back(us(t, k, result.cycles));
      result.ms.push_back(std::floor(result.us.back() / 1000));
    }
    r.settings.tests.push_back(t);
    r.results.push_back(std::move(result));
  }
  return r;
}

// A run with every field the JSON report holds set to something other than
// its default: a window manager and a compositor, the clock and both loads,
// a test with an error and one not valid, painted samples with late runs,
// and two rounds left out as disturbed (their samples, painted ones too, in
// each test's excluded) with extra rounds run for them.
inline Report FullRun() {
  Report r = MadeRun("full", "2026-08-01T09:00:00Z", 6, [](size_t t, size_t k, int32_t cycles) {
    return (t + 1.5) * (cycles + 1) * (1 + 0.01 * static_cast<double>(k % 4)) + 0.375 * k;
  }, {"the display renders in software (llvmpipe)", "2 of 8 rounds slowed by other work on the machine"});
  r.version = "9.8.7";
  r.finished = "2026-08-01T09:04:30Z";
  r.machine.xwayland = true;
  r.machine.compositor = "picom";
  r.machine.fallback_font = false;
  r.machine.dri = "DRI3, DRI2; driver iris";
  r.conditions.placement.mode = CpuMode::Same;
  r.conditions.placement.applied = false;
  r.conditions.placement.not_applied_reason = "only one CPU available";
  r.conditions.placement.runner_cpus = {0, 1};
  r.conditions.placement.server_cpus = {0, 1};
  r.conditions.clock.mhz = 2400.5;
  r.conditions.load_end = LoadAverage{1.5, 0.75, 0.125};
  r.settings.cpu = "same";
  r.settings.counter = 4000;
  r.settings.growing = 300;
  r.settings.bar = 7000;
  r.settings.min_time_ms = 250;
  r.settings.warmup = 2;
  r.settings.retries = 4;
  r.rounds_run = 8;
  r.screen.judged = true;
  r.screen.factors = {1.0125, 1.25, 0.995, 1.5, 1.0, 1.03125, 0, 1.0};
  r.screen.disturbed = {false, true, false, true, false, false, false, false};
  for (TestResult& t : r.results) {
    t.painted_method = t.test % 2 ? PaintMethod::Observer : PaintMethod::FrameSync;
    for (size_t k = 0; k < t.us.size(); ++k)
      t.painted.push_back(k == t.test % 5 ? std::nullopt : std::optional(t.us[k] + 16667.25 + k));
    t.rounds = {0, 2, 4, 5, 6, 7};
    t.excluded.rounds = {1, 3};
    t.excluded.us = {t.us[0] * 1.25 + 0.5, t.us[1] * 1.5};
    t.excluded.ms = {std::floor(t.excluded.us[0] / 1000), std::floor(t.excluded.us[1] / 1000)};
    t.excluded.painted = {std::optional(t.excluded.us[0] + 20000.5), std::nullopt};
  }
  r.results[2].repeated = 3;
  r.results[4].error = "Access violation at address 00401A2B";
  r.results[5].invalid = "the window was not fully shown in 4 tries";
  return r;
}

// FullRun as on a native Wayland compositor: presentation-time figures,
// each run's waits for a buffer, the compositor placed as the server.
inline Report WaylandRun() {
  Report r = FullRun();
  r.machine.display_server = "wayland";
  r.machine.display = "wayland-1";
  r.machine.xwayland = false;
  r.machine.compositor = r.machine.window_manager = r.machine.wayland_compositor = "weston";
  r.machine.buffer_release = "on replace";
  r.machine.dri.clear();
  r.conditions.placement.server_command = "weston";
  r.conditions.placement.server_pid = 4242;
  r.conditions.placement.applied = true;
  r.conditions.placement.not_applied_reason.clear();
  for (TestResult& t : r.results) {
    t.painted_method = PaintMethod::Presentation;
    for (size_t k = 0; k < t.us.size(); ++k) t.release_waits.push_back(static_cast<int64_t>((t.test + k) % 3));
    t.excluded.release_waits = {0, static_cast<int64_t>(t.test)};
  }
  return r;
}

}  // namespace batch
