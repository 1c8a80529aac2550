/*
 * Reads window manager state out of X properties and selections, and sends client messages. The
 * 32-bit reads go through Property32, which turns a missing or mistyped property into an empty
 * vector, so its callers only have to check the item count. Nothing is cached: each call asks the
 * server again on the connection given. The string form of SendClientMessage interns the type and
 * hands over to the Atom form.
 */
#include "x_window_manager.h"

#include <X11/Xatom.h>
#include <X11/Xlibint.h>  // the connection's resource mask

#include <cstdio>

namespace ui::xwm {

std::vector<long> Property32(Display* display, Window window, const char* name, Atom type, long max_items) {
  Atom actual;
  int format;
  unsigned long count, after;
  unsigned char* data = nullptr;
  std::vector<long> items;
  // The length is counted in 32-bit units, so max_items caps the items directly; a longer property
  // is cut there without notice.
  if (XGetWindowProperty(display, window, XInternAtom(display, name, False), 0, max_items, False, type, &actual,
                         &format, &count, &after, &data) == Success &&
      data && actual == type && format == 32) {
    const long* values = reinterpret_cast<const long*>(data);  // Xlib hands 32-bit items over as longs
    items.assign(values, values + count);
  }
  // Freed outside the check, because Xlib can return a buffer even when type or format does not
  // match.
  if (data) XFree(data);
  return items;
}

Window WindowProperty(Display* display, Window window, const char* name) {
  const std::vector<long> items = Property32(display, window, name, XA_WINDOW, 1);
  return items.size() == 1 ? static_cast<Window>(items[0]) : 0;
}

std::optional<std::string> WindowName(Display* display, Window window) {
  Atom type;
  int format;
  unsigned long count, after;
  unsigned char* data = nullptr;
  std::optional<std::string> name;
  // 256 units are 1024 bytes, so a longer name is cut. An empty _NET_WM_NAME fails count > 0 and
  // falls through to WM_NAME.
  if (XGetWindowProperty(display, window, XInternAtom(display, "_NET_WM_NAME", False), 0, 256, False,
                         XInternAtom(display, "UTF8_STRING", False), &type, &format, &count, &after,
                         &data) == Success &&
      data && format == 8 && count > 0)
    name = std::string(reinterpret_cast<char*>(data), count);
  if (data) XFree(data);
  if (!name) {
    char* old_style = nullptr;
    if (XFetchName(display, window, &old_style) && old_style) name = old_style;
    if (old_style) XFree(old_style);
  }
  return name;
}

namespace {
// Xlib ignores the return value; what matters is that its default handler, which exits the
// process, does not run.
int IgnoreXError(Display*, XErrorEvent*) { return 0; }
}  // namespace

Window WindowManagerCheck(Display* display, int screen) {
  const Window check = WindowProperty(display, RootWindow(display, screen), "_NET_SUPPORTING_WM_CHECK");
  if (!check) return 0;
  // A request with a reply reports its error in place of the reply: the
  // handler need only be in place for this one read.
  auto* previous = XSetErrorHandler(IgnoreXError);
  const Window named = WindowProperty(display, check, "_NET_SUPPORTING_WM_CHECK");
  XSetErrorHandler(previous);
  return named == check ? check : 0;
}

std::optional<FrameExtents> ReadFrameExtents(Display* display, Window window) {
  const std::vector<long> v = Property32(display, window, "_NET_FRAME_EXTENTS", XA_CARDINAL, 4);
  if (v.size() != 4) return std::nullopt;
  // The property's order is left, right, top, bottom, the same as the struct's fields.
  return FrameExtents{v[0], v[1], v[2], v[3]};
}

bool SameClient(Display* display, Window a, Window b) {
  // With a mask of 0x1fffff, 0x2400003 and 0x2400010 both reduce to 0x2400000: one client.
  const XID client_bits = ~display->resource_mask;
  return (a & client_bits) == (b & client_bits);
}

Window CompositingManager(Display* display, int screen) {
  char selection[32];
  std::snprintf(selection, sizeof selection, "_NET_WM_CM_S%d", screen);
  return XGetSelectionOwner(display, XInternAtom(display, selection, False));
}

void SendClientMessage(Display* display, Window window, Atom type, std::initializer_list<long> items, Recipient to) {
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = window;
  event.xclient.message_type = type;
  event.xclient.format = 32;
  int i = 0;
  // Items past the fifth are dropped; slots not filled stay 0 from event{}.
  for (long item : items)
    if (i < 5) event.xclient.data.l[i++] = item;
  if (to == Recipient::WindowManager)
    XSendEvent(display, RootWindow(display, DefaultScreen(display)), False,
               SubstructureRedirectMask | SubstructureNotifyMask, &event);
  else
    XSendEvent(display, window, False, NoEventMask, &event);
}

void SendClientMessage(Display* display, Window window, const char* type, std::initializer_list<long> items,
                       Recipient to) {
  SendClientMessage(display, window, XInternAtom(display, type, False), items, to);
}

}  // namespace ui::xwm
