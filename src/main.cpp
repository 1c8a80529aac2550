// Program entry: make the window and run the event loop until it is closed.
//
// Exit status:
//   0  the window was closed
//   1  no X display could be opened, or the connection to it broke
//      (ui::ExitDisplayLost)
//   3  another X client destroyed the window (ui::ExitWindowDestroyed)
// Each but 0 comes with one line on stderr. An X protocol error that leaves
// the display usable is reported on stderr, once per kind, and the program
// goes on.
#include "Unit1.h"

#include <cstdio>

int main() {
  try {
    ui::Application->Initialize();
  } catch (const ui::ENoDisplay& error) {
    // Nowhere to show an error box: one line on stderr instead.
    std::fprintf(stderr, "drawbench: %s\n", error.what());
    return ui::ExitDisplayLost;
  }
  try {
    ui::Application->CreateForm(Form1);
    ui::Application->Run();
  } catch (const std::exception& error) {
    ui::Application->ShowException(error);
  }
  return 0;
}
