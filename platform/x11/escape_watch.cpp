#include "escape_watch.h"

#include <X11/keysym.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "rtl.h"

namespace ui {

std::unique_ptr<TEscapeWatch> TEscapeWatch::Start(Display* display, Window window) {
  Display* own = XOpenDisplay(DisplayString(display));
  if (!own) return nullptr;
  int wake[2];
  if (pipe2(wake, O_CLOEXEC) != 0) {
    XCloseDisplay(own);
    return nullptr;
  }
  // A key press goes to every client that selected key presses on the
  // window: this connection gets its own copy beside the toolkit's. The
  // toolkit's child windows select no key events, so presses over them
  // reach the top-level window too.
  XSelectInput(own, window, KeyPressMask);
  std::vector<KeyCode> escape;
  int first = 0, last = 0, per_code = 0;
  XDisplayKeycodes(own, &first, &last);
  if (KeySym* map = XGetKeyboardMapping(own, static_cast<KeyCode>(first), last - first + 1, &per_code)) {
    for (int code = first; code <= last; ++code)
      for (int k = 0; k < per_code; ++k)
        if (map[(code - first) * per_code + k] == XK_Escape) escape.push_back(static_cast<KeyCode>(code));
    XFree(map);
  }
  // The selection holds before any run starts.
  XSync(own, False);
  return std::unique_ptr<TEscapeWatch>(new TEscapeWatch(own, window, std::move(escape), wake[0], wake[1]));
}

TEscapeWatch::TEscapeWatch(Display* display, Window window, std::vector<KeyCode> escape, int wake_read,
                         int wake_write)
    : display_(display), window_(window), escape_(std::move(escape)), wake_read_(wake_read),
      wake_write_(wake_write), thread_([this] { Watch(); }) {}

TEscapeWatch::~TEscapeWatch() {
  Disarm();
  const char bye = 0;
  while (write(wake_write_, &bye, 1) < 0 && errno == EINTR) {
  }
  thread_.join();
  XCloseDisplay(display_);
  close(wake_read_);
  close(wake_write_);
}

void TEscapeWatch::Arm() {
  detail::stop_requested.store(false, std::memory_order_relaxed);
  armed_.store(true);
}

void TEscapeWatch::Disarm() {
  armed_.store(false);
  detail::stop_requested.store(false, std::memory_order_relaxed);
}

void TEscapeWatch::Watch() {
  // Only this thread uses the connection from here on.
  const int fd = ConnectionNumber(display_);
  for (;;) {
    while (XPending(display_) > 0) {
      XEvent event;
      XNextEvent(display_, &event);
      if (event.type == KeyPress && armed_.load() &&
          std::find(escape_.begin(), escape_.end(), event.xkey.keycode) != escape_.end())
        detail::stop_requested.store(true, std::memory_order_relaxed);
    }
    pollfd ready[2] = {{fd, POLLIN, 0}, {wake_read_, POLLIN, 0}};
    if (poll(ready, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (ready[1].revents) return;
    // A connection that is readable with nothing to read has been closed
    // (the server went away). The program's own connection reports that;
    // reading here would only bring Xlib's fatal-error path into this thread.
    int waiting = 0;
    if ((ready[0].revents & (POLLERR | POLLHUP | POLLNVAL)) || ioctl(fd, FIONREAD, &waiting) < 0 || waiting == 0)
      return;
  }
}

}  // namespace ui
