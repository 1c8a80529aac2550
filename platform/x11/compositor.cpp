#include "compositor.h"

#include <FL/Fl.H>
#include <FL/Fl_Window.H>
#include <FL/x.H>
#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <X11/extensions/Xdamage.h>
#include <X11/extensions/sync.h>
#include <poll.h>
#include <sys/ipc.h>
#include <sys/shm.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <memory>
#include <vector>

#include "frame_sync.h"
#include "rtl.h"
#include "x11_access.h"
#include "x_window_manager.h"

namespace ui {


namespace {

using Deadline = std::chrono::steady_clock::time_point;

Deadline BoundFromNow() { return std::chrono::steady_clock::now() + std::chrono::milliseconds(PaintedBoundMs); }

// Waits until `display`'s connection has something to read; false once the
// deadline has passed.
bool WaitReadable(Display* display, Deadline deadline) {
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
  if (left.count() <= 0) return false;
  pollfd readable{ConnectionNumber(display), POLLIN, 0};
  poll(&readable, 1, static_cast<int>(left.count()));
  return true;
}

int64_t Join(long low, long high) {
  return static_cast<int64_t>(static_cast<uint64_t>(static_cast<uint32_t>(low)) |
                              static_cast<uint64_t>(static_cast<uint32_t>(high)) << 32);
}

struct Atoms {
  Atom Supported = 0, FrameDrawn = 0, Protocols = 0, SyncRequest = 0, SyncRequestCounter = 0;
};

// Interned once, in one request.
const Atoms& Names() {
  static const Atoms atoms = [] {
    const char* names[] = {"_NET_SUPPORTED", "_NET_WM_FRAME_DRAWN", "WM_PROTOCOLS", "_NET_WM_SYNC_REQUEST",
                           "_NET_WM_SYNC_REQUEST_COUNTER"};
    Atom got[std::size(names)];
    XInternAtoms(fl_display, const_cast<char**>(names), static_cast<int>(std::size(names)), False, got);
    return Atoms{got[0], got[1], got[2], got[3], got[4]};
  }();
  return atoms;
}

bool CompositorRuns() { return xwm::CompositingManager(fl_display, fl_screen) != None; }

bool OffersFrameSync() {
  const Window root = RootWindow(fl_display, fl_screen);
  const std::vector<long> supported = xwm::Property32(fl_display, root, "_NET_SUPPORTED", XA_ATOM, 4096);
  return std::find(supported.begin(), supported.end(), static_cast<long>(Names().FrameDrawn)) != supported.end();
}

// Under XWayland the Wayland compositor puts the windows on the screen
// itself, out of the X server's sight: the root window is not its output,
// and no damage on it ever says a picture was painted. There only frame sync
// can tell; without it there is no painted figure, known at once instead of
// after a bound's wait in every run.
bool ObserverSeesOutput() {
  static const bool sees = !x11::IsXwayland(fl_display);
  return sees;
}

// ---- frame sync

void SetCounter(XSyncCounter counter, int64_t value) {
  XSyncValue v;
  XSyncIntsToValue(&v, static_cast<unsigned>(value & 0xFFFFFFFF), static_cast<int>(value >> 32));
  XSyncSetCounter(fl_display, counter, v);
}

bool IsSyncRequest(const XEvent& event) {
  return event.type == ClientMessage && event.xclient.message_type == Names().Protocols &&
         static_cast<Atom>(event.xclient.data.l[0]) == Names().SyncRequest;
}

struct FrameMessages {
  Window Xid;
  Atom FrameDrawn, Protocols, SyncRequest;
};

// ---- observer

struct ImageFree {
  void operator()(XImage* image) const { XDestroyImage(image); }
};
using Image = std::unique_ptr<XImage, ImageFree>;

// An image the server fills through shared memory. A read-back through the
// connection holds a single-threaded server for a millisecond or two per
// window-sized picture, and a compositor's paint waits behind it: the
// observer would lengthen what it measures. Through shared memory the
// server only copies the pixels.
class SharedImage {
 public:
  SharedImage(Display* display, int w, int h) : display_(display) {
    const int screen = DefaultScreen(display);
    image_ = XShmCreateImage(display, DefaultVisual(display, screen), static_cast<unsigned>(DefaultDepth(display, screen)),
                             ZPixmap, nullptr, &segment_, static_cast<unsigned>(w), static_cast<unsigned>(h));
    if (!image_) return;
    segment_.shmid = shmget(IPC_PRIVATE, static_cast<size_t>(image_->bytes_per_line) * image_->height, IPC_CREAT | 0600);
    if (segment_.shmid < 0) return;
    void* memory = shmat(segment_.shmid, nullptr, 0);
    if (memory != reinterpret_cast<void*>(-1)) {
      segment_.shmaddr = image_->data = static_cast<char*>(memory);
      segment_.readOnly = False;
      attached_ = XShmAttach(display, &segment_) && Answered(display);
    }
    // Gone once both sides have let go of it, even if this process dies.
    shmctl(segment_.shmid, IPC_RMID, nullptr);
  }
  SharedImage(const SharedImage&) = delete;
  SharedImage& operator=(const SharedImage&) = delete;
  ~SharedImage() {
    // No wait for the server: it keeps its own mapping until it detaches.
    if (attached_) XShmDetach(display_, &segment_);
    if (segment_.shmaddr) shmdt(segment_.shmaddr);
    if (image_) {
      image_->data = nullptr;  // the segment's, not Xlib's to free
      XDestroyImage(image_);
    }
  }
  bool Usable() const { return attached_; }
  // The drawable's pixels at (x, y), the image's size; nullptr on failure.
  const XImage* Read(Drawable drawable, int x, int y) {
    return XShmGetImage(display_, drawable, image_, x, y, AllPlanes) ? image_ : nullptr;
  }

