// Our colours as FLTK's, for the parts of the layer that draw through FLTK.
// Private to the platform layer: only its sources include FLTK.
#pragma once

#include <FL/Enumerations.H>

#include "graphics.h"

namespace ui::detail {

inline Fl_Color FlColor(TColor color) {
  return fl_rgb_color(static_cast<uchar>(color >> 16), static_cast<uchar>(color >> 8), static_cast<uchar>(color));
}

}  // namespace ui::detail
