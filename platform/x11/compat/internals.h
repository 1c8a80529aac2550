// What the batch runner still reaches through the old names, until it is
// switched to display.h and x11/x11_access.h: only its target sees this
// folder. Delete the folder with that switch.
#pragma once

#include "../x11_access.h"
#include "display.h"

namespace ui {

struct Internals {
  static XftFont* Face(const TFont& font) { return x11::Face(font); }
};

namespace detail {
inline const char* WindowFontFamily() { return ui::WindowFontFamily(); }
}  // namespace detail

}  // namespace ui
