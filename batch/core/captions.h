// What the window's buttons say, without opening the window.
#pragma once

#include <string_view>

namespace batch {

// The caption the layout gives the button named `button`; empty when there
// is no such button.
std::string_view ButtonCaption(std::string_view button);

}  // namespace batch
