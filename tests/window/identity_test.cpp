// How the window introduces itself to the desktop: its class, for taskbars
// and the desktop entry, and its answer to the window manager's ping.
#include "window_support.h"  // first: it brings GoogleTest in before Xlib

#include <X11/Xatom.h>
#include <X11/Xutil.h>

#include <memory>

#include "ping.h"

using namespace support;

namespace {

struct DisplayCloser {
  void operator()(Display* d) const { XCloseDisplay(d); }
};
using Connection = std::unique_ptr<Display, DisplayCloser>;

}  // namespace

using Identity = FormTest;

TEST_F(Identity, TheWindowNamesItsClassAndAnswersPings) {
  // Everything is read and sent from a second connection, as another
  // client (the window manager, a taskbar) would.
  Connection other(XOpenDisplay(nullptr));
  ASSERT_TRUE(other);
  const Window window = ui::x11::WindowOf(*form);

  XClassHint hint{};
  ASSERT_TRUE(XGetClassHint(other.get(), window, &hint));
  EXPECT_STREQ(hint.res_name, "drawbench");
  EXPECT_STREQ(hint.res_class, "Drawbench");
  XFree(hint.res_name);
  XFree(hint.res_class);

  const Atom ping = XInternAtom(other.get(), "_NET_WM_PING", False);
  Atom* listed = nullptr;
  int count = 0;
  ASSERT_TRUE(XGetWMProtocols(other.get(), window, &listed, &count));
  bool offers_ping = false;
  for (int i = 0; i < count; ++i) offers_ping |= listed[i] == ping;
  XFree(listed);
  EXPECT_TRUE(offers_ping) << "WM_PROTOCOLS lacks _NET_WM_PING";

  // The answer goes to the root window: listen there, then ping.
  XSelectInput(other.get(), DefaultRootWindow(other.get()), SubstructureNotifyMask);
  SendPing(other.get(), window, 4242);
  bool answered = false;
  PumpUntil([&] {
    while (XPending(other.get())) {
      XEvent event;
      XNextEvent(other.get(), &event);
      answered |= IsPingAnswer(other.get(), event, window, 4242);
    }
    return answered;
  });
  EXPECT_TRUE(answered) << "no answer to _NET_WM_PING";
}
