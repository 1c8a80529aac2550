// Where the runner and the X server run, chosen and recorded: the same build
// takes up to half as long again per cycle when the scheduler happens to put
// the two on different CPUs. Also the machine state a report should show next
// to its figures (CPU clock, load). Linux only; no X here, the display
// connection is passed as its socket.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace batch {

// Same: runner and server share one CPU. Apart: each has a CPU of its own.
// Free: the scheduler decides, as it does for any program.
enum class CpuMode { Same, Apart, Free };

std::string_view CpuModeName(CpuMode mode);  // "same", "apart", "free"
std::optional<CpuMode> ParseCpuMode(std::string_view name);

// The process at the other end of a connected Unix socket (SO_PEERCRED):
// for the display connection, the X server. Nothing for a socket that is not
// a Unix one (a TCP display, remote or localhost:N), for an invalid fd, or
// when that process no longer exists or is not visible from here.
std::optional<pid_t> SocketPeerPid(int fd);

// The Xwayland that serves the X connections of `peer`, the process that
// holds the display's socket: its one child called Xwayland, when `peer` is
// not an Xwayland itself. Nothing for a peer that is the X server.
std::optional<pid_t> XwaylandOf(pid_t peer);

struct Placement {
  CpuMode mode = CpuMode::Free;
  // The asked-for placement is in force. Always true for Free, which asks
  // for nothing.
  bool applied = false;
  // Why not, when !applied: "remote display", "only one CPU available",
  // "no permission to set the X server's affinity (EPERM)", ...
  std::string not_applied_reason;
  std::optional<pid_t> server_pid;
  std::string server_command;  // /proc/PID/comm when readable: "Xvfb", "Xorg", "Xwayland"
  // Under XWayland the display's socket is the Wayland compositor's, which
  // hands each connection to its Xwayland: the X server above is that
  // Xwayland, and this the compositor (left where it runs). Nothing otherwise.
  std::optional<pid_t> compositor_pid;
  std::string compositor_command;  // "weston", "mutter"
  // The affinity in force during the run (the calling thread's and the
  // server's main thread's); empty when it could not be read.
  std::vector<int> runner_cpus, server_cpus;
};

// Puts the runner (every thread of this process) and the X server (every
// thread of it; under XWayland the Xwayland behind the display's socket,
// see XwaylandOf) where the mode asks, for as long as it lives, and puts back
// every affinity it changed when it is destroyed or Restore() is called.
// A SIGINT, SIGTERM or SIGHUP meanwhile also puts them back, then ends the
// process by that signal as if nothing had caught it (a signal that was
// ignored stays ignored); the handlers that were there before are back after
// Restore(). Failing to pin is never fatal: placement() says why, and
// whatever was changed on the way has been put back. One Pinning at a time
// per process: the signal handlers are process-wide. A native Wayland
// client (`wayland_client`) draws through the compositor itself: that is the
// server placed, whatever Xwayland it runs for others.
class Pinning {
 public:
  Pinning(CpuMode mode, std::optional<pid_t> server_pid, bool remote_display, bool wayland_client = false);
  ~Pinning();
  Pinning(const Pinning&) = delete;
  Pinning& operator=(const Pinning&) = delete;

  // Idempotent. After it, placement() still describes the run.
  void Restore();
  const Placement& placement() const { return placement_; }

 private:
  void Apply();
  void Fail(std::string reason);

  Placement placement_;
  bool owns_state_ = false;  // this object holds the process-wide saved masks and handlers
  int pinned_runner_ = -1, pinned_server_ = -1;
};

// CPU numbers as a header shows them: "1", "0,1", "0-3", "0-3,6".
std::string CpuList(const std::vector<int>& cpus);

}  // namespace batch
