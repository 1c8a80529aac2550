// The display calls of display.h on X11.
#include "display.h"

#include <FL/Fl.H>
#include <FL/x.H>
#include <X11/Xatom.h>
#include <X11/Xft/Xft.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xrandr.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <sstream>
#include <string_view>
#include <vector>

#include "forms.h"
#include "x11_access.h"
#include "x11_private.h"
#include "x_window_manager.h"

namespace ui {

Display* x11::TheDisplay() { return fl_display; }
int x11::TheScreen() { return fl_screen; }
Visual* x11::TheVisual() { return fl_visual->visual; }
Colormap x11::TheColormap() { return fl_colormap; }
int x11::TheDepth() { return fl_visual->depth; }
unsigned long x11::PixelOf(TColor color) {
  return fl_xpixel(static_cast<uchar>(color >> 16), static_cast<uchar>(color >> 8), static_cast<uchar>(color));
}
Window x11::WindowOf(const TForm& form) { return static_cast<Window>(form.WindowHandle()); }
Window x11::WindowOf(const TControl& control) {
  if (!control.HasOwnWindow()) return control.Form() ? WindowOf(*control.Form()) : 0;
  Fl_Window* own = x11::Widget(control.Peer())->as_window();
  return own && own->shown() ? fl_xid(own) : 0;
}
Pixmap x11::PixmapOf(const TBitmap& bitmap) { return static_cast<Pixmap>(bitmap.Handle()); }

void PumpEvents(int ms) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (std::chrono::steady_clock::now() < end) Fl::wait(0.005);
}

void TApplication::ProcessMessages() { Fl::check(); }

void TApplication::Update() { Fl::flush(); }

TTimer::TTimer(int interval_ms, std::function<void()> tick) : interval_s_(interval_ms / 1000.0), tick_(std::move(tick)) {
  Fl::add_timeout(interval_s_, Fire, this);
}

TTimer::~TTimer() { Fl::remove_timeout(Fire, this); }

void TTimer::Fire(void* self) {
  auto* timer = static_cast<TTimer*>(self);
  timer->tick_();
  Fl::repeat_timeout(timer->interval_s_, Fire, self);
}

TResolvedFace ResolvedFace(const TFont& font) {
  XftFont* face = x11::Face(font);
  TResolvedFace resolved;
  FcChar8* family = nullptr;
  resolved.Family = FcPatternGetString(face->pattern, FC_FAMILY, 0, &family) == FcResultMatch
                        ? reinterpret_cast<const char*>(family)
                        : WindowFontFamily();
  double pixels = 0;
  resolved.PixelSize = FcPatternGetDouble(face->pattern, FC_PIXEL_SIZE, 0, &pixels) == FcResultMatch
                           ? pixels
                           : font.PixelSize();
  return resolved;
}

bool CompositingManagerRunning() { return xwm::CompositingManager(fl_display, fl_screen) != None; }

namespace {

// While one exists, X errors are counted instead of ending the process.
// XSync on both ends: errors of earlier requests are not ours to count,
// and errors of ours must arrive before the old handler is back.
class ErrorTrap {
 public:
  explicit ErrorTrap(Display* display) : display_(display) {
    XSync(display_, False);
    errors_ = 0;
    previous_ = XSetErrorHandler(Count);
  }
  ~ErrorTrap() {
    XSync(display_, False);
    XSetErrorHandler(previous_);
  }
  ErrorTrap(const ErrorTrap&) = delete;
  ErrorTrap& operator=(const ErrorTrap&) = delete;

  // Whether a request since the trap was set has failed.
  bool Failed() {
    XSync(display_, False);
    return errors_ > 0;
  }

 private:
  static int Count(Display*, XErrorEvent*) {
    ++errors_;
    return 0;
  }

  static inline int errors_ = 0;
  Display* display_;
  XErrorHandler previous_;
};

// The running window manager's name.
std::optional<std::string> WindowManagerName(Display* display, int screen) {
  const Window check = xwm::WindowManagerCheck(display, screen);
  if (!check) return std::nullopt;
  return xwm::WindowName(display, check).value_or("unnamed");
}

// The running compositing manager's name. One that is the window manager
// too (mutter) may leave its selection window nameless: then the window
// manager's own window names it, when the same client made both.
std::optional<std::string> CompositingManagerName(Display* display, int screen) {
  const Window owner = xwm::CompositingManager(display, screen);
  if (owner == None) return std::nullopt;
  if (auto name = xwm::WindowName(display, owner)) return name;
  const Window check = xwm::WindowManagerCheck(display, screen);
  if (check && xwm::SameClient(display, check, owner))
    if (auto name = xwm::WindowName(display, check)) return name;
  return "unnamed";
}

bool HasExtension(Display* display, const char* name) {
  int opcode = 0, event_base = 0, error_base = 0;
  return XQueryExtension(display, name, &opcode, &event_base, &error_base);
}

}  // namespace

