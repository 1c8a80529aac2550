// Whether the window was shown for the whole of a run.
#pragma once

#include <X11/Xlib.h>

#include <string>

namespace batch {

// A run's figure counts only if the window stayed mapped, unobscured and not
// hidden throughout: the X server skips drawing what cannot be seen, which
// would make a run look several times faster than it is. Events that arrive
// during a run wait in the queue until the run is over; this watch sees them
// before FLTK does.
class ShownWatch {
 public:
  ShownWatch(Display* display, Window window);
  ~ShownWatch();
  ShownWatch(const ShownWatch&) = delete;
  ShownWatch& operator=(const ShownWatch&) = delete;

  // Starts watching a run: what follows until Disturbance() counts.
  void Arm() { disturbance_.clear(); }

  // What went wrong since Arm(), after the events of the run are handled;
  // empty when the window was shown throughout.
  std::string Disturbance();

  // Why the window cannot be seen in full right now; empty when it can.
  std::string NotShownNow();

  // Asks the window manager to show and raise the window, and waits up to
  // `ms` for it to be shown in full.
  bool Reshow(int ms);

 private:
  static int Handle(void* native, void* data);
  void Note(const char* what);
  bool Hidden();
  bool OffScreen(const XWindowAttributes& attributes);

  Display* display_;
  Window window_;
  Atom wm_state_, hidden_;
  bool obscured_ = false;  // as the last visibility event said
  std::string disturbance_;
};

}  // namespace batch
