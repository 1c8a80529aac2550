#include "forms.h"

#include <FL/Fl.H>
#include <FL/Fl_Box.H>
#include <FL/Fl_Pixmap.H>
#include <FL/Fl_RGB_Image.H>
#include <FL/Fl_Return_Button.H>
#include <FL/Fl_Scroll.H>
#include <FL/Fl_Window.H>
#include <FL/fl_draw.H>
#include <FL/x.H>
#include <X11/Xatom.h>
#include <X11/extensions/shape.h>
#include <X11/Xlibint.h>  // XESetWireToEvent: a look at each event as Xlib reads it
#undef min                // Xlibint.h defines both as macros
#undef max
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <map>
#include <optional>
#include <string>

#include "display.h"
#include "escape_watch.h"
#include "fltk_color.h"
#include "frame_sync.h"
#include "x11_private.h"
#include "x_window_manager.h"

namespace ui {

using detail::FlColor;

namespace {

// Every atom the start asks for: FLTK's own while it opens the display and
// shows a window, then ours. One InternAtoms request fills Xlib's atom
// cache, so the XInternAtom calls that follow are answered from it instead
// of costing a round trip each (about forty of them).
constexpr const char* kStartAtoms[] = {
    "WM_DELETE_WINDOW", "WM_PROTOCOLS", "_MOTIF_WM_HINTS", "TARGETS", "CLIPBOARD", "TIMESTAMP",
    "PRIMARY_TIMESTAMP", "CLIPBOARD_TIMESTAMP", "XdndAware", "XdndSelection", "XdndEnter", "XdndTypeList",
    "XdndPosition", "XdndLeave", "XdndDrop", "XdndStatus", "XdndActionCopy", "XdndFinished", "text/uri-list",
    "text/plain;charset=UTF-8", "text/plain;charset=utf-8", "text/plain", "TEXT", "COMPOUND_TEXT", "UTF8_STRING",
    "image/bmp", "image/png", "INCR", "_NET_WM_PID", "_NET_WM_NAME", "_NET_WM_ICON_NAME",
    "_NET_SUPPORTING_WM_CHECK", "_NET_WM_STATE", "_NET_WM_STATE_FULLSCREEN", "_NET_WM_FULLSCREEN_MONITORS",
    "_NET_WORKAREA", "_NET_WM_ICON", "_NET_ACTIVE_WINDOW", "WM_LOCALE_NAME",
    "_NET_REQUEST_FRAME_EXTENTS", "_NET_FRAME_EXTENTS", "_NET_WM_PING",
};

// A window manager pings a window to learn whether its program still
// answers, and offers to end one that does not. The answer goes back to the
// root window unchanged. It comes from the event loop, so a window busy in
// a test stays silent, as it should.
int AnswerPing(void* native, void*) {
  auto* event = static_cast<XEvent*>(native);
  if (event->type != ClientMessage || event->xclient.format != 32) return 0;
  static const Atom protocols = XInternAtom(fl_display, "WM_PROTOCOLS", False);
  static const Atom ping = XInternAtom(fl_display, "_NET_WM_PING", False);
  if (event->xclient.message_type != protocols || static_cast<Atom>(event->xclient.data.l[0]) != ping) return 0;
  const Window root = RootWindow(fl_display, fl_screen);
  if (event->xclient.window == root) return 1;  // our own answer, seen again
  XEvent answer = *event;
  answer.xclient.window = root;
  XSendEvent(fl_display, root, False, SubstructureNotifyMask | SubstructureRedirectMask, &answer);
  return 1;
}

void AskFrameExtents();

// ---- when the display fails us
//
// Xlib's own handlers end the program at the first protocol error of any
// kind, with a dump of it. We open the display ourselves (to ask for the
// start's atoms first), so FLTK's handlers and its locale set-up, which come
// only with its own open, are not there either: both are done here.

// The main form's window while it is shown: its destruction by another
// client ends the program.
Window watched_window = 0;

[[noreturn]] void EndProgram(int status, const char* why, const char* detail = "") {
  std::fprintf(stderr, "%s: %s%s\n", Application->Title.c_str(), why, detail);
  std::fflush(stderr);
  // From inside Xlib: no destructor may make another X call.
  std::quick_exit(status);
}

Bool (*convert_destroy_notify)(Display*, XEvent*, xEvent*) = nullptr;

// Sees DestroyNotify as it is read, before the errors that drawing into the
// gone window then causes (they follow it on the connection), and before
// FLTK would answer it by making a new window.
Bool OnDestroyNotifyRead(Display* display, XEvent* event, xEvent* wire) {
  const Bool keep = convert_destroy_notify(display, event, wire);
  if (!keep) return keep;
  // Only the server can say that a window is gone. One sent by a client
  // (XSendEvent) says nothing, yet FLTK would close the form on it: it is
  // dropped before it reaches the queue.
  if (event->xany.send_event) return False;
  if (watched_window && event->xdestroywindow.window == watched_window)
    EndProgram(ExitWindowDestroyed, "the window was destroyed by another X client");
  return keep;
}

// A protocol error that leaves the connection usable: one line on stderr
// per kind (a drawing call that fails fails again every cycle), and on.
int OnXError(Display* display, XErrorEvent* error) {
  struct Kind {
    unsigned char Code, Major, Minor;
  };
  static Kind seen[64];
  static int seen_count = 0;
  for (int i = 0; i < seen_count; ++i)
    if (seen[i].Code == error->error_code && seen[i].Major == error->request_code &&
        seen[i].Minor == error->minor_code)
      return 0;
  if (seen_count == static_cast<int>(std::size(seen))) return 0;
  seen[seen_count++] = Kind{error->error_code, error->request_code, error->minor_code};

  char what[160], request[80];
  XGetErrorText(display, error->error_code, what, sizeof what);
  // Named as Xlib's own report names it: core requests by number, those of
  // an extension by its name and the minor code.
  char key[64];
  std::snprintf(key, sizeof key, "%u", error->request_code);
  if (error->request_code >= 128)
    for (const _XExtension* e = display->ext_procs; e; e = e->next)
      if (e->codes.major_opcode == error->request_code && e->name) {
        std::snprintf(key, sizeof key, "%s.%u", e->name, error->minor_code);
        break;
      }
  XGetErrorDatabaseText(display, "XRequest", key, key, request, sizeof request);
  std::fprintf(stderr, "%s: X error %s in %s (resource 0x%lx); going on\n", Application->Title.c_str(), what, request,
               error->resourceid);
  return 0;
}

int OnDisplayLost(Display* display) {
  EndProgram(ExitDisplayLost, "lost the connection to the X display ", DisplayString(display));
}

// The C character set for keyboard input and input methods, not the
// user's: the edits take only numbers, so a UTF-8 input method buys nothing,
// and its start reads the UTF-8 compose table (thousands of lines, about
// 30 ms at every start). The window's texts are drawn from UTF-8 by Xft
// whatever the locale. Done before any thread starts, since setlocale is not
// safe beside one.
void UseInputLocale() {
  static bool done = false;
  if (done) return;
  done = true;
  std::setlocale(LC_CTYPE, "C");
}

// Xlib's own locale set-up, as FLTK's open would do it. It reads Xlib's
// locale tables, so it comes after the font thread has started, not before.
void UseXLocale() {
  static bool done = false;
  if (done) return;
  done = true;
  if (XSupportsLocale()) XSetLocaleModifiers("");
}

void WatchDisplay() {
  static Display* watched = nullptr;
  if (watched == fl_display) return;
  watched = fl_display;
  XSetErrorHandler(OnXError);
  XSetIOErrorHandler(OnDisplayLost);
  convert_destroy_notify = XESetWireToEvent(fl_display, DestroyNotify, OnDestroyNotifyRead);
  // Here, not where we open the display: a program that opened it itself
  // (the batch runner) offers the ping in WM_PROTOCOLS all the same.
  static bool answering = false;
  if (!answering) Fl::add_system_handler(AnswerPing, nullptr);
  answering = true;
}

void OpenAndWatchDisplay() {
  if (!fl_display) {
    UseInputLocale();
    // The connection first: while this thread waits for the server's
    // answer, the font thread, just started on this processor, has it to
    // itself, and this thread wakes on the other one.
    Display* display = XOpenDisplay(nullptr);
    if (!display) {
      const char* name = std::getenv("DISPLAY");
      throw ENoDisplay(AnsiString("cannot open the X display ") + (name && *name ? name : "(DISPLAY is not set)"));
    }
    constexpr int count = static_cast<int>(std::size(kStartAtoms));
    Atom atoms[count];
    XInternAtoms(display, const_cast<char**>(kStartAtoms), count, False, atoms);
    UseXLocale();
    fl_open_display(display);
    AskFrameExtents();
  }
  WatchDisplay();
}

// The frame the window manager will put around a normal window, asked for
// before our window is mapped so that it opens at its final size. The
// question goes out as soon as the display is open and the answer is
// collected when the window is shown: the window manager answers while the
// form is built, instead of while we wait.
struct FrameQuestion {
  Window Probe = 0;
  Atom Property = 0;
};
FrameQuestion frame_question;

void AskFrameExtents() {
  if (frame_question.Probe || !xwm::WindowManagerCheck(fl_display, fl_screen)) return;
  const Window root = RootWindow(fl_display, fl_screen);
  const Window probe = XCreateSimpleWindow(fl_display, root, 0, 0, 1, 1, 0, 0, 0);
  // The answer is a property on the probe: wait for its PropertyNotify, not
  // in sleeps, which cost a whole sleep whenever the window manager needs a
  // moment.
  XSelectInput(fl_display, probe, PropertyChangeMask);
  xwm::SendClientMessage(fl_display, probe, "_NET_REQUEST_FRAME_EXTENTS", {});
  XFlush(fl_display);
  frame_question = FrameQuestion{probe, XInternAtom(fl_display, "_NET_FRAME_EXTENTS", False)};
}

xwm::FrameExtents AwaitFrameExtents() {
  xwm::FrameExtents extents;
  AskFrameExtents();
  const FrameQuestion asked = frame_question;
  frame_question = FrameQuestion{};  // the next form asks afresh
  if (!asked.Probe) return extents;
  // Only the probe's own events are taken from the queue; the rest stay for
  // the event loop.
  const auto is_answer = [](Display*, XEvent* event, XPointer arg) -> Bool {
    const auto* q = reinterpret_cast<const FrameQuestion*>(arg);
    return event->type == PropertyNotify && event->xproperty.window == q->Probe && event->xproperty.atom == q->Property;
  };
  XPointer arg = reinterpret_cast<XPointer>(const_cast<FrameQuestion*>(&asked));
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(500);
  // The answer may be in already (its event then perhaps taken by the event
  // loop); if not, its PropertyNotify is still to come.
  const auto read = [&] {
    const auto said = xwm::ReadFrameExtents(fl_display, asked.Probe);
    if (said) extents = *said;
    return said.has_value();
  };
  bool found = read();
  while (!found) {
    XEvent event;
    if (XCheckIfEvent(fl_display, &event, is_answer, arg)) {
      found = read();
      continue;
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    pollfd readable{ConnectionNumber(fl_display), POLLIN, 0};
    poll(&readable, 1, static_cast<int>(left.count()));
  }
  // Later property changes on the probe are of no interest; drop them with it.
  XSelectInput(fl_display, asked.Probe, NoEventMask);
  XDestroyWindow(fl_display, asked.Probe);
  XEvent stale;
  while (XCheckIfEvent(fl_display, &stale, is_answer, arg)) {
  }
  return extents;
}

// The answer taken while the fonts load, for the next window shown.
std::optional<xwm::FrameExtents> early_extents;

void CollectFrameExtents() {
  if (!early_extents && frame_question.Probe) early_extents = AwaitFrameExtents();
}

xwm::FrameExtents ExpectedFrameExtents() {
  if (!early_extents) return AwaitFrameExtents();
  const xwm::FrameExtents extents = *early_extents;
  early_extents.reset();
  return extents;
}

std::string ProgramName() {
  char path[4096];
  const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
  if (n <= 0) return "drawbench";
  const std::string full(path, static_cast<size_t>(n));
  return full.substr(full.find_last_of('/') + 1);
}

}  // namespace

void detail::OpenDisplay() { OpenAndWatchDisplay(); }

// ---- TForm

// The scrolled client area. Controls with a window of their own lie above
// everything their parent draws, the scroll bars included; where the view
// is smaller than the layout, each is cut to the part inside the scroll
// bars (an X shape), so the bars stay visible and can be clicked.
class TForm::ClientArea : public Fl_Scroll {
 public:
  using Fl_Scroll::Fl_Scroll;
  // FLTK keeps the scroll position through a resize, so a view made larger
  // again would still show the layout shifted, with bars to scroll back and
  // the far side cut off. The position is kept only as far as the layout
  // still reaches past the new view: a view that holds the whole layout
  // shows it from its origin.
  void resize(int x, int y, int w, int h) override {
    Fl_Scroll::resize(x, y, w, h);
    int right = 0, bottom = 0;  // the layout's extent, unscrolled
    for (int i = 0; i < children(); ++i) {
      const Fl_Widget* c = child(i);
      if (c == &scrollbar || c == &hscrollbar) continue;
      right = std::max(right, c->x() + c->w() - this->x() + xposition());
      bottom = std::max(bottom, c->y() + c->h() - this->y() + yposition());
    }
    // Which bars the new size needs, each taking room from the other side.
    const int bar = scrollbar_size() ? scrollbar_size() : Fl::scrollbar_size();
    bool across = right > w, down = bottom > h;
    if (down && !across) across = right > w - bar;
    if (across && !down) down = bottom > h - bar;
    const int most_x = std::max(0, right - (w - (down ? bar : 0)));
    const int most_y = std::max(0, bottom - (h - (across ? bar : 0)));
    if (xposition() > most_x || yposition() > most_y)
      scroll_to(std::min(xposition(), most_x), std::min(yposition(), most_y));
  }
  void draw() override {
    Fl_Scroll::draw();
    // A caption change damages children only; scrolling, resizing and
    // exposure are what move the bars or the windows.
    if (damage() & ~FL_DAMAGE_CHILD) CutOwnWindows();
  }

