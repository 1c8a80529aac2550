// What the X11 backend's sources share: private to platform/x11/.
#pragma once

#include <FL/Fl_Widget.H>
#include <FL/Fl_Window.H>
#include <X11/Xlib.h>
#include <X11/Xft/Xft.h>

#include "controls.h"
#include "display.h"
#include "platform_private.h"

namespace ui::x11 {

// The toolkit widget behind a control's opaque peer, and back.
inline Fl_Widget* Widget(TPeer* peer) { return reinterpret_cast<Fl_Widget*>(peer); }
inline TPeer* PeerOf(Fl_Widget* widget) { return reinterpret_cast<TPeer*>(widget); }
inline Fl_Window* OwnWindow(TPeer* peer) { return reinterpret_cast<Fl_Window*>(Widget(peer)); }

// The Xft face for a font, opened once per size and style and kept.
XftFont* Face(const TFont& font);

}  // namespace ui::x11

// Kept under their old names: the backend's sources use them throughout.
namespace ui::detail {

// FLTK font index for a font. The indices are fixed; FLTK learns which
// faces they stand for from RegisterFltkFonts, which waits for the font
// thread, and has to before it draws with them.
int FltkFont(const TFont& font);
void RegisterFltkFonts();

// Screen facts the layout scales by: font pixels = round(11 * dpi / 96), and
// every position and size by TextHeight / 13 when that differs from 13.
struct ScreenMetrics {
  int Dpi = 96;  // Xft.dpi when the X resources set it, else the screen's physical size
  int TextHeight = 13;  // of the window font at this dpi
};
const ScreenMetrics& Metrics();
// Starts fontconfig (reading its whole configuration, the largest part of
// the start) and the choice of family on a thread of their own, to run
// while the display is opened; WindowFontFamily, which every font use goes
// through first, waits for them.
void StartFonts();
// Xft's own set-up for the open display (its render formats and X
// resources), done while the font thread is still busy, so that the first
// face opened after it pays only for its match.
void PrepareFontDisplay();
// Closes every face the platform opened, at exit, after the last form is
// gone: what the program kept for its life is given back, so that a leak
// check at exit sees only real leaks.
void ReleaseFonts();

}  // namespace ui::detail
