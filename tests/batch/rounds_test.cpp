// Rounds the machine slowed as a whole are told from one test's own wobble
// and from a real change, and leaving them out keeps two runs of the same
// build comparable.
#include "rounds.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <set>
#include <vector>

#include "results.h"
#include "stats.h"

namespace batch {
namespace {

// A run of `tests` x `rounds` samples around `base` with +-3% noise, the way
// quiet rounds look on this machine; `slow` maps rounds to a factor applied to
// every test of that round.
struct Grid {
  std::vector<std::vector<double>> values;  // [test][round]
};

Grid MakeRun(int tests, int rounds, uint32_t seed, const std::set<int>& slow_rounds = {}, double slow = 1.8) {
  Grid run;
  uint32_t state = seed;
  for (int t = 0; t < tests; ++t) {
    auto& row = run.values.emplace_back();
    for (int r = 0; r < rounds; ++r) {
      state = state * 1664525u + 1013904223u;
      const double noise = 0.97 + 0.06 * static_cast<double>(state >> 8) / static_cast<double>(1u << 24);
      row.push_back((100.0 + 10.0 * t) * noise * (slow_rounds.count(r) ? slow : 1.0));
    }
  }
  return run;
}

std::vector<std::vector<RoundSample>> Samples(const Grid& run) {
  std::vector<std::vector<RoundSample>> tests;
  for (const auto& row : run.values) {
    auto& test = tests.emplace_back();
    for (size_t r = 0; r < row.size(); ++r) test.push_back({static_cast<int>(r), row[r]});
  }
  return tests;
}

std::set<int> Flagged(const RoundScreen& screen) {
  std::set<int> flagged;
  for (size_t r = 0; r < screen.disturbed.size(); ++r)
    if (screen.disturbed[r]) flagged.insert(static_cast<int>(r));
  return flagged;
}

TEST(ScreenRounds, TellsAWholeMachineSlowdownFromOneTestsWobbleAndFromARealChange) {
  struct Case {
    const char* what;
    Grid run;
    std::set<int> expected;
  };
  std::vector<Case> cases;
  cases.push_back({"quiet run", MakeRun(15, 15, 1), {}});
  cases.push_back({"a spell at the end", MakeRun(15, 15, 2, {12, 13, 14}), {12, 13, 14}});
  cases.push_back({"a mild spell", MakeRun(15, 15, 3, {4}, 1.25), {4}});
  // Over half the rounds slow: the median would be the slow speed.
  cases.push_back({"a spell over most of the run", MakeRun(15, 15, 4, {0, 1, 2, 3, 4, 5, 6, 7, 8}), {0, 1, 2, 3, 4, 5, 6, 7, 8}});
  {
    Grid one_test = MakeRun(15, 15, 5);
    one_test.values[3][7] *= 3;  // one test's own outlier
    one_test.values[9][7] *= 3;
    cases.push_back({"two tests slow in one round", one_test, {}});
  }
  {
    Grid changed = MakeRun(15, 15, 6);
    for (double& v : changed.values[0]) v *= 2;  // a real change in one test: every round alike
    cases.push_back({"one test changed in every round", changed, {}});
  }
  for (const Case& c : cases) {
    const RoundScreen screen = ScreenRounds(Samples(c.run), 15);
    EXPECT_TRUE(screen.judged) << c.what;
    EXPECT_EQ(Flagged(screen), c.expected) << c.what;
    EXPECT_EQ(screen.Clean(), 15 - static_cast<int>(c.expected.size())) << c.what;
  }
}

TEST(ScreenRounds, TooFewTestsInARoundAreNotJudged) {
  const RoundScreen screen = ScreenRounds(Samples(MakeRun(2, 15, 7, {3, 4, 5})), 15);
  EXPECT_FALSE(screen.judged);
  EXPECT_EQ(screen.Disturbed(), 0);
}

TEST(ScreenRounds, LeavingSlowRoundsOutKeepsTwoRunsOfTheSameBuildAlike) {
  // Same build; a spell over the second run's first 9 rounds, which the
  // runner follows with 9 extra rounds.
  const Grid first = MakeRun(15, 15, 8);
  const Grid second = MakeRun(15, 24, 9, {0, 1, 2, 3, 4, 5, 6, 7, 8});
  const RoundScreen screen = ScreenRounds(Samples(second), 24);
  ASSERT_GE(screen.Clean(), kMinCleanRounds);
  for (size_t t = 0; t < first.values.size(); ++t) {
    TestResult result;
    result.us = second.values[t];
    result.ms = second.values[t];
    for (int r = 0; r < 24; ++r) result.rounds.push_back(r);
    for (double v : second.values[t]) result.painted.push_back(v + 1000);  // painted follows drawn
    result.painted[9] = std::nullopt;  // a late run keeps its place
    // Without the screen: the 15 rounds asked for, 9 of them slow.
    const std::vector<double> asked(second.values[t].begin(), second.values[t].begin() + 15);
    EXPECT_GT(Compare(first.values[t], asked).ratio, 1.5) << "test " << t << ", unscreened";
    result.Exclude(screen.disturbed);
    EXPECT_EQ(result.us.size(), 15u);
    EXPECT_EQ(result.excluded.us.size(), 9u);
    EXPECT_EQ(result.excluded.rounds.front(), 0);
    EXPECT_EQ(result.rounds.front(), 9);  // the kept samples keep their rounds
    EXPECT_DOUBLE_EQ(result.us.front(), second.values[t][9]);
    ASSERT_EQ(result.painted.size(), result.us.size());
    EXPECT_FALSE(result.painted.front().has_value());
    EXPECT_DOUBLE_EQ(*result.painted.back(), result.us.back() + 1000);
    ASSERT_EQ(result.excluded.painted.size(), 9u);
    EXPECT_DOUBLE_EQ(*result.excluded.painted.front(), result.excluded.us.front() + 1000);
    const Comparison screened = Compare(first.values[t], result.us);
    EXPECT_NEAR(screened.ratio, 1.0, 0.03) << "test " << t << ", slow rounds out";
    EXPECT_EQ(screened.verdict, Verdict::NoChange) << "test " << t << ", slow rounds out";
  }
}

}  // namespace
}  // namespace batch
