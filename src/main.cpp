// Program entry: make the window and run the event loop until it is closed.
#include "Unit1.h"

int main() {
  try {
    ui::Application->Initialize();
    ui::Application->CreateForm(Form1);
    ui::Application->Run();
  } catch (const std::exception& error) {
    ui::Application->ShowException(error);
  }
  return 0;
}
