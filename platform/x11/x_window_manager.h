// What an X client reads from the window manager, written once: properties
// of windows, whether a window manager runs, the frame it puts around a
// window, the compositing manager, client messages. Part of the X11
// backend: the form uses it to open at its outer size, the display facts to
// name the managers; the tests reach it through x11_access.h to wait for
// the frame and to speak as a window manager. Xlib types in the interface, so the
// program (src/) never includes it.
#pragma once

#include <X11/Xlib.h>

#include <initializer_list>
#include <optional>
#include <string>
#include <vector>

namespace ui::xwm {

// The 32-bit items of a property of `window` when it has type `type`, at
// most `max_items` of them; empty when the window lacks it or it has another
// type or format.
std::vector<long> Property32(Display* display, Window window, const char* name, Atom type, long max_items);

// The window a WINDOW property names, or 0.
Window WindowProperty(Display* display, Window window, const char* name);

// A window's name: _NET_WM_NAME (UTF-8), else WM_NAME.
std::optional<std::string> WindowName(Display* display, Window window);

// The running window manager's check window, or 0 when none runs: by the
// protocol of modern window managers, the root names a check window that
// names itself. A stale property names a window that is gone, or that no
// longer names itself; the X error a gone window raises is swallowed.
Window WindowManagerCheck(Display* display, int screen);

// Whether one X client made both windows: a client's resource ids share
// every bit outside the connection's resource mask.
bool SameClient(Display* display, Window a, Window b);

struct FrameExtents {
  long Left = 0, Right = 0, Top = 0, Bottom = 0;
};
// The frame the window manager has put (or will put) around `window`, from
// _NET_FRAME_EXTENTS; nothing while it has not said.
std::optional<FrameExtents> ReadFrameExtents(Display* display, Window window);

// The owner of the compositing manager's selection on `screen`, or None
// when no compositing manager runs: the one test of whether one does.
Window CompositingManager(Display* display, int screen);

// Where a client message goes: to the window manager (sent to the root
// window with the substructure masks, as its protocols ask) or to the
// window's own client (no mask).
enum class Recipient { WindowManager, Owner };
// Builds a 32-bit client message of type `type` about `window`, with up to
// five items, and sends it; nothing is flushed. The one place client
// messages are made.
void SendClientMessage(Display* display, Window window, Atom type, std::initializer_list<long> items,
                       Recipient to = Recipient::WindowManager);
void SendClientMessage(Display* display, Window window, const char* type, std::initializer_list<long> items,
                       Recipient to = Recipient::WindowManager);

}  // namespace ui::xwm
