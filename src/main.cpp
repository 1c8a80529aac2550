// Program entry: make the window and run the event loop until it is closed.
//
// Exit status:
//   0  the window was closed
//   1  no X display could be opened, or the connection to it broke
//      (ui::ExitDisplayLost)
//   2  a bad argument, or a backend asked for that this build cannot run
//   3  another X client destroyed the window (ui::ExitWindowDestroyed)
// Each but 0 comes with one line on stderr. An X protocol error that leaves
// the display usable is reported on stderr, once per kind, and the program
// goes on.
#include "Unit1.h"

#include <cstdio>
#include <string>
#include <string_view>

#include "backend_choice.h"
#include "drawbench_version.h"

namespace {

constexpr const char* kUsage =
    "Usage: drawbench [--backend x11|wayland] [-h | --help | -V | --version]\n"
    "Opens the benchmark window: fifteen timed tests of how long the desktop\n"
    "takes to show changing numbers, texts and progress bars.\n"
    "\n"
    "  --backend B    draw with x11 or wayland; without it $DRAWBENCH_BACKEND\n"
    "                 says, else Wayland where a Wayland display's socket\n"
    "                 exists ($WAYLAND_DISPLAY, or wayland-0 in\n"
    "                 $XDG_RUNTIME_DIR) and this build has it, else X11\n"
    "  -h, --help     show this help and exit\n"
    "  -V, --version  show the version and exit\n"
    "\n"
    "See drawbench(1); drawbench-batch(1) runs the same tests in rounds.\n";

int Refuse(const std::string& message) {
  std::fprintf(stderr, "drawbench: %s\n", message.c_str());
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  // Answered before the display is opened, so they work without one.
  bool help = false, version = false;
  const char* backend = nullptr;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--backend") {
      if (i + 1 == argc) return Refuse("option '--backend' needs a value");
      backend = argv[++i];
    } else if (arg.starts_with("--backend=")) {
      backend = argv[i] + arg.find('=') + 1;
    } else if ((arg == "--help" || arg == "-h") && !help && !version) {
      help = true;
    } else if ((arg == "--version" || arg == "-V") && !help && !version) {
      version = true;
    } else {
      // The first argument that is not a known option; after -h or -V, any
      // other of them is one too many.
      std::fprintf(stderr, "drawbench: unexpected argument '%s'\n%s", argv[i], kUsage);
      return 2;
    }
    if (backend && !ui::BackendNamed(backend)) return Refuse(ui::UnknownBackendMessage("--backend", backend));
  }
  if (help) {
    std::fputs(kUsage, stdout);
    return 0;
  }
  if (version) {
    std::printf("drawbench %s\n", DRAWBENCH_VERSION);
    return 0;
  }
  // The build with the chosen backend takes over from here, unless it is this one.
  const ui::TChosenBackend chosen = ui::ChooseBackend(ui::ChoiceInputs(backend));
  if (!chosen.Choice) return Refuse(chosen.Refusal);
  if (const std::string refusal = ui::SwitchToChosenBuild(ui::kBuiltBackend, *chosen.Choice, "drawbench", argv);
      !refusal.empty())
    return Refuse(refusal);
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
