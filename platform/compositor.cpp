/*
 * Maps a paint method to a string literal, which callers must not free.
 */
#include "compositor.h"

namespace ui {

const char* PaintMethodName(TPaintMethod method) {
  switch (method) {
    case pmFrameSync: return "frame-sync";
    case pmObserver: return "observer";
    case pmPresentation: return "presentation-time";
    // Shares the final return with values outside the enum.
    case pmNone: break;
  }
  return "none";
}

}  // namespace ui
