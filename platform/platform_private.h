// What the toolkit layer's sources share across the line between the
// neutral code and the backend it is built with: private to platform/.
// Each backend defines the display and layout calls below; the rest is
// written once, in the neutral sources.
#pragma once

#include "controls.h"

namespace ui::detail {

// Opens the display unless it is open, with everything the platform
// registers on it; throws ENoDisplay when there is none. The backend's.
void OpenDisplay();

// A layout position or size at the screen's scale: the layout's value times
// the window font's text height / 13 (13 at 96 dpi). The backend's.
int ScaleLayout(int value);

// Runs an event handler the way every dispatch does: EAbort is dropped, any
// other exception is shown in an error box, and the caller goes on.
void Dispatch(const TNotifyEvent& handler, TObject* sender);

// The family the window font is asked for, looked up in fontconfig's font
// list: Liberation Sans where installed, else "sans". Slow the first time
// fontconfig is used (it reads its configuration); WindowFontFamily keeps
// the answer.
const char* ChooseFamily();

}  // namespace ui::detail
