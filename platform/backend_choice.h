// Which display backend a program draws with, and the switch to the build
// that has it. Each executable links exactly one backend; the installed
// programs are the X11 builds, and a Wayland build of each lives beside
// them (drawbench-wayland, drawbench-batch-wayland). When the choice is not
// the running build's backend, the program replaces itself with the other
// build, same arguments, same environment.
//
// The choice, strongest first:
//   --backend x11|wayland       the option (the program reads it)
//   DRAWBENCH_BACKEND=...       the environment, as toolkits take theirs
//   automatic                   Wayland where a Wayland display's socket
//                               exists, else X11
// Neutral: no window-system header.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace ui {

enum class TBackend { X11, Wayland };

// "x11", "wayland": the names the option, the variable and the reports use.
const char* BackendName(TBackend backend);
std::optional<TBackend> BackendNamed(std::string_view name);
// What a bad name is told: "<where>: '<value>' is not one of x11, wayland".
std::string UnknownBackendMessage(std::string_view where, std::string_view value);

// The backend this program is linked with: each backend's library defines
// DRAWBENCH_BUILT_BACKEND (X11 or Wayland) for whatever links it.
#ifdef DRAWBENCH_BUILT_BACKEND
inline constexpr TBackend kBuiltBackend = TBackend::DRAWBENCH_BUILT_BACKEND;
#endif

inline constexpr const char* kBackendVariable = "DRAWBENCH_BACKEND";

// Where the choice came from: a build without the chosen backend refuses
// an explicit choice and quietly keeps X11 for the automatic one.
enum class TChoiceSource { Option, Variable, Automatic };

struct TBackendChoice {
  TBackend Backend = TBackend::X11;
  TChoiceSource Source = TChoiceSource::Automatic;
};

// What the choice reads. Null or empty: not given.
struct TChoiceInputs {
  const char* Option = nullptr;          // --backend's value
  const char* Variable = nullptr;        // $DRAWBENCH_BACKEND
  const char* WaylandDisplay = nullptr;  // $WAYLAND_DISPLAY
  const char* RuntimeDir = nullptr;      // $XDG_RUNTIME_DIR
};
// The inputs from this process's environment, with the option's value.
TChoiceInputs ChoiceInputs(const char* option);

// The choice, or a one-line refusal (a name that is not a backend's).
struct TChosenBackend {
  std::optional<TBackendChoice> Choice;
  std::string Refusal;
};
TChosenBackend ChooseBackend(const TChoiceInputs& inputs);

// The socket a Wayland client would connect to exists: $WAYLAND_DISPLAY
// (absolute, or relative to $XDG_RUNTIME_DIR), wayland-0 when it is unset.
bool WaylandSocketExists(const char* wayland_display, const char* runtime_dir);

// The build of `program` ("drawbench", "drawbench-batch": the X11 build's
// name) for `backend`: beside this executable first (a build tree), then
// where the package installs it (libexec for the Wayland build, bin for
// the X11 one). Empty when there is none.
std::string BuildFor(TBackend backend, std::string_view program);

// What a program does with its choice before anything else. When the
// choice is `built`, returns with nothing to say: go on. When it is the
// other backend, execs that build with `argv` and the environment, and
// returns only when it cannot: with a refusal when the choice was explicit,
// or with nothing (go on with this build) when it was automatic. A process
// started by this switch never switches again: if it still is not the
// build the choice wants, it refuses.
std::string SwitchToChosenBuild(TBackend built, const TBackendChoice& choice, std::string_view program,
                                char** argv);

}  // namespace ui
