// Private to the platform: the watcher behind TStoppableRun.
#pragma once

#include <X11/Xlib.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

namespace ui {

// Watches for Escape pressed in one top-level window, on a display
// connection and a thread of its own. The running test then never looks at
// the window's own connection: its event queue stays untouched until the
// run is over, and a cycle pays one load of a flag instead of a system call.
class TEscapeWatch {
 public:
  // Opens the second connection and starts the thread; nullptr when the
  // connection cannot be opened (the runs then cannot be stopped).
  static std::unique_ptr<TEscapeWatch> Start(Display* display, Window window);
  ~TEscapeWatch();  // wakes and joins the thread, then closes its connection
  TEscapeWatch(const TEscapeWatch&) = delete;
  TEscapeWatch& operator=(const TEscapeWatch&) = delete;

  Window Watched() const { return window_; }
  // From Arm to Disarm, Escape sets stop_requested; before and after, it
  // does nothing, and each of them clears the flag.
  void Arm();
  void Disarm();

 private:
  TEscapeWatch(Display* display, Window window, std::vector<KeyCode> escape, int wake_read, int wake_write);
  void Watch();

  Display* const display_;
  const Window window_;
  const std::vector<KeyCode> escape_;  // every key the keyboard map gives Escape
  const int wake_read_, wake_write_;
  std::atomic<bool> armed_{false};
  std::thread thread_;
};

}  // namespace ui
