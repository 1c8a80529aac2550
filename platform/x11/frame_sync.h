// The X11 side of the painted figure (see compositor.h): a shown window's
// frame sync, which its form owns, and the wait itself. Private to the
// backend; below the form: it knows windows, not forms.
#pragma once

#include <X11/Xlib.h>
#include <X11/extensions/sync.h>

#include <cstdint>
#include <memory>

#include "compositor.h"

namespace ui {

// A window's frame sync with a compositing manager that speaks the
// frame-drawn protocol: two counters on the window (the basic one answers
// the window manager's sync requests of old; the frame counter is odd while
// a frame is being drawn and even between frames), answered from the event
// loop between runs.
class TFrameSync {
 public:
  // Gives the window its counters; nullptr where no compositing manager
  // runs or it does not offer frame sync.
  static std::unique_ptr<TFrameSync> Attach(Window window);
  ~TFrameSync();  // frees the counters; the window may be going
  TFrameSync(const TFrameSync&) = delete;
  TFrameSync& operator=(const TFrameSync&) = delete;

  // Commits the window's whole picture (width x height) in one frame and
  // waits, within PaintedBoundMs, until the compositor says it painted it.
  TPaintedReading AwaitFrameDrawn(int width, int height);

 private:
  TFrameSync(Window window, XSyncCounter basic, XSyncCounter frame, GC commit);
  static int FromEventLoop(void* event, void* self);
  bool AnswerSyncRequest(const XEvent& event);

  const Window xid_;
  const XSyncCounter basic_, frame_;
  int64_t value_ = 0;  // the frame counter, even between frames
  const GC commit_;    // copies the window onto itself, child windows included
};

namespace x11 {
// WaitForPainted for a shown window of width x height and its frame sync
// (nullptr: none, the observer then watches the screen).
TPaintedReading WaitForPainted(Window window, TFrameSync* sync, int width, int height);
}  // namespace x11

}  // namespace ui
