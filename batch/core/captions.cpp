// Button captions for --list, read from the window's layout table rather
// than from a shown form, so that listing the tests needs no display.
#include "captions.h"

#include "Form1.layout.h"

namespace batch {

std::string_view ButtonCaption(std::string_view button) {
  for (const layout::Row& row : layout::Controls)
    if (row.Name == button && row.Text) return row.Text;
  return {};
}

}  // namespace batch
