#include "compositor.h"

namespace ui {

const char* PaintMethodName(TPaintMethod method) {
  switch (method) {
    case pmFrameSync: return "frame-sync";
    case pmObserver: return "observer";
    case pmNone: break;
  }
  return "none";
}

}  // namespace ui
