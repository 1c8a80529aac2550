/*
 * Keeps the first thing that hid the window during a run, drawn from X events passed on by FLTK
 * and from a direct query of the window's state. Arm() clears the record, Handle() fills it as
 * events are dispatched, and Disturbance() falls back on the query. Covering is known from events
 * alone, so obscured_ survives Arm().
 */
#include "shown_watch.h"

#include <FL/Fl.H>
#include <X11/Xatom.h>

#include <algorithm>
#include <vector>

#include "window_runs.h"
#include "x_window_manager.h"

namespace batch {

ShownWatch::ShownWatch(Display* display, Window window) : display_(display), window_(window) {
  wm_state_ = XInternAtom(display, "_NET_WM_STATE", False);
  hidden_ = XInternAtom(display, "_NET_WM_STATE_HIDDEN", False);
  // Added to what FLTK selects, not instead of it.
  XWindowAttributes attributes;
  if (XGetWindowAttributes(display, window, &attributes))
    XSelectInput(display, window, attributes.your_event_mask | VisibilityChangeMask | PropertyChangeMask);
  Fl::add_system_handler(&ShownWatch::Handle, this);
}

ShownWatch::~ShownWatch() { Fl::remove_system_handler(&ShownWatch::Handle); }

std::string ShownWatch::Disturbance() {
  // Dispatches the run's queued events to Handle() before the record is read.
  Fl::check();
  // Catches what no event recorded, such as a window already covered at Arm() or moved partly off
  // the screen.
  if (disturbance_.empty()) disturbance_ = NotShownNow();
  return disturbance_;
}

std::string ShownWatch::NotShownNow() {
  XWindowAttributes attributes;
  // IsViewable also requires mapped ancestors, so an unmapped window manager frame fails here too.
  if (!XGetWindowAttributes(display_, window_, &attributes) || attributes.map_state != IsViewable)
    return "the window was not mapped";
  if (Hidden()) return "the window was minimised";
  if (obscured_) return "the window was covered by another window";
  if (OffScreen(attributes)) return "part of the window was off the screen";
  return {};
}

// Events handled here may themselves be noted, so Arm() belongs after this call, as in
// WindowHooks().
bool ShownWatch::Reshow(int ms) {
  XMapRaised(display_, window_);
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = window_;
  event.xclient.message_type = XInternAtom(display_, "_NET_ACTIVE_WINDOW", False);
  event.xclient.format = 32;
  event.xclient.data.l[0] = 2;  // as a pager would: window managers honour it without focus-stealing rules
  event.xclient.data.l[1] = CurrentTime;
  XSendEvent(display_, DefaultRootWindow(display_), False, SubstructureRedirectMask | SubstructureNotifyMask,
             &event);
  XFlush(display_);
  for (int waited = 0; waited < ms; waited += 20) {
    Pump(20);
    if (NotShownNow().empty()) {
      Pump(50);  // the repaint after being shown again
      return true;
    }
  }
  return false;
}

int ShownWatch::Handle(void* native, void* data) {
  auto* self = static_cast<ShownWatch*>(data);
  const XEvent& event = *static_cast<XEvent*>(native);
  // Only the server knows whether the window is shown; any client can send
  // an event that says otherwise (XSendEvent).
  if (event.xany.window != self->window_ || event.xany.send_event) return 0;
  switch (event.type) {
    case VisibilityNotify:
      // Partial covering counts as well as full.
      self->obscured_ = event.xvisibility.state != VisibilityUnobscured;
      if (self->obscured_) self->Note("the window was covered by another window");
      break;
    case UnmapNotify: self->Note("the window was unmapped (minimised or hidden)"); break;
    case PropertyNotify:
      // The event says only that the property changed, so its present value is read back.
      if (event.xproperty.atom == self->wm_state_ && self->Hidden()) self->Note("the window was minimised");
      break;
  }
  return 0;  // FLTK still handles it
}

void ShownWatch::Note(const char* what) {
  if (disturbance_.empty()) disturbance_ = what;
}

bool ShownWatch::Hidden() {
  const std::vector<long> atoms = ui::xwm::Property32(display_, window_, "_NET_WM_STATE", XA_ATOM, 64);
  return std::find(atoms.begin(), atoms.end(), static_cast<long>(hidden_)) != atoms.end();
}

bool ShownWatch::OffScreen(const XWindowAttributes& attributes) {
  Window child;
  int x = 0, y = 0;
  // The attributes' own x and y are relative to the parent, often a frame, hence the translation
  // to root coordinates.
  XTranslateCoordinates(display_, window_, attributes.root, 0, 0, &x, &y, &child);
  // On a 1920 pixel wide screen, a window 800 wide passes at x = 1120 and fails at 1121.
  return x < 0 || y < 0 || x + attributes.width > attributes.screen->width ||
         y + attributes.height > attributes.screen->height;
}

}  // namespace batch
