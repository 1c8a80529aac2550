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

}  // namespace batch
