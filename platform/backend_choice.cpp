#include "backend_choice.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace ui {

namespace {

// Set for the build this program execs, so that it knows it was switched
// to and never switches again: two builds that each think the other is
// the right one (a misnamed copy, a broken package) would otherwise exec
// each other for ever.
constexpr const char* kSwitchedVariable = "DRAWBENCH_BACKEND_SWITCHED";

constexpr std::pair<TBackend, const char*> kNames[] = {{TBackend::X11, "x11"}, {TBackend::Wayland, "wayland"}};

bool Given(const char* value) { return value && *value; }

std::string ProgramOf(TBackend backend, std::string_view program) {
  return std::string(program) + (backend == TBackend::Wayland ? "-wayland" : "");
}

// This executable's folder: the build tree keeps both builds side by side.
std::string OwnFolder() {
  char path[4096];
  const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
  if (n <= 0) return "";
  const std::string exe(path, static_cast<size_t>(n));
  return exe.substr(0, exe.rfind('/'));
}

// Where the package puts the build for `backend`: the Wayland builds are
// run by the installed programs, not from PATH, so they go to libexec.
const char* InstalledFolder(TBackend backend) {
  return backend == TBackend::Wayland ? DRAWBENCH_LIBEXEC_DIR : DRAWBENCH_BIN_DIR;
}

bool Runnable(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(path.c_str(), X_OK) == 0;
}

std::string Said(const TBackendChoice& choice) {
  const std::string name = BackendName(choice.Backend);
  return choice.Source == TChoiceSource::Option ? "--backend " + name : std::string(kBackendVariable) + "=" + name;
}

}  // namespace

const char* BackendName(TBackend backend) {
  for (const auto& [b, name] : kNames)
    if (b == backend) return name;
  return "?";
}

std::optional<TBackend> BackendNamed(std::string_view name) {
  for (const auto& [backend, n] : kNames)
    if (name == n) return backend;
  return std::nullopt;
}

std::string UnknownBackendMessage(std::string_view where, std::string_view value) {
  std::string message = std::string(where) + ": '";
  // One line on the terminal whatever was given.
  for (const char c : value) message += static_cast<unsigned char>(c) < 0x20 || c == 0x7f ? '?' : c;
  message += "' is not one of ";
  for (const auto& [backend, name] : kNames) message += std::string(name) + ", ";
  message.resize(message.size() - 2);
  return message;
}

TChoiceInputs ChoiceInputs(const char* option) {
  return {option, std::getenv(kBackendVariable), std::getenv("WAYLAND_DISPLAY"), std::getenv("XDG_RUNTIME_DIR")};
}

bool WaylandSocketExists(const char* wayland_display, const char* runtime_dir) {
  // What a Wayland client connects to: the name as given when absolute,
  // else in the runtime folder, which it needs then.
  const std::string name = Given(wayland_display) ? wayland_display : "wayland-0";
  std::string path = name;
  if (name[0] != '/') {
    if (!Given(runtime_dir)) return false;
    path = std::string(runtime_dir) + "/" + name;
  }
  struct stat st {};
  return stat(path.c_str(), &st) == 0 && S_ISSOCK(st.st_mode);
}

TChosenBackend ChooseBackend(const TChoiceInputs& inputs) {
  const auto named = [](const char* where, const char* value, TChoiceSource source) {
    TChosenBackend chosen;
    if (const std::optional<TBackend> backend = BackendNamed(value))
      chosen.Choice = TBackendChoice{*backend, source};
    else
      chosen.Refusal = UnknownBackendMessage(where, value);
    return chosen;
  };
  if (Given(inputs.Option)) return named("--backend", inputs.Option, TChoiceSource::Option);
  if (Given(inputs.Variable)) return named(kBackendVariable, inputs.Variable, TChoiceSource::Variable);
  const bool wayland = WaylandSocketExists(inputs.WaylandDisplay, inputs.RuntimeDir);
  return {TBackendChoice{wayland ? TBackend::Wayland : TBackend::X11, TChoiceSource::Automatic}, ""};
}

std::string BuildFor(TBackend backend, std::string_view program) {
  const std::string name = ProgramOf(backend, program);
  for (const std::string& folder : {OwnFolder(), std::string(InstalledFolder(backend))})
    if (!folder.empty() && Runnable(folder + "/" + name)) return folder + "/" + name;
  return "";
}

std::string SwitchToChosenBuild(TBackend built, const TBackendChoice& choice, std::string_view program,
                                char** argv) {
  const bool switched = std::getenv(kSwitchedVariable) != nullptr;
  // Gone at once: what this program starts in turn (a session's processes)
  // chooses afresh.
  unsetenv(kSwitchedVariable);
  if (choice.Backend == built) return "";
  const std::string wanted = ProgramOf(choice.Backend, program);
  if (switched)
    return "started as " + wanted + ", but this is " + ProgramOf(built, program) + " (the " + BackendName(built) +
           " build): not switching again";
  const std::string build = BuildFor(choice.Backend, program);
  if (build.empty()) {
    // A desktop with a Wayland display still runs X11 programs: the
    // automatic choice settles for this build.
    if (choice.Source == TChoiceSource::Automatic) return "";
    return Said(choice) + ": this build has no " + BackendName(choice.Backend) + " backend (no " + wanted +
           " beside it or in " + InstalledFolder(choice.Backend) + ")";
  }
  std::vector<char*> args;
  std::string path = build;
  args.push_back(path.data());
  for (char** arg = argv && *argv ? argv + 1 : argv; arg && *arg; ++arg) args.push_back(*arg);
  args.push_back(nullptr);
  setenv(kSwitchedVariable, BackendName(choice.Backend), 1);
  execv(build.c_str(), args.data());
  const int error = errno;
  unsetenv(kSwitchedVariable);
  return "cannot run " + build + ": " + std::strerror(error);
}

}  // namespace ui
