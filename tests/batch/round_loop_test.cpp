// The round loop with a made-up window: which runs count, which are done
// again, when a test stops running, and which rounds are run again and left out.
#include "round_loop.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cmath>
#include <functional>
#include <map>
#include <optional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

namespace batch {
namespace {

// What the made-up window does on one click: the run's microseconds (the
// label shows their whole milliseconds), or a disturbance, or a throw.
struct Outcome {
  double us = 0;
  std::string disturbance = {};
  bool throws = false;
  bool throws_other = false;  // not a std::exception
  std::optional<double> painted_us = {};
  bool painted = false;  // a compositor ran
  PaintMethod method = PaintMethod::FrameSync;
  std::optional<int64_t> waits = {};  // for a buffer, on Wayland
};

// By test and the how-manyeth click of that test (from 0, warm-ups and
// repeats included).
using Script = std::function<Outcome(size_t test, int nth)>;

// Test t's nth click takes 1000 * (t + 1) + nth µs, so each sample tells
// which click it came from.
double Plain(size_t test, int nth) { return 1000.0 * static_cast<double>(test + 1) + nth; }

// 20% slower with every click.
double Slowing(size_t test, int nth) { return Plain(test, nth) * std::pow(1.2, nth); }
std::vector<double> Series(size_t test, int clicks) {
  std::vector<double> us;
  for (int n = 0; n < clicks; ++n) us.push_back(Slowing(test, n));
  return us;
}

struct Expected {
  std::vector<double> us;
  std::vector<int> rounds;
  std::vector<int> excluded_rounds = {};
  int repeated = 0;
  std::string invalid = {};  // empty: valid
  std::string error = {};    // empty: none
  std::vector<std::optional<double>> painted = {};
  std::vector<int64_t> release_waits = {};
  PaintMethod method = PaintMethod::FrameSync;
};

struct LoopCase {
  const char* name;
  int tests;
  RoundPlan plan;
  Script script;
  std::string clicks;  // the tests clicked, in order
  int rounds_run;
  std::vector<Expected> expected;  // per test
};

const std::vector<LoopCase>& Cases() {
  static const std::vector<LoopCase> cases = {
      {"clean run", 2, {0, 3, 2}, [](size_t t, int n) { return Outcome{Plain(t, n)}; }, "010101", 3,
       {{{1000, 1001, 1002}, {0, 1, 2}}, {{2000, 2001, 2002}, {0, 1, 2}}}},
      {"warm-up rounds are not counted, nor repeated when disturbed", 2, {2, 3, 2},
       [](size_t t, int n) { return Outcome{Plain(t, n), t == 0 && n == 0 ? "the window was not mapped" : ""}; },
       "0101010101", 3, {{{1002, 1003, 1004}, {0, 1, 2}}, {{2002, 2003, 2004}, {0, 1, 2}}}},
      {"a disturbed run is done again", 2, {0, 3, 2},
       [](size_t t, int n) {
         return Outcome{Plain(t, n), t == 0 && n == 1 ? "the window was covered by another window" : ""};
       },
       "0100101", 3, {{{1000, 1002, 1003}, {0, 1, 2}, {}, 1}, {{2000, 2001, 2002}, {0, 1, 2}}}},
      {"retries exhausted: invalid, its samples dropped, the others run on", 2, {0, 3, 2},
       [](size_t t, int n) {
         return Outcome{Plain(t, n), t == 0 && n >= 1 ? "the window was covered by another window" : ""};
       },
       "0100011", 3,
       {{{}, {}, {}, 2, "the window was covered by another window during a run, 3 times in a row"},
        {{2000, 2001, 2002}, {0, 1, 2}}}},
      {"no retries: the first disturbed run makes it invalid", 1, {0, 3, 0},
       [](size_t t, int n) { return Outcome{Plain(t, n), n == 2 ? "the window was minimised" : ""}; }, "000", 3,
       {{{}, {}, {}, 0, "the window was minimised during a run, 1 times in a row"}}},
      {"a test that throws has an error and runs no more", 2, {0, 3, 2},
       [](size_t t, int n) {
         Outcome o{Plain(t, n)};
         o.throws = t == 1 && n == 1;
         return o;
       },
       "01010", 3, {{{1000, 1001, 1002}, {0, 1, 2}}, {{2000}, {0}, {}, 0, "", "boom"}}},
      {"what is not a std::exception is an unknown exception", 1, {1, 2, 2},
       [](size_t t, int n) {
         Outcome o{Plain(t, n)};
         o.throws_other = n == 0;
         return o;
       },
       "0", 2, {{{}, {}, {}, 0, "", "unknown exception"}}},
      {"painted readings keep their place, a late one as nothing", 1, {0, 3, 2},
       [](size_t t, int n) {
         Outcome o{Plain(t, n)};
         o.painted = true;
         if (n != 1) o.painted_us = o.us + 50;
         return o;
       },
       "000", 3, {{{1000, 1001, 1002}, {0, 1, 2}, {}, 0, "", "", {1050, std::nullopt, 1052}}}},
      // On Wayland: a run not presented within the bound is late there too,
      // and a run done again keeps the waits of the run that counted.
      {"presentation-time readings are late alike and each run keeps its waits for a buffer", 1, {0, 3, 2},
       [](size_t t, int n) {
         Outcome o{Plain(t, n)};
         o.painted = true;
         o.method = PaintMethod::Presentation;
         if (n != 2) o.painted_us = o.us + 50;
         o.waits = 10 * n;
         if (n == 1) o.disturbance = "the compositor stopped showing the window";
         return o;
       },
       "0000", 3,
       {{{1000, 1002, 1003}, {0, 1, 2}, {}, 1, "", "", {1050, std::nullopt, 1053}, {0, 20, 30},
         PaintMethod::Presentation}}},
      // Round 2 is slowed for every test: one extra round replaces it, and
      // its samples are left out.
      {"a round the machine slowed is run again and left out", 3, {0, 5, 2},
       [](size_t t, int n) { return Outcome{Plain(t, n) * (n == 2 ? 1.8 : 1.0)}; }, "012012012012012012", 6,
       {{{1000, 1001, 1003, 1004, 1005}, {0, 1, 3, 4, 5}, {2}},
        {{2000, 2001, 2003, 2004, 2005}, {0, 1, 3, 4, 5}, {2}},
        {{3000, 3001, 3003, 3004, 3005}, {0, 1, 3, 4, 5}, {2}}}},
      // Slower each round: the extra rounds stop at as many as asked, too
      // few steady rounds are left, and every round is kept.
      {"a machine slowing all through keeps every round", 3, {0, 3, 2},
       [](size_t t, int n) { return Outcome{Slowing(t, n)}; }, "012012012012012012", 6,
       {{Series(0, 6), {0, 1, 2, 3, 4, 5}}, {Series(1, 6), {0, 1, 2, 3, 4, 5}}, {Series(2, 6), {0, 1, 2, 3, 4, 5}}}},
  };
  return cases;
}

void PrintTo(const LoopCase& c, std::ostream* os) { *os << c.name; }

class RoundLoop : public testing::TestWithParam<LoopCase> {};

TEST_P(RoundLoop, RunsAndKeepsWhatTheWindowGave) {
  const LoopCase& c = GetParam();
  std::vector<TestResult> results(static_cast<size_t>(c.tests));
  for (size_t t = 0; t < results.size(); ++t) {
    results[t].test = t;
    results[t].cycles = static_cast<int32_t>(10 * (t + 1));
  }
  std::string clicks;
  std::map<size_t, int> nth;
  int readied = 0;
  Outcome last;
  RoundHooks hooks;
  hooks.ready = [&] { ++readied; };
  hooks.click = [&](size_t test, int32_t cycles) {
    EXPECT_EQ(cycles, results[test].cycles);
    EXPECT_EQ(readied, static_cast<int>(clicks.size()) + 1) << "not readied before the click";
    clicks += static_cast<char>('0' + test);
    last = c.script(test, nth[test]++);
    if (last.throws) throw std::runtime_error("boom");
    if (last.throws_other) throw 42;
    RunReading run;
    run.us = last.us;
    run.ms = static_cast<int64_t>(last.us / 1000);
    if (last.painted) {
      run.painted_method = last.method;
      run.painted_us = last.painted_us;
    }
    run.release_waits = last.waits;
    return run;
  };
  hooks.disturbance = [&] { return last.disturbance; };
  Progress progress(c.plan.warmup + c.plan.repeat);

  const RoundsDone done = RunRounds(results, c.plan, hooks, progress);

  EXPECT_EQ(clicks, c.clicks);
  EXPECT_EQ(done.rounds_run, c.rounds_run);
  ASSERT_EQ(results.size(), c.expected.size());
  for (size_t t = 0; t < results.size(); ++t) {
    SCOPED_TRACE("test " + std::to_string(t));
    const TestResult& r = results[t];
    const Expected& e = c.expected[t];
    ASSERT_EQ(r.us.size(), e.us.size());
    for (size_t i = 0; i < e.us.size(); ++i) {
      EXPECT_DOUBLE_EQ(r.us[i], e.us[i]);
      EXPECT_EQ(r.ms[i], std::floor(e.us[i] / 1000));
    }
    EXPECT_EQ(r.rounds, e.rounds);
    EXPECT_EQ(r.excluded.rounds, e.excluded_rounds);
    EXPECT_EQ(r.excluded.us.size(), e.excluded_rounds.size());
    EXPECT_EQ(r.repeated, e.repeated);
    EXPECT_EQ(r.invalid.value_or(""), e.invalid);
    EXPECT_EQ(r.error.value_or(""), e.error);
    EXPECT_EQ(r.painted, e.painted);
    EXPECT_EQ(r.painted_method, e.painted.empty() ? PaintMethod::NoCompositor : e.method);
    EXPECT_EQ(r.release_waits, e.release_waits);
    EXPECT_EQ(r.PaintedTimeouts(), std::count(e.painted.begin(), e.painted.end(), std::nullopt));
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, RoundLoop, testing::ValuesIn(Cases()), [](const auto& info) {
  std::string name;
  for (const char* p = info.param.name; *p; ++p) name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
  return name;
});

}  // namespace
}  // namespace batch
