// Program entry: make the window and run the event loop until it is closed.
#include "Unit1.h"

#include <cstdio>

int main() {
  try {
    ui::Application->Initialize();
  } catch (const ui::ENoDisplay& error) {
    // Nowhere to show an error box: one line on stderr instead.
    std::fprintf(stderr, "drawbench: %s\n", error.what());
    return 1;
  }
  try {
    ui::Application->CreateForm(Form1);
    ui::Application->Run();
  } catch (const std::exception& error) {
    ui::Application->ShowException(error);
  }
  return 0;
}
