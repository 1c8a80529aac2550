// When the picture reaches the screen under a compositing manager.
//
// A compositing manager draws every window again into its own buffer, so a
// picture the X server has carried out is on the screen only once the
// compositor has painted it. A timed run reads its drawn figure after its
// end-of-run round trip; WaitForPainted then waits, once per run and never
// per cycle, until the compositor has painted what the form shows, and says
// when that was:
// - frame sync, where the window manager speaks the frame-drawn protocol
//   (_NET_WM_FRAME_DRAWN in _NET_SUPPORTED): after the run's last request
//   the window opens one frame, commits its whole picture into it (a copy
//   onto itself, no pixel changed) and closes it, and the compositor says
//   when it painted that frame. The frame counter is odd for that copy only:
//   the compositor never holds back the run's own updates;
// - an observer otherwise: a second connection watches the compositor's
//   output (damage on the root window) and reads the window's area back from
//   the screen until it matches what the window holds.
// Without a compositing manager there is nothing to wait for and no figure;
// nor under XWayland without frame sync, where the root window is not the
// compositor's output and no observer can see it paint.
#pragma once

#include <cstdint>

namespace ui {

class TForm;

// pmPresentation: a Wayland compositor's wp_presentation feedback for the
// run's last commit of any of the form's surfaces.
enum TPaintMethod { pmNone, pmFrameSync, pmObserver, pmPresentation };

// How a presented picture was shown (pmPresentation), by the values of
// wp_presentation's feedback kinds: synchronised to the display's refresh,
// timed by its hardware clock, completion told by the hardware, shown from
// the client's buffer without a copy.
enum TPresentFlag : uint32_t { pfVsync = 1, pfHwClock = 2, pfHwCompletion = 4, pfZeroCopy = 8 };

// "none", "frame-sync", "observer" or "presentation-time": the names reports use.
const char* PaintMethodName(TPaintMethod method);

struct TPaintedReading {
  TPaintMethod Method = pmNone;  // pmNone: no compositing manager runs, or none whose paint can be seen
  // No figure, never a time: not painted within PaintedBoundMs (on Wayland
  // also discarded, or a run that committed nothing and so showed nothing).
  bool TimedOut = false;
  int64_t Ns = 0;         // when it was painted, on TClockReading::Ns's clock; 0 without a figure
  uint32_t Flags = 0;     // pmPresentation with a figure: TPresentFlag bits; 0 otherwise
  bool HasFigure() const { return Method != pmNone && !TimedOut; }
};

// How long WaitForPainted waits at most.
constexpr int PaintedBoundMs = 1000;

// Waits until the compositing manager has painted everything `form` has had
// carried out (call it after WaitForDisplay) and reads the clock then.
// Takes no event of the form's other than the frame-sync messages: nothing
// is dispatched.
TPaintedReading WaitForPainted(const TForm& form);

}  // namespace ui
