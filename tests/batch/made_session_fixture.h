// A made-up comparison session for the store's tests: one MadeRun per
// configuration on the same host and times, every sample with its counted
// round, the session's own fields all set to something other than their
// defaults, and its comparisons made from the runs as the driver makes them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "made_session.h"
#include "session_report.h"

namespace batch {

// Configuration c takes `factors[c]` times the time of configuration 0 on
// every test, with a little noise of its own per round (so no two
// configurations' runs are alike), over `rounds` counted rounds; the
// session's own fields all set away from their defaults.
inline SessionReport MadeStoredSession(const std::string& host, const std::string& started,
                                       const std::vector<double>& factors, int rounds = 12) {
  std::vector<std::string> names;
  for (size_t c = 0; c < factors.size(); ++c) names.push_back(c < 4 ? std::string(1, static_cast<char>('A' + c)) : "X" + std::to_string(c));
  std::vector<size_t> tests(kTests.size());
  for (size_t t = 0; t < tests.size(); ++t) tests[t] = t;
  SessionReport s = MadeSession(names, rounds, tests, [&](size_t c, size_t t, int k) {
    return (static_cast<double>(t) + 1) * factors[c] * (1 + 0.01 * static_cast<double>((k + 2 * static_cast<int>(c)) % 5)) +
           0.000125 * k;
  }, host, started);
  s.version = "9.8.7-session";
  s.finished = started.substr(0, 11) + "23:59:59Z";
  s.order = SessionOrder::Abba;
  s.seed = 0xfedcba9876543210ull;  // above 2^63: SQLite's integers would not hold it
  s.figure = Figure::Drawn;
  s.warnings = {"the configurations ran on one display"};
  Settings& settings = s.settings;
  settings.repeat = rounds;
  settings.warmup = 2;
  settings.retries = 1;
  settings.counter = 4000;
  settings.growing = 300;
  settings.bar = 7000;
  settings.cpu = "apart";
  settings.figure = s.figure;
  for (size_t c = 0; c < s.configurations.size(); ++c) {
    SessionEntry& entry = s.configurations[c];
    entry.build = c % 2 ? "/opt/other/drawbench-batch" : "";
    entry.run.finished = s.finished;
    entry.run.settings = settings;
    entry.run.settings.tests = tests;
  }
  settings.tests = tests;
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