 private:
  // A remote server cannot reach our memory and refuses the attach with an
  // error: seen here, before any read relies on it.
  static bool Answered(Display* display) {
    refused = false;
    XErrorHandler previous = XSetErrorHandler([](Display*, XErrorEvent*) {
      refused = true;
      return 0;
    });
    XSync(display, False);
    XSetErrorHandler(previous);
    return !refused;
  }
  static inline bool refused = false;

  Display* display_;
  XShmSegmentInfo segment_{};
  XImage* image_ = nullptr;
  bool attached_ = false;
};

// Two pictures of an area of one size, read through shared memory where
// the server offers it, else through the connection.
class AreaReader {
 public:
  AreaReader(Display* display, int w, int h) : display_(display), w_(w), h_(h) {
    if (!XShmQueryExtension(display)) return;
    for (auto& shared : shared_) {
      shared = std::make_unique<SharedImage>(display, w, h);
      if (!shared->Usable()) {
        for (auto& s : shared_) s.reset();
        return;
      }
    }
  }
  bool Fits(int w, int h) const { return w == w_ && h == h_; }
  // The drawable's picture at (x, y) into slot 0 or 1; false on failure.
  bool Read(int slot, Drawable drawable, int x, int y) {
    if (shared_[slot]) {
      read_[slot] = shared_[slot]->Read(drawable, x, y);
    } else {
      plain_[slot] = Image(XGetImage(display_, drawable, x, y, static_cast<unsigned>(w_), static_cast<unsigned>(h_),
                                     AllPlanes, ZPixmap));
      read_[slot] = plain_[slot].get();
    }
    return read_[slot] != nullptr;
  }
  bool Same() const;  // both slots read, with the same colours