// Xwayland 23.1 and later advertise the "XWAYLAND" extension; older ones
// are known by their RandR outputs, which they name "XWAYLAND0",
// "XWAYLAND1"...
bool x11::IsXwayland(Display* display) {
  if (HasExtension(display, "XWAYLAND")) return true;
  // RandR 1.3 for the resources as they are, without making a real server
  // probe its monitors.
  int event_base = 0, error_base = 0, major = 0, minor = 0;
  if (!XRRQueryExtension(display, &event_base, &error_base) || !XRRQueryVersion(display, &major, &minor) ||
      major * 100 + minor < 103)
    return false;
  const auto named_by_xwayland = [](std::string_view name) {
    constexpr std::string_view kPrefix = "XWAYLAND";
    return name.substr(0, std::min(name.size(), kPrefix.size())) == kPrefix &&
           IsBareNumber(name.substr(kPrefix.size()));
  };
  // An output can go away between the listing and the question about it.
  ErrorTrap trap(display);
  bool found = false;
  for (int screen = 0; screen < ScreenCount(display) && !found; ++screen) {
    XRRScreenResources* resources = XRRGetScreenResourcesCurrent(display, RootWindow(display, screen));
    if (!resources) continue;
    for (int i = 0; i < resources->noutput && !found; ++i) {
      if (XRROutputInfo* output = XRRGetOutputInfo(display, resources, resources->outputs[i])) {
        found = named_by_xwayland(std::string_view(output->name, output->nameLen));
        XRRFreeOutputInfo(output);
      }
    }
    XRRFreeScreenResources(resources);
  }
  return found;
}


TDisplayFacts DisplayFacts() {
  Display* display = fl_display;
  TDisplayFacts facts;
  facts.Name = DisplayString(display);
  facts.Vendor = ServerVendor(display);
  facts.Release = VendorRelease(display);
  facts.ScreenWidth = DisplayWidth(display, fl_screen);
  facts.ScreenHeight = DisplayHeight(display, fl_screen);
  facts.Depth = DefaultDepth(display, fl_screen);
  facts.Xwayland = x11::IsXwayland(display);
  facts.Dri3 = HasExtension(display, "DRI3");
  facts.Dri2 = HasExtension(display, "DRI2");
  facts.ConnectionFd = ConnectionNumber(display);
  // Windows named by properties may be gone by the time we ask them.
  XSync(display, False);
  auto* previous = XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
  facts.WindowManager = WindowManagerName(display, fl_screen);
  facts.CompositingManager = CompositingManagerName(display, fl_screen);
  XSync(display, False);
  XSetErrorHandler(previous);
  return facts;
}

// ---- the renderer probe

