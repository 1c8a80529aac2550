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
#include <cstring>

#include "drawbench_version.h"

namespace {

constexpr const char* kUsage =
    "Usage: drawbench [-h | --help | -V | --version]\n"
    "Opens the benchmark window: fifteen timed tests of how long the desktop\n"
    "takes to show changing numbers, texts and progress bars.\n"
    "See drawbench(1); drawbench-batch(1) runs the same tests in rounds.\n";

}  // namespace

int main(int argc, char** argv) {
  // Answered before the display is opened, so they work without one.
  if (argc > 1) {
    const bool help = std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0;
    const bool version = std::strcmp(argv[1], "--version") == 0 || std::strcmp(argv[1], "-V") == 0;
    if (argc == 2 && help) {
      std::fputs(kUsage, stdout);
      return 0;
    }
    if (argc == 2 && version) {
      std::printf("drawbench %s\n", DRAWBENCH_VERSION);
      return 0;
    }
    // The first argument that is not a known option; after one, any other
    // is one too many.
    std::fprintf(stderr, "drawbench: unexpected argument '%s'\n%s", argv[help || version ? 2 : 1], kUsage);
    return 2;
  }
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
