// The progress line: when it is shown, and the time left it gives.
#include <gtest/gtest.h>

#include "progress.h"

namespace batch {
namespace {

TEST(Progress, OnlyOnATerminalThatSaysItCanEraseALine) {
  struct Case {
    bool terminal;
    const char* term;
    bool wanted;
  } cases[] = {
      {true, "xterm-256color", true}, {true, "linux", true}, {true, "dumb", false}, {true, nullptr, false},
      {true, "", false},              {false, "xterm", false}, {false, "dumb", false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(ProgressWanted(c.terminal, c.term), c.wanted) << c.terminal << " " << (c.term ? c.term : "(unset)");
}

TEST(Progress, TimeLeftComesFromTheRoundsDoneSoFar) {
  struct Case {
    double elapsed;
    int done, total;
    double into_current;
    std::optional<double> left;
  } cases[] = {
      {5, 0, 10, 5, std::nullopt},  // no round done: nothing to go by
      {10, 1, 10, 0, 90},           // 10 s a round, 9 to go
      {13, 1, 10, 3, 87},           // 3 s into the second of them
      {20, 4, 5, 0, 5},
      {30, 2, 5, 25, 0},            // the current round runs long: never below zero
      {50, 5, 5, 0, std::nullopt},  // all done
  };
  for (const Case& c : cases) {
    const std::optional<double> left = SecondsLeft(c.elapsed, c.done, c.total, c.into_current);
    ASSERT_EQ(left.has_value(), c.left.has_value()) << c.elapsed << " " << c.done;
    if (left) {
      EXPECT_DOUBLE_EQ(*left, *c.left) << c.elapsed << " " << c.done;
    }
  }
}

TEST(Progress, TimeLeftReadsLikeAClockRoundedUp) {
  const std::pair<double, const char*> cases[] = {
      {0, "0:00"}, {0.2, "0:01"}, {59, "0:59"}, {60, "1:00"}, {725, "12:05"}, {3599.5, "1:00:00"}, {3723, "1:02:03"},
      {-4, "0:00"},
  };
  for (const auto& [seconds, text] : cases) EXPECT_EQ(ClockText(seconds), text) << seconds;
}

TEST(Progress, ExtraRoundsPlannedAreThoseStillLackingAndNoMoreThanAsked) {
  struct Case {
    int done, asked, steady, planned;
  } cases[] = {
      {0, 10, 2, 8},    // 8 of 10 slowed: 8 extra planned, whatever the count of slowed ones later
      {3, 10, 5, 8},    // 3 run, all steady: still 8
      {4, 10, 5, 9},    // one of them slowed too: one more
      {9, 10, 0, 10},   // never more extra rounds than asked for
      {10, 10, 3, 10},
      {0, 15, 14, 1},
  };
  for (const Case& c : cases)
    EXPECT_EQ(PlannedExtraRounds(c.done, c.asked, c.steady), c.planned) << c.done << " " << c.asked << " " << c.steady;
}

}  // namespace
}  // namespace batch
