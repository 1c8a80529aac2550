// The progress line on stderr: stage, round, test and the time left.
#pragma once

#include <chrono>
#include <optional>
#include <string>

#include "options.h"

namespace batch {

// Whether a progress line is wanted: only on a terminal that can take a
// carriage return and an erase ("dumb" cannot, and without TERM nothing
// says it can).
bool ProgressWanted(bool stderr_is_terminal, const char* term);

// The seconds left after `done` of `total` rounds took `elapsed` seconds,
// `into_current` of them in the round now running; none before a round is done.
std::optional<double> SecondsLeft(double elapsed, int done, int total, double into_current);

// How many extra rounds the run will have in all, `done` of them run: as
// many as still lack for `asked` steady rounds when `steady` are in, and
// never more than `asked` extra rounds.
int PlannedExtraRounds(int done, int asked, int steady);

// "0:42", "12:05", "1:02:03": a duration as a clock shows it, rounded up.
std::string ClockText(double seconds);

class Progress {
 public:
  // `rounds` counts the warm-up rounds too: they take as long.
  explicit Progress(int rounds);
  ~Progress();
  Progress(const Progress&) = delete;
  Progress& operator=(const Progress&) = delete;

  // A line for one run: `round` is 1-based within its stage; `index` is the
  // round's place among all rounds (0-based), for the estimate.
  void Show(const char* stage, int round, int of, const TestInfo& info, std::optional<int> index = std::nullopt);
  // The rounds in all changed, as when extra ones are planned: the time
  // left counts them from now on.
  void Plan(int rounds) { rounds_ = rounds; }

 private:
  using Clock = std::chrono::steady_clock;
  bool on_;
  int rounds_;
  std::optional<Clock::time_point> start_;  // of the first round
  int current_ = -1;                        // the round last shown
  Clock::time_point current_start_{};
};

}  // namespace batch