 private:
  void CutOwnWindows() {
    int vx, vy, vw, vh;
    bbox(vx, vy, vw, vh);  // the area inside the scroll bars
    for (int i = 0; i < children(); ++i) {
      Fl_Window* child = child_window(i);
      if (!child) continue;
      const int left = std::max(vx, child->x()) - child->x();
      const int top = std::max(vy, child->y()) - child->y();
      const int right = std::min(vx + vw, child->x() + child->w()) - child->x();
      const int bottom = std::min(vy + vh, child->y() + child->h()) - child->y();
      const bool whole = left == 0 && top == 0 && right == child->w() && bottom == child->h();
      XRectangle part{static_cast<short>(left), static_cast<short>(top),
                      static_cast<unsigned short>(std::max(0, right - left)),
                      static_cast<unsigned short>(std::max(0, bottom - top))};
      bool& cut = cut_[child];
      if (whole) {
        // An uncut window carries no shape at all, so the usual case costs
        // the server nothing.
        if (cut) XShapeCombineMask(fl_display, fl_xid(child), ShapeBounding, 0, 0, 0, ShapeSet);
        cut = false;
      } else {
        XShapeCombineRectangles(fl_display, fl_xid(child), ShapeBounding, 0, 0, &part, part.width && part.height ? 1 : 0,
                                ShapeSet, Unsorted);
        cut = true;
      }
    }
  }
  Fl_Window* child_window(int i) const {
    Fl_Window* w = child(i)->as_window();
    return w && w->shown() ? w : nullptr;
  }
  std::map<const Fl_Window*, bool> cut_;
};

class TForm::FormWindow : public Fl_Window {
 public:
  int handle(int event) override {
    if (Fl_Window::handle(event)) return 1;
    // Tab past the last control goes round to the first, and back.
    if (event == FL_KEYBOARD && Fl::event_key() == FL_Tab && !(Fl::event_state() & (FL_CTRL | FL_ALT))) {
      Fl_Group* client = static_cast<Fl_Group*>(child(0));
      const bool back = Fl::event_state() & FL_SHIFT;
      const int n = client->children();
      for (int k = 0; k < n; ++k) {
        Fl_Widget* w = client->child(back ? n - 1 - k : k);
        if (w->visible() && w->visible_focus() && w->take_focus()) return 1;
      }
    }
    return 0;
  }

