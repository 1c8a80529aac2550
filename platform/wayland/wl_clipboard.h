// The clipboard shared with other programs: the seat's wl_data_device
// selection. Private to platform/wayland/.
#pragma once

#include <string>

namespace ui::wayland {

// Offers `text` as the selection (text/plain;charset=utf-8, UTF8_STRING and
// the older plain-text names) with the serial of the latest input event.
// Without a seat or data device the text stays within the program.
void SetClipboardText(const std::string& text);
// Binds the data device, once: from then on the compositor says what the
// selection is whenever the program gets the keyboard.
void StartClipboard();
// The selection's text: ours as we offered it, another program's read
// through a pipe (bounded wait), or, without a data device, what the
// program copied last. Empty when the selection holds no text.
std::string ClipboardText();

}  // namespace ui::wayland
