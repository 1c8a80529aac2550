// How the window introduces itself to the desktop: its class, for taskbars
// and the desktop entry, and its answer to the window manager's ping.
#include "window_support.h"  // first: it brings GoogleTest in before Xlib

#include <X11/Xatom.h>
#include <X11/Xutil.h>

#include <memory>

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

  const Atom protocols = XInternAtom(other.get(), "WM_PROTOCOLS", False);
  const Atom ping = XInternAtom(other.get(), "_NET_WM_PING", False);
  Atom* listed = nullptr;
  int count = 0;
  ASSERT_TRUE(XGetWMProtocols(other.get(), window, &listed, &count));
  bool offers_ping = false;
  for (int i = 0; i < count; ++i) offers_ping |= listed[i] == ping;
  XFree(listed);
  EXPECT_TRUE(offers_ping) << "WM_PROTOCOLS lacks _NET_WM_PING";

  // The answer goes to the root window: listen there, then ping.
  const Window root = DefaultRootWindow(other.get());
  XSelectInput(other.get(), root, SubstructureNotifyMask);
  // 4242: the "timestamp" the answer must carry back.
  ui::xwm::SendClientMessage(other.get(), window, protocols, {static_cast<long>(ping), 4242, static_cast<long>(window)},
                             ui::xwm::Recipient::Owner);
  XSync(other.get(), False);

  bool answered = false;
  PumpUntil([&] {
    while (XPending(other.get())) {
      XEvent event;
      XNextEvent(other.get(), &event);
      answered |= event.type == ClientMessage && event.xclient.window == root &&
                  event.xclient.message_type == protocols && static_cast<Atom>(event.xclient.data.l[0]) == ping &&
                  event.xclient.data.l[1] == 4242 && static_cast<Window>(event.xclient.data.l[2]) == window;
    }
    return answered;
  });
  EXPECT_TRUE(answered) << "no answer to _NET_WM_PING";
}