  FormWindow(TForm* owner, int w, int h) : Fl_Window(w, h), owner_(owner) {
    callback([](Fl_Widget*, void* form) {
      // Escape does not close a form; the frame's close button and the
      // window manager's close keystroke do.
      if (Fl::event() == FL_SHORTCUT && Fl::event_key() == FL_Escape) return;
      static_cast<TForm*>(form)->Close();
    }, owner_);
  }
  void Update() {
    if (!shown() || !damage()) return;
    Fl_Window::flush();
    clear_damage();
  }

 private:
  TForm* owner_;
};

TForm::TForm(TComponent* owner) { (void)owner; }

TForm::~TForm() {
  escape_watch_.reset();
  Hide();
  delete window_;  // deletes every peer with it
  controls_.clear();
}

void TForm::BeginLoad(const char* caption, int width, int height, TColor color, int font_height,
                      const char* const* icon) {
  OpenAndWatchDisplay();
  loading_ = true;
  Fl::background(0xD4, 0xD0, 0xC8);  // the classic face grey for frames, buttons and scroll bars
  Fl::background2(0xFF, 0xFF, 0xFF);
  Fl::foreground(0, 0, 0);
  Color = color;
  font_.Height = font_height;
  outer_width_ = detail::ScaleLayout(width);
  outer_height_ = detail::ScaleLayout(height);

  Fl_Group::current(nullptr);
  window_ = new FormWindow(this, outer_width_, outer_height_);
  // Taskbars and desktop entries find the program by its class.
  window_->xclass("drawbench");
  client_ = new ClientArea(0, 0, outer_width_, outer_height_);
  client_->box(FL_FLAT_BOX);
  client_->color(FlColor(Color));
  client_->type(Fl_Scroll::BOTH);
  client_->scrollbar.clear_visible_focus();
  client_->hscrollbar.clear_visible_focus();
  client_->end();
  window_->end();
  window_->box(FL_NO_BOX);  // the client area paints the background
  window_->resizable(client_);
  if (icon) {
    const Fl_Pixmap picture(icon);
    const Fl_RGB_Image rgb(&picture, FlColor(Color));
    window_->icon(&rgb);  // the window keeps its own copy
  }
  SetCaption(caption);
}

void TForm::SetCaption(const AnsiString& caption) {
  caption_ = caption;
  if (window_) window_->copy_label(caption_.c_str());
}

void TForm::AdoptPeer(TControl* control) { client_->add(x11::Widget(control->Peer())); }

void TForm::EndLoad() {
  // Tab follows the order of the client area's children.
  const std::vector<TControl*> order = TabOrdered();
  for (TControl* c : order) client_->remove(x11::Widget(c->Peer()));
  for (TControl* c : order) client_->insert(*x11::Widget(c->Peer()), client_->children() - 2);  // scroll bars stay last
  // Everything above ran while the font thread may still be reading
  // fontconfig's configuration, and so do the X server's answers that
  // showing the window needs: the window manager's frame and the screens.
  if (fl_display) {
    CollectFrameExtents();
    Fl::screen_count();
  }
  // What needs the fonts comes now, in one pass.
  detail::RegisterFltkFonts();
  loading_ = false;
  for (auto& c : controls_) c->FitToText();
}


void TForm::Show() {
  if (window_->shown()) {
    window_->show();
    return;
  }
  OpenAndWatchDisplay();
  const xwm::FrameExtents frame = ExpectedFrameExtents();
  const int screen_w = DisplayWidth(fl_display, fl_screen);
  const int screen_h = DisplayHeight(fl_display, fl_screen);
  const int left = std::max(0, (screen_w - outer_width_) / 2);
  const int top = std::max(0, (screen_h - outer_height_) / 2);
  const int client_w = std::max(1, outer_width_ - static_cast<int>(frame.Left + frame.Right));
  const int client_h = std::max(1, outer_height_ - static_cast<int>(frame.Top + frame.Bottom));
  // FLTK places the client area itself at the position given (the frame
  // goes around it), so step inside the frame.
  const int client_x = left + static_cast<int>(frame.Left), client_y = top + static_cast<int>(frame.Top);
  window_->resize(client_x, client_y, client_w, client_h);
  window_->show();
  Atom protocols[] = {XInternAtom(fl_display, "WM_DELETE_WINDOW", False),
                      XInternAtom(fl_display, "_NET_WM_PING", False)};
  XSetWMProtocols(fl_display, fl_xid(window_), protocols, 2);
  frame_sync_ = TFrameSync::Attach(fl_xid(window_));
  if (Application->MainForm() == this) watched_window = fl_xid(window_);
  // FLTK creates a window larger than the screen with its client area in
  // the corner, which puts the title bar above the screen: ask again.
  if (outer_width_ > screen_w || outer_height_ > screen_h) XMoveWindow(fl_display, fl_xid(window_), client_x, client_y);
}

void TForm::Hide() {
  if (!window_ || !window_->shown()) return;
  // Canvas resources bound to the window go before the window does.
  for (auto& c : controls_) c->ReleaseWindow();
  frame_sync_.reset();
  if (watched_window == fl_xid(window_)) watched_window = 0;  // its DestroyNotify is ours
  window_->hide();
}

bool TForm::Visible() const { return window_ && window_->shown() && window_->visible(); }


void TForm::Update() {
  if (!window_->shown() || !window_->damage()) return;
  // Mostly some of our own windowless controls wait (a caption changed):
  // they paint themselves straight away, at a fraction of the cost of the
  // toolkit's pass over the whole client area. Anything else, an expose
  // region above all, takes that pass.
  if (window_->damage() == FL_DAMAGE_CHILD && client_->damage() == FL_DAMAGE_CHILD) {
    bool rest = false;
    for (int i = 0; i < client_->children(); ++i) {
      Fl_Widget* child = client_->child(i);
      // Hidden children (the scroll bars while not needed) are not painted
      // at all, and child windows paint themselves.
      if (!child->damage() || !child->visible() || child->as_window()) continue;
      auto* control = static_cast<TControl*>(child->user_data());
      if (control && x11::Widget(control->Peer()) == child && control->paints_alone_) {
        control->Paint();
        child->clear_damage();
      } else {
        rest = true;
      }
    }
    if (!rest) {
      client_->clear_damage();
      window_->clear_damage();
      return;
    }
  }
  window_->Update();
}

TNativeHandle TForm::WindowHandle() const { return window_ && window_->shown() ? fl_xid(window_) : 0; }

int TForm::ClientWidth() const { return window_->w(); }
int TForm::ClientHeight() const { return window_->h(); }
void TForm::SetClientSize(int width, int height) { window_->size(width, height); }
void TForm::ScrollTo(int x, int y) { client_->scroll_to(x, y); }

TControl* TForm::ActiveControl() const {
  const Fl_Widget* focus = Fl::focus();
  for (auto& c : controls_)
    if (x11::Widget(c->Peer()) == focus) return c.get();
  return nullptr;
}

TPaintedReading WaitForPainted(const TForm& form) {
  const Window window = form.WindowHandle();
  return x11::WaitForPainted(window, form.frame_sync_.get(), window ? form.window_->w() : 0,
                             window ? form.window_->h() : 0);
}

TRect TForm::Viewport() const {
  // The scroll bars sit at the right and bottom edges and cover the controls.
  int w = client_->w(), h = client_->h();
  if (client_->scrollbar.visible()) w -= client_->scrollbar.w();
  if (client_->hscrollbar.visible()) h -= client_->hscrollbar.h();
  return Rect(client_->x(), client_->y(), client_->x() + w, client_->y() + h);
}

// ---- TStoppableRun

TStoppableRun::TStoppableRun(TForm& form) : form_(form) {
  if (form_.stoppable_runs_++ > 0) return;
  const Window window = form_.WindowHandle();
  if (!window) return;
  auto& watch = form_.escape_watch_;
  // A form shown again has a new X window: watch that one.
  if (watch && watch->Watched() != window) watch.reset();
  if (!watch) watch = TEscapeWatch::Start(fl_display, window);
  if (watch) watch->Arm();
  form_.window_->cursor(FL_CURSOR_WAIT);
  WaitForDisplay();
}

TStoppableRun::~TStoppableRun() {
  if (--form_.stoppable_runs_ > 0) return;
  if (form_.escape_watch_) form_.escape_watch_->Disarm();
  if (form_.window_ && form_.window_->shown()) form_.window_->cursor(FL_CURSOR_DEFAULT);
}

// ---- TApplication

namespace {
TApplication application_object;
}
TApplication* Application = &application_object;

TApplication::TApplication() {
  detail::StartTick();  // every clock reading counts from before this object
  Title = ProgramName();
}

TApplication::~TApplication() {
  DestroyForms();
  detail::ReleaseFonts();
}

void TApplication::Initialize() {
  // A program that opened the display itself has chosen its locale too.
  if (!fl_display) UseInputLocale();
  detail::StartFonts();
  OpenAndWatchDisplay();
  detail::PrepareFontDisplay();
}


void TApplication::Run() {
  if (!main_form_) return;
  main_form_->Show();
  // A bounded wait: under some X servers the first expose can sit unhandled
  // until another event arrives.
  while (!terminated_) Fl::wait(0.02);
}



namespace {

// The classic error sign: a red disc with a white cross.
class ErrorIcon : public Fl_Box {
 public:
  ErrorIcon(int x, int y) : Fl_Box(x, y, 32, 32) {}
  void draw() override {
    fl_color(fl_rgb_color(0xCC, 0x00, 0x00));
    fl_pie(x(), y(), 32, 32, 0, 360);
    fl_color(FL_WHITE);
    fl_line_style(FL_SOLID, 4);
    fl_line(x() + 10, y() + 10, x() + 21, y() + 21);
    fl_line(x() + 21, y() + 10, x() + 10, y() + 21);
    fl_line_style(0);
  }
};

}  // namespace

void TApplication::ShowException(const std::exception& error) {
  OpenAndWatchDisplay();
  const char* message = error.what();
  TFont font;
  detail::RegisterFltkFonts();
  const int face = detail::FltkFont(font);
  fl_font(face, font.PixelSize());
  int text_w = 360, text_h = 0;
  fl_measure(message, text_w, text_h, 0);
  text_w = std::max(text_w, 120);
  const int w = text_w + 80;
  const int h = std::max(text_h, 32) + 70;

  Fl_Group::current(nullptr);
  Fl_Window box(w, h);
  box.copy_label(Title.c_str());
  new ErrorIcon(16, 16);
  // FLTK insets a left-aligned label by 3 pixels on each side.
  auto* text = new Fl_Box(57, 16, text_w + 6, std::max(text_h, 32));
  text->copy_label(message);
  text->labelfont(face);
  text->labelsize(font.PixelSize());
  text->align(FL_ALIGN_LEFT | FL_ALIGN_INSIDE | FL_ALIGN_WRAP);
  auto* ok = new Fl_Return_Button((w - 75) / 2, h - 37, 75, 25, "OK");
  ok->labelfont(face);
  ok->labelsize(font.PixelSize());
  ok->callback([](Fl_Widget* b, void*) { b->window()->hide(); });
  box.end();
  box.size_range(w, h, w, h);  // a message box is not resized
  box.set_modal();
  box.position(std::max(0, (DisplayWidth(fl_display, fl_screen) - w) / 2),
               std::max(0, (DisplayHeight(fl_display, fl_screen) - h) / 2));
  box.show();
  while (box.shown()) Fl::wait();
}

std::optional<TApplication::TModalBox> TApplication::ModalBox() const {
  const Fl_Window* box = Fl::modal();
  if (!box) return std::nullopt;
  TModalBox shown;
  shown.Title = box->label() ? box->label() : "";
  for (int i = 0; i < box->children(); ++i) {
    const char* text = box->child(i)->label();
    if (text && std::strcmp(text, "OK") != 0) shown.Message = text;
  }
  return shown;
}

void TApplication::CloseModalBox() {
  if (Fl_Window* box = Fl::modal()) box->hide();
}

}  // namespace ui
