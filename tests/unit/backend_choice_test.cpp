// Which backend a program chooses: the option over the variable over what
// the environment offers, with real sockets (and a plain file that is not
// one) in a runtime folder of the test's own.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "backend_choice.h"

namespace {

namespace fs = std::filesystem;
using ui::TBackend;
using ui::TChoiceSource;

// A listening-capable Unix socket bound at `path`, as a compositor makes one.
void MakeSocket(const fs::path& path) {
  const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(fd, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // strcpy does not check the length, so it is checked here; the strict comparison leaves room for
  // the terminating zero.
  ASSERT_LT(path.string().size(), sizeof address.sun_path);
  std::strcpy(address.sun_path, path.c_str());
  ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0) << path;
  // The socket's file stays in the folder after the descriptor is closed. Nobody listens on it, so
  // the cases that expect Wayland rest on the file being a socket, not on a connection being
  // answered.
  close(fd);
}

// Two runtime folders: "with" holds wayland-0, wayland-5 and a plain file
// wayland-9; "without" holds nothing. Elsewhere, an absolute socket.
class BackendChoice : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the unique name over the X's, so this must be a writable array and not a
    // pointer to a literal.
    char pattern[] = "/tmp/drawbench-choice.XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    root_ = pattern;
    fs::create_directory(root_ / "with");
    fs::create_directory(root_ / "without");
    MakeSocket(root_ / "with" / "wayland-0");
    MakeSocket(root_ / "with" / "wayland-5");
    std::ofstream(root_ / "with" / "wayland-9") << "not a socket";
    // Lies beside both runtime folders, so of the cases only those with an absolute path name it.
    MakeSocket(root_ / "elsewhere");
  }
  void TearDown() override { fs::remove_all(root_); }

  fs::path root_;
};

// One row of the table. In the four inputs nullptr means not given or unset, which differs from an
// empty string. For a refused row, backend and source are not compared.
struct ChoiceCase {
  const char* what;
  const char* option;
  const char* variable;
  const char* wayland_display;  // "@/" stands for the test's folder
  const char* runtime_dir;      // "with", "without" or nullptr
  TBackend backend;
  TChoiceSource source;
  const char* refusal;  // non-null: refused, the message contains it
};

TEST_F(BackendChoice, OptionOverVariableOverWhatTheEnvironmentOffers) {
  using enum TBackend;
  constexpr TChoiceSource kOption = TChoiceSource::Option, kVariable = TChoiceSource::Variable,
                          kAuto = TChoiceSource::Automatic;
  // The rows go from precedence, through what the environment offers, to refusals. For example,
  // "wayland-5" with "with" names a bound socket and gives Wayland, while "wayland-9" in the same
  // folder is a plain file and gives X11.
  const ChoiceCase cases[] = {
      {"the option wins over the variable", "x11", "wayland", nullptr, "with", X11, kOption, nullptr},
      {"the option wins over a socket", "x11", nullptr, nullptr, "with", X11, kOption, nullptr},
      {"the option without any display", "wayland", nullptr, nullptr, "without", Wayland, kOption, nullptr},
      {"the variable wins over no socket", nullptr, "wayland", nullptr, "without", Wayland, kVariable, nullptr},
      {"the variable wins over a socket", nullptr, "x11", "wayland-5", "with", X11, kVariable, nullptr},
      {"an empty option and variable count as not given", "", "", nullptr, "with", Wayland, kAuto, nullptr},
      {"wayland-0 when WAYLAND_DISPLAY is unset", nullptr, nullptr, nullptr, "with", Wayland, kAuto, nullptr},
      {"WAYLAND_DISPLAY relative to the runtime folder", nullptr, nullptr, "wayland-5", "with", Wayland, kAuto,
       nullptr},
      {"WAYLAND_DISPLAY absolute", nullptr, nullptr, "@/elsewhere", "without", Wayland, kAuto, nullptr},
      {"WAYLAND_DISPLAY absolute, no runtime folder", nullptr, nullptr, "@/elsewhere", nullptr, Wayland, kAuto,
       nullptr},
      // A client connects to the display named, not to wayland-0 beside it.
      {"WAYLAND_DISPLAY names no socket", nullptr, nullptr, "wayland-3", "with", X11, kAuto, nullptr},
      {"WAYLAND_DISPLAY names a plain file", nullptr, nullptr, "wayland-9", "with", X11, kAuto, nullptr},
      {"WAYLAND_DISPLAY absolute, missing", nullptr, nullptr, "@/nothing", "with", X11, kAuto, nullptr},
      {"no socket in the runtime folder", nullptr, nullptr, nullptr, "without", X11, kAuto, nullptr},
      {"a relative name without a runtime folder", nullptr, nullptr, "wayland-0", nullptr, X11, kAuto, nullptr},
      {"nothing at all", nullptr, nullptr, nullptr, nullptr, X11, kAuto, nullptr},
      {"a bad option", "wayland1", "x11", nullptr, "with", X11, kOption, "--backend: 'wayland1' is not one of x11, wayland"},
      {"names are lower case", "X11", nullptr, nullptr, "with", X11, kOption, "'X11' is not one of x11, wayland"},
      {"a bad variable", nullptr, "gtk", nullptr, "with", X11, kVariable, "DRAWBENCH_BACKEND: 'gtk' is not one of"},
      {"a bad option is refused before a good variable is read", "xorg", "wayland", nullptr, "with", X11, kOption,
       "'xorg'"},
      {"a newline stays out of the one line", "x\n11", nullptr, nullptr, "with", X11, kOption, "'x?11'"},
  };
  for (const ChoiceCase& c : cases) {
    // Names the row in a failure message, as all rows share the same assertions.
    SCOPED_TRACE(c.what);
    std::string display = c.wayland_display ? c.wayland_display : "";
    // Both characters of "@/" are dropped: "@/elsewhere" becomes "elsewhere" under the test's
    // folder. A slash left in front would make the path absolute, and joining would discard the
    // folder.
    if (display.starts_with("@/")) display = (root_ / display.substr(2)).string();
    const std::string runtime = c.runtime_dir ? (root_ / c.runtime_dir).string() : "";
    // An unset value is passed on as nullptr, not as the empty string that stands in for it above.
    // The two strings are named variables so that their pointers stay valid during the call.
    const ui::TChosenBackend chosen = ui::ChooseBackend(
        {c.option, c.variable, c.wayland_display ? display.c_str() : nullptr, c.runtime_dir ? runtime.c_str() : nullptr});
    if (c.refusal) {
      EXPECT_FALSE(chosen.Choice);
      EXPECT_NE(chosen.Refusal.find(c.refusal), std::string::npos) << chosen.Refusal;
      // A refusal must fit on one line even when the rejected name has a newline, which is why
      // that row expects 'x?11'.
      EXPECT_EQ(chosen.Refusal.find('\n'), std::string::npos) << chosen.Refusal;
      // A refusal carries no choice, so the checks below, which read it, are passed over.
      continue;
    }
    // Stops the test before an empty choice is read; the rows after it are then not run.
    ASSERT_TRUE(chosen.Choice) << chosen.Refusal;
    EXPECT_EQ(chosen.Choice->Backend, c.backend);
    EXPECT_EQ(chosen.Choice->Source, c.source);
  }
}

}  // namespace
