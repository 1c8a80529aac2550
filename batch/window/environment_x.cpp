// The probes of environment.h that ask the X server.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xrandr.h>
#include <dlfcn.h>

#include <algorithm>
#include <memory>
#include <string_view>

#include "environment.h"
#include "rtl.h"

namespace batch {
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

RendererInfo NoVerdict(std::string how) { return {Rendering::Unknown, "", std::move(how), ""}; }

}  // namespace

RendererInfo ProbeRenderer(Display* display, int screen) {
  const Glx* glx = LoadGlx();
  if (!glx) return NoVerdict("no usable libGL.so.1 on this machine");

  ErrorTrap trap(display);
  int error_base = 0, event_base = 0;
  if (!glx->QueryExtension(display, &error_base, &event_base)) return NoVerdict("no GLX on the server");

  int attributes[] = {kGlxRgba, None};
  const std::unique_ptr<XVisualInfo, int (*)(void*)> visual(glx->ChooseVisual(display, screen, attributes), XFree);
  if (!visual || trap.Failed()) return NoVerdict("no GLX visual on the screen");

  // Direct if the driver can, which is what a GL program here would get.
  GLXContext context = glx->CreateContext(display, visual.get(), nullptr, True);
  if (!context) return NoVerdict("the GLX context could not be created");
  if (trap.Failed()) {
    glx->DestroyContext(display, context);
    return NoVerdict("the server refused the GLX context");
  }

  const Window root = RootWindow(display, screen);
  const Colormap colormap = XCreateColormap(display, root, visual->visual, AllocNone);
  XSetWindowAttributes window_attributes{};
  window_attributes.colormap = colormap;
  const Window window = XCreateWindow(display, root, 0, 0, 1, 1, 0, visual->depth, InputOutput, visual->visual,
                                      CWColormap | CWBorderPixel, &window_attributes);

  RendererInfo info = NoVerdict("the GLX context could not be made current");
  if (glx->MakeCurrent(display, window, context) && !trap.Failed()) {
    const auto* text = reinterpret_cast<const char*>(glx->GetString(kGlRenderer));
    info.renderer = text ? text : "";
    info.rendering = ClassifyRenderer(info.renderer);
    if (info.rendering == Rendering::Unknown)
      info.how = "GL gives no renderer name";
    else
      info.how = glx->IsDirect(display, context) ? "GL renderer" : "GL renderer of an indirect context";
    // Mesa's own query, where the libGL has it: the DRI driver it loaded
    // for the screen (nothing for the software path without DRI).
    using ScreenDriver = const char* (*)(Display*, int);
    if (auto driver = reinterpret_cast<ScreenDriver>(
            glx->GetProcAddress(reinterpret_cast<const unsigned char*>("glXGetScreenDriver"))))
      if (const char* name = driver(display, screen)) info.driver = name;
    glx->MakeCurrent(display, None, nullptr);
  }
  glx->DestroyContext(display, context);
  XDestroyWindow(display, window);
  XFreeColormap(display, colormap);
  return info;
}

std::string ProbeDri(Display* display, std::string_view driver) {
  int opcode = 0, event_base = 0, error_base = 0;
  const bool dri3 = XQueryExtension(display, "DRI3", &opcode, &event_base, &error_base);
  const bool dri2 = XQueryExtension(display, "DRI2", &opcode, &event_base, &error_base);
  return DriText(dri3, dri2, driver);
}

bool IsXwayland(Display* display) {
  int opcode = 0, event_base = 0, error_base = 0;
  if (XQueryExtension(display, "XWAYLAND", &opcode, &event_base, &error_base)) return true;

  // Older Xwayland: outputs named XWAYLAND and a number. RandR 1.3 for the
  // resources as they are, without making a real server probe its monitors.
  int major = 0, minor = 0;
  if (!XRRQueryExtension(display, &event_base, &error_base) || !XRRQueryVersion(display, &major, &minor) ||
      major * 100 + minor < 103)
    return false;
  const auto named_by_xwayland = [](std::string_view name) {
    constexpr std::string_view kPrefix = "XWAYLAND";
    return name.substr(0, std::min(name.size(), kPrefix.size())) == kPrefix &&
           ui::IsBareNumber(name.substr(kPrefix.size()));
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

}  // namespace batch
