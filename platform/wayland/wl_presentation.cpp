/*
 * Turns the compositor's presentation feedback into a TPresented. Feedback is requested before a
 * commit; the listener callbacks fill in the answer while events are dispatched, and Wait drives
 * that dispatch until an answer or a deadline. Times arrive on the compositor's clock and are
 * moved to CLOCK_MONOTONIC before they are stored. TLastCommitFeedback holds one such request at a
 * time, in the order Arm, BeforeCommit ahead of each commit, then Finish or Drop.
 */
#include "wl_presentation.h"

#include <wayland-client.h>

#include "compositor.h"
#include "presentation-time-client-protocol.h"

namespace ui::wl {

// The neutral flags are the protocol's bits, passed on as they come.
static_assert(uint32_t{pfVsync} == WP_PRESENTATION_FEEDBACK_KIND_VSYNC &&
              uint32_t{pfHwClock} == WP_PRESENTATION_FEEDBACK_KIND_HW_CLOCK &&
              uint32_t{pfHwCompletion} == WP_PRESENTATION_FEEDBACK_KIND_HW_COMPLETION &&
              uint32_t{pfZeroCopy} == WP_PRESENTATION_FEEDBACK_KIND_ZERO_COPY);

// Names are joined in table order: the vsync and zero-copy bits give "vsync zero-copy". Bits
// outside the table are skipped, so a value with only such bits also reads "none".
std::string TPresented::FlagNames() const {
  static constexpr struct {
    uint32_t bit;
    const char* name;
  } names[] = {{WP_PRESENTATION_FEEDBACK_KIND_VSYNC, "vsync"},
               {WP_PRESENTATION_FEEDBACK_KIND_HW_CLOCK, "hw-clock"},
               {WP_PRESENTATION_FEEDBACK_KIND_HW_COMPLETION, "hw-completion"},
               {WP_PRESENTATION_FEEDBACK_KIND_ZERO_COPY, "zero-copy"}};
  std::string text;
  for (const auto& flag : names)
    if (Flags & flag.bit) text += (text.empty() ? "" : " ") + std::string(flag.name);
  return text.empty() ? "none" : text;
}

const char* OutcomeName(TPresented::TOutcome outcome) {
  switch (outcome) {
    case TPresented::Pending: return "pending";
    case TPresented::Presented: return "presented";
    case TPresented::Discarded: return "discarded";
    case TPresented::NoAnswer: return "no answer";
    case TPresented::Unsupported: return "unsupported";
  }
  return "?";
}

namespace {

int64_t Now(clockid_t clock) {
  timespec ts{};
  clock_gettime(clock, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

}  // namespace

int64_t ToMonotonicNs(clockid_t clock, int64_t ns) {
  if (clock == CLOCK_MONOTONIC) return ns;
  // The other clock read between two monotonic readings; of a few tries,
  // the narrowest pair places it best.
  int64_t best_width = INT64_MAX, offset = 0;
  for (int i = 0; i < 3; ++i) {
    const int64_t before = Now(CLOCK_MONOTONIC);
    const int64_t other = Now(clock);
    const int64_t after = Now(CLOCK_MONOTONIC);
    if (after - before < best_width) {
      best_width = after - before;
      // Readings of 1000 and 1040 around an other reading of 5000 give 1000 + 20 - 5000 = -3980,
      // so a time of 4900 becomes 920.
      offset = before + (after - before) / 2 - other;
    }
  }
  return ns + offset;
}

TClockReading ClockReadingAt(int64_t monotonic_ns) {
  // The same millisecond tick ui::clock() counts, from the same start.
  const auto tick = static_cast<uint32_t>(static_cast<uint64_t>(monotonic_ns / 1000000));
  // The tick is cut to 32 bits and wraps about every 49.7 days; the nanoseconds keep their full
  // value.
  return {detail::TicksSince(detail::StartTick(), tick), monotonic_ns};
}

TPresentationFeedback::TPresentationFeedback(TConnection& connection, wl_surface* surface)
    : connection_(connection) {
  // Without wp_presentation the outcome is final from the start: feedback_ stays null and Wait
  // returns at once.
  if (!connection.Presentation()) {
    answer_.Outcome = TPresented::Unsupported;
    return;
  }
  feedback_.reset(wp_presentation_feedback(connection.Presentation(), surface));
  // libwayland keeps the pointer to the listener, not a copy, hence static; it keeps `this` too,
  // so the object must stay at its address.
  static const wp_presentation_feedback_listener listener = {OnSyncOutput, OnPresented, OnDiscarded};
  wp_presentation_feedback_add_listener(feedback_.get(), &listener, this);
}

TPresentationFeedback::~TPresentationFeedback() = default;

const TPresented& TPresentationFeedback::Wait(std::chrono::milliseconds bound) {
  if (answer_.Outcome == TPresented::Pending || answer_.Outcome == TPresented::NoAnswer) {
    const auto deadline = std::chrono::steady_clock::now() + bound;
    auto answered = [this] {
      return answer_.Outcome != TPresented::Pending && answer_.Outcome != TPresented::NoAnswer;
    };
    if (!connection_.DispatchUntil(answered, deadline)) {
      // Checked first, so that a failed connection surfaces as an error and is not recorded as
      // NoAnswer.
      connection_.ThrowIfFailed();
      // The listener stays attached, so an answer dispatched later still replaces this.
      answer_.Outcome = TPresented::NoAnswer;
    }
  }
  return answer_;
}

void TPresentationFeedback::OnSyncOutput(void*, struct wp_presentation_feedback*, wl_output*) {}

void TPresentationFeedback::OnPresented(void* self, struct wp_presentation_feedback*, uint32_t tv_sec_hi,
                                        uint32_t tv_sec_lo, uint32_t tv_nsec, uint32_t refresh, uint32_t seq_hi,
                                        uint32_t seq_lo, uint32_t flags) {
  auto* feedback = static_cast<TPresentationFeedback*>(self);
  // The seconds come as two 32-bit halves: high 1 and low 5 make 4294967301.
  const auto seconds = static_cast<int64_t>((static_cast<uint64_t>(tv_sec_hi) << 32) | tv_sec_lo);
  const int64_t ns = seconds * 1000000000 + tv_nsec;
  TPresented& answer = feedback->answer_;
  answer.At = ClockReadingAt(ToMonotonicNs(feedback->connection_.PresentationClock(), ns));
  answer.Flags = flags;
  answer.RefreshNs = refresh;
  answer.Sequence = (static_cast<uint64_t>(seq_hi) << 32) | seq_lo;
  answer.Outcome = TPresented::Presented;
}

void TPresentationFeedback::OnDiscarded(void* self, struct wp_presentation_feedback*) {
  static_cast<TPresentationFeedback*>(self)->answer_.Outcome = TPresented::Discarded;
}

void TLastCommitFeedback::Arm(TConnection& connection) {
  last_.reset();
  connection_ = connection.Presentation() ? &connection : nullptr;
}

void TLastCommitFeedback::Ask(wl_surface* surface) {
  // In place: the listener's data is the object itself, and a commit makes
  // no allocation of ours.
  last_.reset();
  last_.emplace(*connection_, surface);
}

TPresented TLastCommitFeedback::Finish(std::chrono::milliseconds bound) {
  // Disarmed before the wait: a commit made while Wait dispatches events would otherwise reach
  // Ask, which destroys the very object that is waiting.
  connection_ = nullptr;
  if (!last_) return {};
  // Copied, because Wait returns a reference into last_, which the reset ends.
  const TPresented answer = last_->Wait(bound);
  last_.reset();
  return answer;
}

void TLastCommitFeedback::Drop() {
  connection_ = nullptr;
  last_.reset();
}

}  // namespace ui::wl