namespace {

// libGL is opened at run time, so its headers are not needed either: the few
// GLX types and constants the probe uses, as the GLX and GL headers define them.
using GLXContext = struct __GLXcontextRec*;
using GLXDrawable = XID;
constexpr int kGlxRgba = 4;              // GLX_RGBA
constexpr unsigned kGlRenderer = 0x1F01;  // GL_RENDERER

struct Glx {
  Bool (*QueryExtension)(Display*, int*, int*);
  XVisualInfo* (*ChooseVisual)(Display*, int, int*);
  GLXContext (*CreateContext)(Display*, XVisualInfo*, GLXContext, Bool);
  Bool (*MakeCurrent)(Display*, GLXDrawable, GLXContext);
  Bool (*IsDirect)(Display*, GLXContext);
  void (*DestroyContext)(Display*, GLXContext);
  const unsigned char* (*GetString)(unsigned);
  void* (*GetProcAddress)(const unsigned char*);
};

template <typename F>
bool Resolve(void* library, const char* name, F& function) {
  function = reinterpret_cast<F>(dlsym(library, name));
  return function != nullptr;
}

// Once per process. Never unloaded: GLX hooks the connections it has seen
// (it runs code of its own when they close), so unloading it would leave
// XCloseDisplay calling into nothing.
const Glx* LoadGlx() {
  static const std::unique_ptr<Glx> glx = []() -> std::unique_ptr<Glx> {
    void* library = dlopen("libGL.so.1", RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
    if (!library) return nullptr;
    auto g = std::make_unique<Glx>();
    const bool all = Resolve(library, "glXQueryExtension", g->QueryExtension) &&
                     Resolve(library, "glXChooseVisual", g->ChooseVisual) &&
                     Resolve(library, "glXCreateContext", g->CreateContext) &&
                     Resolve(library, "glXMakeCurrent", g->MakeCurrent) &&
                     Resolve(library, "glXIsDirect", g->IsDirect) &&
                     Resolve(library, "glXDestroyContext", g->DestroyContext) &&
                     Resolve(library, "glGetString", g->GetString) &&
                     Resolve(library, "glXGetProcAddressARB", g->GetProcAddress);
    if (!all) return nullptr;
    return g;
  }();
  return glx.get();
}

using Answer = TRendererProbe::TAnswer;

Answer NoAnswer(std::string how) { return {true, "", std::move(how), ""}; }

}  // namespace

// A GLX context for a 1x1 window that is never mapped; X errors on the way
// are caught, not fatal; everything created is freed again.
TRendererProbe::TAnswer x11::AskRenderer(Display* display, int screen) {
  const Glx* glx = LoadGlx();
  if (!glx) return NoAnswer("no usable libGL.so.1 on this machine");

  ErrorTrap trap(display);
  int error_base = 0, event_base = 0;
  if (!glx->QueryExtension(display, &error_base, &event_base)) return NoAnswer("no GLX on the server");

  int attributes[] = {kGlxRgba, None};
  const std::unique_ptr<XVisualInfo, int (*)(void*)> visual(glx->ChooseVisual(display, screen, attributes), XFree);
  if (!visual || trap.Failed()) return NoAnswer("no GLX visual on the screen");

  // Direct if the driver can, which is what a GL program here would get.
  GLXContext context = glx->CreateContext(display, visual.get(), nullptr, True);
  if (!context) return NoAnswer("the GLX context could not be created");
  if (trap.Failed()) {
    glx->DestroyContext(display, context);
    return NoAnswer("the server refused the GLX context");
  }

  const Window root = RootWindow(display, screen);
  const Colormap colormap = XCreateColormap(display, root, visual->visual, AllocNone);
  XSetWindowAttributes window_attributes{};
  window_attributes.colormap = colormap;
  const Window window = XCreateWindow(display, root, 0, 0, 1, 1, 0, visual->depth, InputOutput, visual->visual,
                                      CWColormap | CWBorderPixel, &window_attributes);

  Answer answer = NoAnswer("the GLX context could not be made current");
  if (glx->MakeCurrent(display, window, context) && !trap.Failed()) {
    const auto* text = reinterpret_cast<const char*>(glx->GetString(kGlRenderer));
    answer.Renderer = text ? text : "";
    if (answer.Renderer.empty())
      answer.How = "GL gives no renderer name";
    else
      answer.How = glx->IsDirect(display, context) ? "GL renderer" : "GL renderer of an indirect context";
    // Mesa's own query, where the libGL has it: the DRI driver it loaded
    // for the screen (nothing for the software path without DRI).
    using ScreenDriver = const char* (*)(Display*, int);
    if (auto driver = reinterpret_cast<ScreenDriver>(
            glx->GetProcAddress(reinterpret_cast<const unsigned char*>("glXGetScreenDriver"))))
      if (const char* name = driver(display, screen)) answer.Driver = name;
    glx->MakeCurrent(display, None, nullptr);
  }
  glx->DestroyContext(display, context);
  XDestroyWindow(display, window);
  XFreeColormap(display, colormap);
  return answer;
}


TRendererProbe::TRendererProbe(const std::string& display_name) {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return;
  pid_ = fork();
  if (pid_ == 0) {
    close(fds[0]);
    Answer answer{true, "", "no second connection to the display for the probe", ""};
    if (Display* probe = XOpenDisplay(display_name.c_str())) answer = x11::AskRenderer(probe, DefaultScreen(probe));
    const std::string text = answer.Renderer + '\n' + answer.How + '\n' + answer.Driver + '\n';
    [[maybe_unused]] const ssize_t written = write(fds[1], text.data(), text.size());
    _exit(0);  // not exit(): the parent's atexit handlers and X connection are not the child's to close
  }
  close(fds[1]);
  if (pid_ < 0)
    close(fds[0]);
  else
    fd_ = fds[0];
}

TRendererProbe::~TRendererProbe() {
  if (fd_ >= 0) close(fd_);
  if (pid_ > 0) waitpid(pid_, nullptr, 0);
}

TRendererProbe::TAnswer TRendererProbe::Result() {
  Answer answer;
  answer.How = "the probe could not be started";
  if (fd_ < 0) return answer;
  std::string text;
  char buffer[512];
  for (ssize_t n; (n = read(fd_, buffer, sizeof buffer)) > 0 || (n < 0 && errno == EINTR);)
    if (n > 0) text.append(buffer, static_cast<size_t>(n));
  close(fd_);
  fd_ = -1;
  waitpid(pid_, nullptr, 0);
  pid_ = -1;
  std::istringstream lines(text);
  if (!std::getline(lines, answer.Renderer) || !std::getline(lines, answer.How) || !std::getline(lines, answer.Driver))
    return Answer{false, "", "the probe ended without an answer", ""};
  answer.Answered = true;
  return answer;
}

// The X server copies what it is sent: no picture is ever lent to it.
TBufferReleases BufferReleases() { return {}; }

// ---- the shown watch

class TShownWatch::Impl {
 public:
  Impl(Display* display, Window window) : display_(display), window_(window) {
    wm_state_ = XInternAtom(display, "_NET_WM_STATE", False);
    hidden_ = XInternAtom(display, "_NET_WM_STATE_HIDDEN", False);
    // Added to what the toolkit selects, not instead of it.
    XWindowAttributes attributes;
    if (XGetWindowAttributes(display, window, &attributes))
      XSelectInput(display, window, attributes.your_event_mask | VisibilityChangeMask | PropertyChangeMask);
    Fl::add_system_handler(&Impl::Handle, this);
  }
  ~Impl() { Fl::remove_system_handler(&Impl::Handle); }