 private:
  Display* display_;
  int w_, h_;
  std::unique_ptr<SharedImage> shared_[2];
  Image plain_[2];
  const XImage* read_[2] = {nullptr, nullptr};
};

// A second connection that watches the screen: damage on the root window
// is the compositor's output.
struct Observer {
  Display* Connection = nullptr;
  Damage Watch = 0;
  int DamageNotifyType = 0;
  std::unique_ptr<AreaReader> Reader;  // kept while the window keeps its size
};

Observer* TheObserver() {
  static Observer observer;
  static bool tried = false;
  if (tried) return observer.Connection ? &observer : nullptr;
  tried = true;
  Display* display = XOpenDisplay(DisplayString(fl_display));
  if (!display) return nullptr;
  int event_base = 0, error_base = 0;
  if (!XDamageQueryExtension(display, &event_base, &error_base)) {
    XCloseDisplay(display);
    return nullptr;
  }
  // One report, then none until the next subtract: the compositor's paints
  // during a run cost the server one event at most.
  observer.Watch = XDamageCreate(display, DefaultRootWindow(display), XDamageReportNonEmpty);
  observer.DamageNotifyType = event_base + XDamageNotify;
  observer.Connection = display;
  XSync(display, False);
  return &observer;
}

// The same colours in both (the byte above 24-bit colour is ignored)?
bool SamePicture(const XImage& a, const XImage& b) {
  if (a.width != b.width || a.height != b.height) return false;
  if (a.bits_per_pixel == 32 && b.bits_per_pixel == 32 && a.byte_order == b.byte_order) {
    for (int y = 0; y < a.height; ++y) {
      const auto* row_a = reinterpret_cast<const uint32_t*>(a.data + static_cast<ptrdiff_t>(y) * a.bytes_per_line);
      const auto* row_b = reinterpret_cast<const uint32_t*>(b.data + static_cast<ptrdiff_t>(y) * b.bytes_per_line);
      for (int x = 0; x < a.width; ++x)
        if ((row_a[x] ^ row_b[x]) & 0x00FFFFFF) return false;
    }
    return true;
  }
  for (int y = 0; y < a.height; ++y)
    for (int x = 0; x < a.width; ++x)
      if (XGetPixel(const_cast<XImage*>(&a), x, y) != XGetPixel(const_cast<XImage*>(&b), x, y)) return false;
  return true;
}

bool AreaReader::Same() const { return read_[0] && read_[1] && SamePicture(*read_[0], *read_[1]); }

// Takes every damage report waiting; true when there was one.
bool TakeDamage(const Observer& o) {
  bool any = false;
  XEvent event;
  while (XCheckTypedEvent(o.Connection, o.DamageNotifyType, &event)) any = true;
  return any;
}

TPaintedReading Observe(Window window) {
  const TPaintedReading timed_out{pmObserver, true, 0};
  Observer* o = TheObserver();
  if (!o) return timed_out;
  const Deadline deadline = BoundFromNow();
  Display* d = o->Connection;
  const Window root = DefaultRootWindow(d);
  // From here on every paint of the compositor reports itself.
  XDamageSubtract(d, o->Watch, None, None);
  XWindowAttributes attributes;
  if (!XGetWindowAttributes(d, window, &attributes) || attributes.map_state != IsViewable) return timed_out;
  TakeDamage(*o);
  // Those reports may include a paint after the subtract above: subtract
  // again, so that the compositor's next paint reports itself. Without it a
  // run could wait for a report that never comes and end late.
  XDamageSubtract(d, o->Watch, None, None);  // sent with the first read-back
  int64_t changed = ReadClock().Ns;  // the screen may have changed last before this
  // The window's area that lies on the screen.
  int x = 0, y = 0;
  Window child = 0;
  XTranslateCoordinates(d, window, root, 0, 0, &x, &y, &child);
  const int left = std::max(0, x), top = std::max(0, y);
  const int right = std::min(x + attributes.width, DisplayWidth(d, DefaultScreen(d)));
  const int bottom = std::min(y + attributes.height, DisplayHeight(d, DefaultScreen(d)));
  if (right <= left || bottom <= top) return timed_out;
  const int w = right - left, h = bottom - top;
  // What the window holds now is the run's last picture; the screen must
  // show it. Reading the window back (not drawing an expected picture)
  // compares like with like.
  if (!o->Reader || !o->Reader->Fits(w, h)) o->Reader = std::make_unique<AreaReader>(d, w, h);
  AreaReader& reader = *o->Reader;
  if (!reader.Read(0, window, left - x, top - y)) return timed_out;
  for (;;) {
    const bool read = reader.Read(1, root, left, top);
    // A report that came in meanwhile is a paint that may be the one read:
    // then only the read-back's end bounds it.
    const bool painted_meanwhile = TakeDamage(*o);
    if (read && reader.Same()) return {pmObserver, false, painted_meanwhile ? ReadClock().Ns : changed};
    if (!painted_meanwhile) {
      XEvent event;
      while (!XCheckTypedEvent(d, o->DamageNotifyType, &event))
        if (!WaitReadable(d, deadline)) return timed_out;
      TakeDamage(*o);
    }
    changed = ReadClock().Ns;
    XDamageSubtract(d, o->Watch, None, None);  // sent with the next read-back
    if (std::chrono::steady_clock::now() >= deadline) return timed_out;
  }
}

}  // namespace

// ---- TFrameSync

TFrameSync::TFrameSync(Window window, XSyncCounter basic, XSyncCounter frame, GC commit)
    : xid_(window), basic_(basic), frame_(frame), commit_(commit) {
  // Between runs the toolkit's loop hands the window manager's requests on.
  Fl::add_system_handler(&TFrameSync::FromEventLoop, this);
}

std::unique_ptr<TFrameSync> TFrameSync::Attach(Window window) {
  if (!fl_display || !window || !CompositorRuns() || !OffersFrameSync()) return nullptr;
  int event_base = 0, error_base = 0, major = 0, minor = 0;
  if (!XSyncQueryExtension(fl_display, &event_base, &error_base) || !XSyncInitialize(fl_display, &major, &minor))
    return nullptr;
  XSyncValue zero;
  XSyncIntToValue(&zero, 0);
  XGCValues values{};
  values.subwindow_mode = IncludeInferiors;
  values.graphics_exposures = False;
  std::unique_ptr<TFrameSync> sync(new TFrameSync(window, XSyncCreateCounter(fl_display, zero),
                                                  XSyncCreateCounter(fl_display, zero),
                                                  XCreateGC(fl_display, window, GCSubwindowMode | GCGraphicsExposures, &values)));
  const long counters[2] = {static_cast<long>(sync->basic_), static_cast<long>(sync->frame_)};
  XChangeProperty(fl_display, window, Names().SyncRequestCounter, XA_CARDINAL, 32, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(counters), 2);
  Atom* protocols = nullptr;
  int count = 0;
  std::vector<Atom> wanted;
  if (XGetWMProtocols(fl_display, window, &protocols, &count)) {
    wanted.assign(protocols, protocols + count);
    XFree(protocols);
  }
  if (std::find(wanted.begin(), wanted.end(), Names().SyncRequest) == wanted.end())
    wanted.push_back(Names().SyncRequest);
  XSetWMProtocols(fl_display, window, wanted.data(), static_cast<int>(wanted.size()));
  // The first frame, empty, not waited for: the compositor learns the
  // counters while the window opens, not during the first run.
  SetCounter(sync->frame_, ++sync->value_);
  SetCounter(sync->frame_, ++sync->value_);
  return sync;
}

TFrameSync::~TFrameSync() {
  Fl::remove_system_handler(&TFrameSync::FromEventLoop);
  if (fl_display) {
    XSyncDestroyCounter(fl_display, basic_);
    XSyncDestroyCounter(fl_display, frame_);
    XFreeGC(fl_display, commit_);
  }
}

int TFrameSync::FromEventLoop(void* event, void* self) {
  return static_cast<TFrameSync*>(self)->AnswerSyncRequest(*static_cast<XEvent*>(event)) ? 1 : 0;
}

// The window manager asks to be told when the window has caught up (before
// a resize, mostly): there is nothing in flight between runs, so the answer
// is at once. The extended form moves the frame counter to its value.
bool TFrameSync::AnswerSyncRequest(const XEvent& event) {
  if (!IsSyncRequest(event) || event.xclient.window != xid_) return false;
  const int64_t value = Join(event.xclient.data.l[2], event.xclient.data.l[3]);
  if (event.xclient.data.l[4]) {
    value_ = value + (value & 1);
    SetCounter(frame_, value_);
  } else {
    SetCounter(basic_, value);
  }
  XFlush(fl_display);
  return true;
}

TPaintedReading TFrameSync::AwaitFrameDrawn(int width, int height) {
  const Deadline deadline = BoundFromNow();
  // One frame after the run's last request, nothing held back while the run
  // drew. The frame commits the window's whole picture as it now is: copied
  // onto itself, which changes no pixel but reports all of it as new. A
  // compositor that takes in a window's content only where damage was
  // reported can lose a report that crosses its own subtraction (mutter
  // under software GL was seen showing a stale static text for good); the
  // frame's damage arrives while the counter is odd, which it takes in
  // whole when the frame ends.
  SetCounter(frame_, ++value_);
  XCopyArea(fl_display, xid_, xid_, commit_, 0, 0, static_cast<unsigned>(width), static_cast<unsigned>(height), 0, 0);
  SetCounter(frame_, ++value_);
  XFlush(fl_display);
  const int64_t frame = value_;

  FrameMessages ours{xid_, Names().FrameDrawn, Names().Protocols, Names().SyncRequest};
  // Only these messages are taken from the queue: every other event stays
  // for the event loop, after the run.
  const auto is_ours = [](Display*, XEvent* event, XPointer arg) -> Bool {
    const auto* m = reinterpret_cast<const FrameMessages*>(arg);
    return event->type == ClientMessage && event->xclient.window == m->Xid &&
           (event->xclient.message_type == m->FrameDrawn ||
            (event->xclient.message_type == m->Protocols &&
             static_cast<Atom>(event->xclient.data.l[0]) == m->SyncRequest));
  };
  for (;;) {
    XEvent event;
    while (XCheckIfEvent(fl_display, &event, is_ours, reinterpret_cast<XPointer>(&ours))) {
      if (AnswerSyncRequest(event)) continue;
      if (Join(event.xclient.data.l[0], event.xclient.data.l[1]) < frame) continue;  // an earlier frame
      // The message carries when it was painted, in monotonic microseconds;
      // our arrival stands in if it is no such reading.
      const int64_t arrived = ReadClock().Ns;
      const int64_t stamp = Join(event.xclient.data.l[2], event.xclient.data.l[3]) * 1000;
      return {pmFrameSync, false, stamp > 0 && stamp <= arrived ? stamp : arrived};
    }
    if (!WaitReadable(fl_display, deadline)) return {pmFrameSync, true, 0};
  }
}

TPaintedReading x11::WaitForPainted(Window window, TFrameSync* sync, int width, int height) {
  if (!window || !fl_display || !CompositorRuns()) return {};
  if (sync) return sync->AwaitFrameDrawn(width, height);
  if (!ObserverSeesOutput()) return {};
  return Observe(window);
}

}  // namespace ui
