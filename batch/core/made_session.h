// A made-up comparison session: configurations that ran the same tests
// round by round, each with its own made-up run, and the paired comparisons
// worked out from them. For the session formats' and the store's tests;
// only what includes it compiles it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "made_run.h"
#include "session_report.h"

namespace batch {

// `names.size()` configurations (names[0] the reference) on displays :5, :6
// and on, the reference from the session's own build and the others from
// builds of their own, each running `tests` (indexes into kTests) for
// `rounds` counted rounds, on `host` from `started`. us_per_cycle(configuration,
// test, round) gives a run's microseconds per cycle. The seed needs all 64 bits. After changing
// a run, work the comparisons out again with CompareEntries.
inline SessionReport MadeSession(const std::vector<std::string>& names, int rounds, const std::vector<size_t>& tests,
                                 const std::function<double(size_t, size_t, int)>& us_per_cycle,
                                 const std::string& host = "made", const std::string& started = "2026-09-01T10:00:00Z") {
  SessionReport s;
  s.version = "test";
  s.started = started;
  s.finished = "2026-09-01T10:31:00Z";
  s.order = SessionOrder::Random;
  s.seed = 0xF00DFACEB00C1235;  // beyond 2^53: a double would round it
  s.rounds_run = rounds;
  for (size_t c = 0; c < names.size(); ++c) {
    SessionEntry entry;
    entry.name = names[c];
    entry.display = ":" + std::to_string(5 + c);
    entry.build = c == 0 ? "" : "/opt/drawbench-" + names[c] + "/bin/drawbench-batch";
    entry.backend = "x11";
    Report all = MadeRun(host, s.started, static_cast<size_t>(rounds), [&](size_t t, size_t round, int32_t cycles) {
      return us_per_cycle(c, t, static_cast<int>(round)) * (static_cast<double>(cycles) + 1);
    }, {});
    entry.run = all;
    entry.run.machine.display = entry.display;
    entry.run.settings.tests = tests;
    entry.run.results.clear();
    for (size_t t : tests) {
      TestResult result = all.results[t];
      for (int r = 0; r < rounds; ++r) result.rounds.push_back(r);
      entry.run.results.push_back(std::move(result));
    }
    entry.run.rounds_run = rounds;
    s.configurations.push_back(std::move(entry));
  }
  if (!s.configurations.empty()) s.settings = s.configurations[0].run.settings;
  s.comparisons = CompareEntries(s.configurations, s.figure);
  return s;
}

}  // namespace batch
