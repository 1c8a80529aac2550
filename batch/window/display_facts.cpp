#include "Unit1.h"  // before Xlib, whose Button1..Button5 macros would clash
#include "display_facts.h"

#include <FL/Fl.H>
#include <FL/x.H>
#include <X11/Xft/Xft.h>

#include <cstring>
#include <optional>
#include <string>

#include "internals.h"
#include "x_window_manager.h"

namespace batch {
namespace {

// The running window manager's name.
std::optional<std::string> WindowManager(Display* display) {
  const Window check = ui::xwm::WindowManagerCheck(display, fl_screen);
  if (!check) return std::nullopt;
  return ui::xwm::WindowName(display, check).value_or("unnamed");
}

// The running compositing manager's name. One that is the window manager
// too (mutter) may leave its selection window nameless: then the window
// manager's own window names it, when the same client made both.
std::optional<std::string> Compositor(Display* display) {
  const std::string selection = "_NET_WM_CM_S" + std::to_string(fl_screen);
  const Window owner = XGetSelectionOwner(display, XInternAtom(display, selection.c_str(), False));
  if (owner == None) return std::nullopt;
  if (auto name = ui::xwm::WindowName(display, owner)) return name;
  const Window check = ui::xwm::WindowManagerCheck(display, fl_screen);
  if (check && ui::xwm::SameClient(display, check, owner))
    if (auto name = ui::xwm::WindowName(display, check)) return name;
  return "unnamed";
}

}  // namespace

void AddDisplayFacts(MachineInfo& m, Display* display, RendererProbe& renderer) {
  m.display = DisplayString(display);
  m.vendor = ServerVendor(display);
  m.release = VendorRelease(display);
  m.screen_width = DisplayWidth(display, fl_screen);
  m.screen_height = DisplayHeight(display, fl_screen);
  m.depth = DefaultDepth(display, fl_screen);
  m.renderer = renderer.Result();
  m.dri = ProbeDri(display, m.renderer.driver);
  m.xwayland = IsXwayland(display);

  // Windows named by properties may be gone by the time we ask them.
  XSync(display, False);
  auto* previous = XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
  m.window_manager = WindowManager(display);
  m.compositor = Compositor(display);
  XSync(display, False);
  XSetErrorHandler(previous);

  // The face the counters are drawn in, as fontconfig resolved it.
  XftFont* face = ui::Internals::Face(*Form1->LabelTest->Font);
  FcChar8* family = nullptr;
  m.font_family = FcPatternGetString(face->pattern, FC_FAMILY, 0, &family) == FcResultMatch
                      ? reinterpret_cast<const char*>(family)
                      : ui::detail::WindowFontFamily();
  double pixels = 0;
  m.font_pixels = FcPatternGetDouble(face->pattern, FC_PIXEL_SIZE, 0, &pixels) == FcResultMatch
                      ? pixels
                      : Form1->LabelTest->Font->PixelSize();
  m.fallback_font = std::strcmp(ui::detail::WindowFontFamily(), "Liberation Sans") != 0;
}

MachineInfo Machine(Display* display, RendererProbe& renderer) {
  MachineInfo m = SystemFacts();
  AddDisplayFacts(m, display, renderer);
  return m;
}

bool CompositorRuns(Display* display) {
  return XGetSelectionOwner(display, XInternAtom(display, ("_NET_WM_CM_S" + std::to_string(fl_screen)).c_str(), False)) !=
         None;
}

}  // namespace batch
