// When a commit reached the screen, as the compositor says through
// wp_presentation feedback. Private to the Wayland backend.
#pragma once

#include <time.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "wl_connection.h"

namespace ui::wl {

// The compositor's answer for one commit.
struct TPresented {
  enum TOutcome {
    Pending,      // no answer yet
    Presented,    // shown: At holds when
    Discarded,    // never shown (a newer commit replaced it first)
    NoAnswer,     // no answer within the bound
    Unsupported,  // the compositor offers no wp_presentation
  };
  TOutcome Outcome = Pending;
  // When the picture turned into light, on TClockReading's clock (Ms as
  // ui::clock() counts, Ns monotonic); zero unless Presented: never a
  // reading made up in place of the compositor's.
  TClockReading At;
  // How it was shown: the wp_presentation_feedback kind bits (vsync,
  // hw-clock, hw-completion, zero-copy).
  uint32_t Flags = 0;
  uint32_t RefreshNs = 0;  // the output's refresh period; 0 when it has none
  uint64_t Sequence = 0;   // the output's refresh counter, where it has one

  bool HasTime() const { return Outcome == Presented; }
  // "vsync hw-clock hw-completion zero-copy", the set ones only; "none".
  std::string FlagNames() const;
};

// "pending", "presented", "discarded", "no answer", "unsupported".
const char* OutcomeName(TPresented::TOutcome outcome);

// A time on `clock` (the compositor's presentation clock) as the same
// instant on CLOCK_MONOTONIC, drawbench's clock; the offset between the two
// clocks is read now, so it suits times from the last seconds.
int64_t ToMonotonicNs(clockid_t clock, int64_t ns);

// A monotonic time as drawbench's clock reads it (ui::clock()'s Ms beside it).
TClockReading ClockReadingAt(int64_t monotonic_ns);

// The feedback for the surface's next commit: make it just before the
// commit it is about.
class TPresentationFeedback {
 public:
  TPresentationFeedback(TConnection& connection, wl_surface* surface);
  ~TPresentationFeedback();
  TPresentationFeedback(const TPresentationFeedback&) = delete;
  TPresentationFeedback& operator=(const TPresentationFeedback&) = delete;

  // Dispatches events until the compositor answers or `bound` passes; the
  // answer, or NoAnswer. A later call waits again if there was none.
  const TPresented& Wait(std::chrono::milliseconds bound);
  const TPresented& Answer() const { return answer_; }

 private:
  static void OnSyncOutput(void*, struct wp_presentation_feedback*, wl_output*);
  static void OnPresented(void* self, struct wp_presentation_feedback*, uint32_t tv_sec_hi, uint32_t tv_sec_lo,
                          uint32_t tv_nsec, uint32_t refresh, uint32_t seq_hi, uint32_t seq_lo, uint32_t flags);
  static void OnDiscarded(void* self, struct wp_presentation_feedback*);

  TConnection& connection_;
  Owned<struct wp_presentation_feedback> feedback_;
  TPresented answer_;
};

// The feedback of the last of a stretch of commits, made on any of the
// surfaces that share it (a form's surface and its controls' own): while
// armed, each commit asks for its feedback just before it and the one asked
// before is dropped. Dropping destroys the client's proxy only (the protocol
// has no destroy request); the compositor's late answer for it is read and
// ignored. Costs one request per commit and no allocation beyond the proxy.
class TLastCommitFeedback {
 public:
  // From now on each commit asks; what was asked before is dropped. Does
  // nothing where the compositor offers no wp_presentation.
  void Arm(TConnection& connection);
  // Asks for the feedback of `surface`'s next commit when armed: call it
  // just before the commit.
  void BeforeCommit(wl_surface* surface) {
    if (connection_) Ask(surface);
  }
  // Disarms and waits up to `bound` for the answer to the last commit that
  // asked (see TPresentationFeedback::Wait), then drops it. Pending when
  // none asked.
  TPresented Finish(std::chrono::milliseconds bound);
  // Disarms and drops what was asked, without waiting.
  void Drop();

 private:
  void Ask(wl_surface* surface);

  TConnection* connection_ = nullptr;  // while armed
  std::optional<TPresentationFeedback> last_;
};

}  // namespace ui::wl
