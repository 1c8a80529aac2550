// The X11 backend's one header for code outside platform/: reference code
// that must draw into or read back the very X windows the platform shows
// (the overhead tool's bare-Xlib loops, window tests that read pixels back
// or draw the expected picture with plain Xft) and the test helpers that
// speak to the window manager. Everything else goes through the public
// headers.
//
// Read-only access to what the platform owns and keeps: do not destroy or
// re-parent what it hands out, and expect it to change with the backend.
#pragma once

#include <X11/Xlib.h>
#include <X11/Xft/Xft.h>

#include "display.h"
#include "forms.h"
#include "x_window_manager.h"

namespace ui::x11 {

// The platform's connection, once the display is open; nullptr before.
Display* TheDisplay();
// The screen the forms are shown on.
int TheScreen();
// The visual, colormap and depth the platform draws with.
Visual* TheVisual();
Colormap TheColormap();
int TheDepth();
// The pixel value the platform draws a colour with.
unsigned long PixelOf(TColor color);
// The form's top-level X window; 0 while it is not shown.
Window WindowOf(const TForm& form);
// The X window a control is shown in: its own for a control with a window
// of its own (TControl::HasOwnWindow), the form's otherwise; 0 while the
// form is not shown.
Window WindowOf(const TControl& control);
// The pixmap behind a bitmap; 0 while it is empty.
Pixmap PixmapOf(const TBitmap& bitmap);
// The Xft face text in `font` is drawn with, opened once and kept.
XftFont* Face(const TFont& font);

// What TRendererProbe's child asks, on the connection given: a GLX context
// for a 1x1 window that is never mapped, its renderer read, everything
// freed again; X errors on the way are a reason, not an exit. The GL driver
// stays loaded in the process that asks (so TRendererProbe asks from a
// child).
TRendererProbe::TAnswer AskRenderer(Display* display, int screen);
// Whether the server is Xwayland (TDisplayFacts::Xwayland).
bool IsXwayland(Display* display);

}  // namespace ui::x11
