// The one way past the platform's public API, for the tools, benchmarks and
// tests that must reach what lies beneath it: the toolkit widget behind a
// control, the form's toolkit window, the Xft face of a font. The program
// itself (src/) never includes this header.
//
// Everything here is read-only access to objects the platform owns and
// keeps: do not delete or re-parent them, and expect them to change when
// the platform changes.
#pragma once

#include "forms.h"

class Fl_Widget;
class Fl_Window;

namespace ui {

struct Internals {
  // The toolkit widget that shows the control: an Fl_Window for a control
  // with its own X window (TControl::HasOwnWindow), a widget drawn by the
  // form's window otherwise.
  static Fl_Widget* Peer(const TControl& control) { return control.Peer(); }
  // The form's top-level toolkit window; its one child is the scrolled
  // client area that holds every control's peer.
  static Fl_Window* Window(const TForm& form) { return form.Window(); }
  // The Xft face text in `font` is drawn with, opened once and kept.
  static _XftFont* Face(const TFont& font) { return font.Face(); }
};

}  // namespace ui
