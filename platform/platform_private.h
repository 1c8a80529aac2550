// What the toolkit layer's sources share across the line between the
// neutral code and the backend it is built with: private to platform/.
// Each backend defines the display and layout calls below; the rest is
// written once, in the neutral sources.
#pragma once

#include <string>
#include <vector>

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

// Greedy word wrap of a paragraph at spaces: each line as long as fits in
// `width` as `measure` gives it (InkWidth or AdvanceWidth); a word wider
// than the line stands alone. The last line is kept even when empty (an
// empty text gives one empty line), as a message box counts its lines.
std::vector<std::string> WrapLines(const TFont& font, const std::string& text, int width,
                                   int (*measure)(const TFont&, const AnsiString&));

// The family the window font is asked for, looked up in fontconfig's font
// list: Liberation Sans where installed, else "sans". Slow the first time
// fontconfig is used (it reads its configuration); WindowFontFamily keeps
// the answer.
const char* ChooseFamily();

}  // namespace ui::detail
