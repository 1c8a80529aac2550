// Rounds the machine slowed down as a whole, told from the samples.
//
// This host, like most shared or desktop machines, has spells of tens of
// seconds in which everything runs up to twice as slow (another process, a
// neighbour on the hypervisor, a clock change). A spell lasts several rounds,
// so its samples are not independent noise that a median can outvote: two
// runs with spells in different places then "differ" significantly though
// nothing changed. Because every round runs every test, a spell shows as a
// round in which nearly all tests are slower at once, which a change in one
// test cannot fake. Such rounds are left out and run again.
#pragma once

#include <cstddef>
#include <vector>

namespace batch {

// A round is disturbed when its tests ran, at the median, this much slower
// than their own usual (lower-quartile) time. Clean rounds sit within a few
// per cent of 1 here; spells measured 1.2 to 2.
inline constexpr double kDisturbedFactor = 1.10;
// Fewer tests than this in a round cannot tell a spell from one test's own
// wobble: such rounds are not judged.
inline constexpr size_t kMinTestsToJudge = 3;
// Fewer clean rounds than this after the extra ones: the machine's speed
// changed all through the run, and every round is kept (with a warning).
inline constexpr int kMinCleanRounds = 3;

struct RoundSample {
  int round = 0;  // 0-based among the counted rounds
  double value = 0;  // a time, positive
};

struct RoundScreen {
  // Per round: the median over the tests of sample / the test's lower
  // quartile; 0 when the round had too few tests to judge.
  std::vector<double> factors;
  std::vector<bool> disturbed;
  bool judged = false;  // at least one round had enough tests
  int Disturbed() const;
  int Clean() const { return static_cast<int>(disturbed.size()) - Disturbed(); }
};

// `tests` holds each test's samples with the round they came from; `rounds`
// is how many rounds ran. Tests with fewer than 3 samples have no usual time
// and take no part.
RoundScreen ScreenRounds(const std::vector<std::vector<RoundSample>>& tests, int rounds,
                         double limit = kDisturbedFactor);

}  // namespace batch
