// The window manager's side of _NET_WM_PING, for the tests that check a
// window answers it: the ping sent as a window manager sends it, and the
// answer recognised on the root window, where a client sends it back.
#pragma once

#include "x11/x11_access.h"

namespace support {

// Asks `window`'s client for the answer; `timestamp` comes back in it. The
// caller listens on the root (SubstructureNotifyMask) before it pings.
inline void SendPing(Display* display, Window window, long timestamp) {
  ui::xwm::SendClientMessage(display, window, "WM_PROTOCOLS",
                             {static_cast<long>(XInternAtom(display, "_NET_WM_PING", False)), timestamp,
                              static_cast<long>(window)},
                             ui::xwm::Recipient::Owner);
  XSync(display, False);
}

// Whether `event` is the answer to SendPing(display, window, timestamp).
inline bool IsPingAnswer(Display* display, const XEvent& event, Window window, long timestamp) {
  return event.type == ClientMessage && event.xclient.window == DefaultRootWindow(display) &&
         event.xclient.message_type == XInternAtom(display, "WM_PROTOCOLS", False) &&
         static_cast<Atom>(event.xclient.data.l[0]) == XInternAtom(display, "_NET_WM_PING", False) &&
         event.xclient.data.l[1] == timestamp && static_cast<Window>(event.xclient.data.l[2]) == window;
}

}  // namespace support
