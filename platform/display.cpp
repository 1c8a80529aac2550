// The display calls of display.h that are the same on every backend.
#include "display.h"

#include "forms.h"
#include "platform_private.h"

namespace ui {

bool OpenDisplay(AnsiString& reason) {
  try {
    detail::OpenDisplay();
    return true;
  } catch (const ENoDisplay& e) {
    reason = e.Message;
    return false;
  }
}

}  // namespace ui