  void Arm() { disturbance_.clear(); }

  std::string Disturbance() {
    Fl::check();
    if (disturbance_.empty()) disturbance_ = NotShownNow();
    return disturbance_;
  }

  std::string NotShownNow() {
    XWindowAttributes attributes;
    if (!XGetWindowAttributes(display_, window_, &attributes) || attributes.map_state != IsViewable)
      return "the window was not mapped";
    if (Hidden()) return "the window was minimised";
    if (obscured_) return "the window was covered by another window";
    if (OffScreen(attributes)) return "part of the window was off the screen";
    return {};
  }

  bool Reshow(int ms) {
    XMapRaised(display_, window_);
    // As a pager would ask (source 2): window managers honour it without
    // their focus-stealing rules.
    xwm::SendClientMessage(display_, window_, "_NET_ACTIVE_WINDOW", {2, CurrentTime});
    XFlush(display_);
    for (int waited = 0; waited < ms; waited += 20) {
      PumpEvents(20);
      if (NotShownNow().empty()) {
        PumpEvents(50);  // the repaint after being shown again
        return true;
      }
    }
    return false;
  }

 private:
  static int Handle(void* native, void* data) {
    auto* self = static_cast<Impl*>(data);
    const XEvent& event = *static_cast<XEvent*>(native);
    // Only the server knows whether the window is shown; any client can send
    // an event that says otherwise (XSendEvent).
    if (event.xany.window != self->window_ || event.xany.send_event) return 0;
    switch (event.type) {
      case VisibilityNotify:
        self->obscured_ = event.xvisibility.state != VisibilityUnobscured;
        if (self->obscured_) self->Note("the window was covered by another window");
        break;
      case UnmapNotify: self->Note("the window was unmapped (minimised or hidden)"); break;
      case PropertyNotify:
        if (event.xproperty.atom == self->wm_state_ && self->Hidden()) self->Note("the window was minimised");
        break;
    }
    return 0;  // the toolkit still handles it
  }

  void Note(const char* what) {
    if (disturbance_.empty()) disturbance_ = what;
  }

  bool Hidden() {
    const std::vector<long> atoms = xwm::Property32(display_, window_, "_NET_WM_STATE", XA_ATOM, 64);
    return std::find(atoms.begin(), atoms.end(), static_cast<long>(hidden_)) != atoms.end();
  }

  bool OffScreen(const XWindowAttributes& attributes) {
    Window child;
    int x = 0, y = 0;
    XTranslateCoordinates(display_, window_, attributes.root, 0, 0, &x, &y, &child);
    return x < 0 || y < 0 || x + attributes.width > attributes.screen->width ||
           y + attributes.height > attributes.screen->height;
  }

  Display* display_;
  Window window_;
  Atom wm_state_, hidden_;
  bool obscured_ = false;  // as the last visibility event said
  std::string disturbance_;
};

TShownWatch::TShownWatch(const TForm& form)
    : impl_(std::make_unique<Impl>(fl_display, static_cast<Window>(form.WindowHandle()))) {}
TShownWatch::~TShownWatch() = default;
void TShownWatch::Arm() { impl_->Arm(); }
std::string TShownWatch::Disturbance() { return impl_->Disturbance(); }
std::string TShownWatch::NotShownNow() { return impl_->NotShownNow(); }
bool TShownWatch::Reshow(int ms) { return impl_->Reshow(ms); }

}  // namespace ui
