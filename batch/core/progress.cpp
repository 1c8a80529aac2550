/*
 * Draws one status line on stderr, overwritten in place, with a time left extrapolated from the
 * rounds finished so far. Progress::Show feeds clock differences to SecondsLeft and prints the
 * result through ClockText. Between calls Progress keeps the start of the first round and of the
 * current one; the free functions hold no state. Whether anything is drawn is settled once, in the
 * constructor.
 */
#include "progress.h"

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace batch {

bool ProgressWanted(bool stderr_is_terminal, const char* term) {
  return stderr_is_terminal && term && *term && std::strcmp(term, "dumb") != 0;
}

std::optional<double> SecondsLeft(double elapsed, int done, int total, double into_current) {
  if (done <= 0 || done >= total) return std::nullopt;
  // With 60 s elapsed, 10 of them in the current round, and 5 of 10 rounds done: (60 - 10) / 5 =
  // 10 s a round, so 10 * 5 - 10 = 40 s left.
  const double per_round = (elapsed - into_current) / done;
  return std::max(0.0, per_round * (total - done) - into_current);
}

int PlannedExtraRounds(int done, int asked, int steady) {
  // With 2 done, 5 asked and 4 steady, 2 + 5 - 4 = 3. The max keeps the upper bound from falling
  // below `done`, which std::clamp does not allow.
  return std::clamp(done + asked - steady, done, std::max(asked, done));
}

std::string ClockText(double seconds) {
  const long total = static_cast<long>(std::ceil(std::max(0.0, seconds)));
  char text[32];
  if (total >= 3600)
    std::snprintf(text, sizeof text, "%ld:%02ld:%02ld", total / 3600, total / 60 % 60, total % 60);
  else
    std::snprintf(text, sizeof text, "%ld:%02ld", total / 60, total % 60);
  return text;
}

Progress::Progress(int rounds) : on_(ProgressWanted(isatty(STDERR_FILENO), std::getenv("TERM"))), rounds_(rounds) {}

Progress::~Progress() {
  if (on_) std::fputs("\r\033[K", stderr);
}

void Progress::Show(const char* stage, int round, int of, const TestInfo& info, std::optional<int> index) {
  if (!on_) return;
  const Clock::time_point now = Clock::now();
  std::string left;
  if (index) {
    if (!start_) start_ = now;
    if (*index != current_) {
      current_ = *index;
      current_start_ = now;
    }
    const auto seconds = [](Clock::duration d) { return std::chrono::duration<double>(d).count(); };
    if (const auto eta = SecondsLeft(seconds(now - *start_), *index, rounds_, seconds(now - current_start_)))
      left = ", " + ClockText(*eta) + " left";
  }
  std::fprintf(stderr, "\r\033[K%s %d of %d: %.*s (%.*s)%s", stage, round, of, static_cast<int>(info.name.size()),
               info.name.data(), static_cast<int>(info.kind.size()), info.kind.data(), left.c_str());
  std::fflush(stderr);
}

}  // namespace batch
