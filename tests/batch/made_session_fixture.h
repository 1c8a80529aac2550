// A made-up comparison session for the store's tests: one MadeRun per
// configuration on the same host and times, every sample with its counted
// round, the session's own fields all set to something other than their
// defaults, and its comparisons made from the runs as the driver makes them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "made_run.h"
#include "session_report.h"

namespace batch {

// Configuration c takes `factors[c]` times the time of configuration 0 on
// every test, with a little noise of its own per round (so no two
// configurations' runs are alike), over `rounds` counted rounds.
inline SessionReport MadeSession(const std::string& host, const std::string& started,
                                 const std::vector<double>& factors, int rounds = 12) {
  SessionReport s;
  s.version = "9.8.7-session";
  s.started = started;
  s.finished = started.substr(0, 11) + "23:59:59Z";
  s.order = SessionOrder::Abba;
  s.seed = 0xfedcba9876543210ull;  // above 2^63: SQLite's integers would not hold it
  s.figure = Figure::Drawn;
  s.rounds_run = rounds;
  s.warnings = {"the configurations ran on one display"};
  Settings& settings = s.settings;
  settings.repeat = rounds;
  settings.warmup = 2;
  settings.retries = 1;
  settings.counter = 4000;
  settings.growing = 300;
  settings.bar = 7000;
  settings.min_time_ms = 0;
  settings.cpu = "apart";
  settings.figure = s.figure;
  const char* const names[] = {"A", "B", "C", "D"};
  for (size_t c = 0; c < factors.size(); ++c) {
    SessionEntry entry;
    entry.name = c < 4 ? names[c] : "X" + std::to_string(c);
    entry.display = ":" + std::to_string(5 + c);
    entry.build = c % 2 ? "/opt/other/drawbench-batch" : "";
    entry.backend = "x11";
    entry.run = MadeRun(host, started, static_cast<size_t>(rounds), [&](size_t t, size_t k, int32_t cycles) {
      return (t + 1) * factors[c] * (cycles + 1) * (1 + 0.01 * static_cast<double>((k + 2 * c) % 5)) + 0.125 * k;
    });
    entry.run.machine.display = entry.display;
    entry.run.settings.cpu = "apart";  // as its placement says
    for (TestResult& t : entry.run.results)
      for (int k = 0; k < rounds; ++k) t.rounds.push_back(k);
    s.configurations.push_back(std::move(entry));
  }
  settings.tests = s.configurations.front().run.settings.tests;
  s.comparisons = CompareEntries(s.configurations, s.figure);
  return s;
}

// Drops the sample configuration `c` took in counted `round` of test `t`.
inline void DropRound(SessionReport& s, size_t c, size_t t, int round) {
  TestResult& result = s.configurations[c].run.results[t];
  for (size_t i = 0; i < result.rounds.size(); ++i)
    if (result.rounds[i] == round) {
      result.us.erase(result.us.begin() + static_cast<std::ptrdiff_t>(i));
      result.ms.erase(result.ms.begin() + static_cast<std::ptrdiff_t>(i));
      result.rounds.erase(result.rounds.begin() + static_cast<std::ptrdiff_t>(i));
      return;
    }
}

}  // namespace batch
