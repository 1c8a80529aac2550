#include "placement.h"

#include <sched.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

#include "machine.h"

namespace batch {
namespace {

// ---- The process-wide state the signal handler reads -------------------
// Fixed arrays: the handler may neither allocate nor take locks. An entry is
// written before the count that publishes it, and the count is raised before
// the affinity is changed, so a signal at any moment restores everything
// changed so far (restoring one not yet changed is harmless).
constexpr int kMaxSaved = 1024;  // threads of the runner and the server together
struct SavedMask {
  pid_t tid;
  cpu_set_t mask;
};
SavedMask g_saved[kMaxSaved];
std::atomic<int> g_saved_count{0};
std::atomic<bool> g_in_use{false};

constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP};
constexpr int kSignalCount = static_cast<int>(std::size(kSignals));
struct sigaction g_previous[kSignalCount];
bool g_installed[kSignalCount];

// The raw system call: the handler must not depend on what a library
// wrapper might do.
long SetAffinity(pid_t tid, const cpu_set_t& mask) {
  return syscall(SYS_sched_setaffinity, tid, sizeof mask, &mask);
}

void RestoreSaved() {
  for (int i = g_saved_count.load(std::memory_order_acquire) - 1; i >= 0; --i)
    SetAffinity(g_saved[i].tid, g_saved[i].mask);
}

extern "C" void RestoreAndDie(int sig) {
  RestoreSaved();
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  sigemptyset(&dfl.sa_mask);
  sigaction(sig, &dfl, nullptr);
  // The signal is blocked while its handler runs: this one is delivered, with
  // the default action, as the handler returns, so the exit status names it.
  raise(sig);
}

void InstallHandlers() {
  // The platform ends the process with quick_exit when the display fails it.
  [[maybe_unused]] static const bool on_quick_exit = std::at_quick_exit(RestoreSaved) == 0;
  struct sigaction ours {};
  ours.sa_handler = RestoreAndDie;
  sigemptyset(&ours.sa_mask);
  for (int sig : kSignals) sigaddset(&ours.sa_mask, sig);  // one restore at a time
  for (int i = 0; i < kSignalCount; ++i) {
    sigaction(kSignals[i], nullptr, &g_previous[i]);
    // An ignored signal (SIGHUP under nohup) must not start ending the
    // process because we are here.
    g_installed[i] = g_previous[i].sa_handler != SIG_IGN;
    if (g_installed[i]) sigaction(kSignals[i], &ours, nullptr);
  }
}

void UninstallHandlers() {
  for (int i = 0; i < kSignalCount; ++i) {
    if (g_installed[i]) sigaction(kSignals[i], &g_previous[i], nullptr);
    g_installed[i] = false;
  }
}

const SavedMask* FindSaved(pid_t tid) {
  const int n = g_saved_count.load(std::memory_order_relaxed);
  for (int i = 0; i < n; ++i)
    if (g_saved[i].tid == tid) return &g_saved[i];
  return nullptr;
}

// ---- Reading affinities ------------------------------------------------

std::string ErrnoName(int err) {
  if (const char* name = strerrorname_np(err)) return name;
  return "errno " + std::to_string(err);
}

std::optional<cpu_set_t> GetAffinity(pid_t tid) {
  cpu_set_t mask;
  CPU_ZERO(&mask);
  if (sched_getaffinity(tid, sizeof mask, &mask) != 0) return std::nullopt;
  return mask;
}

std::vector<int> Cpus(const cpu_set_t& mask) {
  std::vector<int> cpus;
  for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
    if (CPU_ISSET(cpu, &mask)) cpus.push_back(cpu);
  return cpus;
}

std::vector<int> CpusOf(pid_t tid) {
  const auto mask = GetAffinity(tid);
  return mask ? Cpus(*mask) : std::vector<int>{};
}

cpu_set_t Only(int cpu) {
  cpu_set_t mask;
  CPU_ZERO(&mask);
  CPU_SET(cpu, &mask);
  return mask;
}

// The threads of a process; the process itself when its task list cannot
// be read.
std::vector<pid_t> Tasks(pid_t pid) {
  std::vector<pid_t> tids;
  std::error_code ec;
  const std::filesystem::path dir = "/proc/" + std::to_string(pid) + "/task";
  for (std::filesystem::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    pid_t tid = 0;
    const auto [ptr, err] = std::from_chars(name.data(), name.data() + name.size(), tid);
    if (err == std::errc() && ptr == name.data() + name.size() && tid > 0) tids.push_back(tid);
  }
  if (tids.empty()) tids.push_back(pid);
  return tids;
}

std::string CommandOf(pid_t pid) { return ReadFirstLine("/proc/" + std::to_string(pid) + "/comm"); }

// The CPUs a choice is made from, best first. CPU 0 comes last: on many
// machines it takes interrupts (timer, network, disk) that nobody balanced
// away, and those would land inside the timed cycles of whatever runs there.
std::vector<int> ByPreference(const cpu_set_t& mask) {
  std::vector<int> cpus = Cpus(mask);
  if (!cpus.empty() && cpus.front() == 0) std::rotate(cpus.begin(), cpus.begin() + 1, cpus.end());
  return cpus;
}

enum class PinResult { Done, Refused, TooManyThreads };

// Sets every thread of `pid` to `target`, remembering each one's mask
// first. Threads started meanwhile inherit the mask of the one that started
// them, possibly before it was changed, so the list is read again until no
// new thread shows up.
PinResult PinProcess(pid_t pid, const cpu_set_t& target, int& err) {
  for (int pass = 0; pass < 4; ++pass) {
    bool any_new = false;
    for (pid_t tid : Tasks(pid)) {
      if (FindSaved(tid)) continue;
      any_new = true;
      const auto original = GetAffinity(tid);
      if (!original) {
        if (errno == ESRCH) continue;  // the thread ended
        err = errno;
        return PinResult::Refused;
      }
      const int n = g_saved_count.load(std::memory_order_relaxed);
      if (n == kMaxSaved) return PinResult::TooManyThreads;
      g_saved[n] = {tid, *original};
      g_saved_count.store(n + 1, std::memory_order_release);
      if (SetAffinity(tid, target) != 0 && errno != ESRCH) {
        err = errno;
        return PinResult::Refused;
      }
    }
    if (!any_new) break;
  }
  return PinResult::Done;
}

// A thread the process started while it was pinned inherited the pinned
// mask and is not among the saved ones: it gets the original mask of the
// process's main thread.
void ReleaseNewThreads(pid_t pid, int pinned_cpu) {
  const SavedMask* main_thread = FindSaved(pid);
  if (!main_thread || pinned_cpu < 0) return;
  const cpu_set_t pinned = Only(pinned_cpu);
  for (pid_t tid : Tasks(pid)) {
    if (FindSaved(tid)) continue;
    const auto mask = GetAffinity(tid);
    if (mask && CPU_EQUAL(&*mask, &pinned)) SetAffinity(tid, main_thread->mask);
  }
}

}  // namespace

// ---- Modes -------------------------------------------------------------

std::string_view CpuModeName(CpuMode mode) {
  switch (mode) {
    case CpuMode::Same: return "same";
    case CpuMode::Apart: return "apart";
    case CpuMode::Free: return "free";
  }
  return "free";
}

std::optional<CpuMode> ParseCpuMode(std::string_view name) {
  for (CpuMode mode : {CpuMode::Same, CpuMode::Apart, CpuMode::Free})
    if (name == CpuModeName(mode)) return mode;
  return std::nullopt;
}

// ---- The server's process ----------------------------------------------

std::optional<pid_t> SocketPeerPid(int fd) {
  if (fd < 0) return std::nullopt;
  sockaddr_storage addr{};
  socklen_t addr_len = sizeof addr;
  if (getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &addr_len) != 0 ||
      addr.ss_family != AF_UNIX)
    return std::nullopt;
  ucred cred{};
  socklen_t cred_len = sizeof cred;
  // pid 0: not connected, or the peer lives in another pid namespace.
  if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &cred_len) != 0 || cred.pid <= 0)
    return std::nullopt;
  // The credentials are those of when the connection was made.
  if (kill(cred.pid, 0) != 0 && errno != EPERM) return std::nullopt;
  return cred.pid;
}

// The compositor listens on the X socket and passes the listening fds to
// the Xwayland it starts (weston on the first connection, mutter at once),
// so the socket's peer is the compositor and the Xwayland its child. Its
// child and nothing looser (a process whose arguments name the display,
// say): only the peer itself is vouched for by the kernel, and a compositor
// runs one Xwayland.
std::optional<pid_t> XwaylandOf(pid_t peer) {
  if (CommandOf(peer) == "Xwayland") return std::nullopt;
  std::optional<pid_t> found;
  // A child may have been started by any of the peer's threads.
  for (pid_t tid : Tasks(peer)) {
    std::ifstream children("/proc/" + std::to_string(peer) + "/task/" + std::to_string(tid) + "/children");
    for (pid_t child; children >> child;) {
      if (CommandOf(child) != "Xwayland") continue;
      if (found && *found != child) return std::nullopt;  // which one would it be?
      found = child;
    }
  }
  return found;
}

// ---- Pinning -----------------------------------------------------------

Pinning::Pinning(CpuMode mode, std::optional<pid_t> server_pid, bool remote_display, bool wayland_client) {
  placement_.mode = mode;
  placement_.server_pid = remote_display ? std::nullopt : server_pid;
  if (placement_.server_pid) {
    if (const auto xwayland = wayland_client ? std::nullopt : XwaylandOf(*placement_.server_pid)) {
      placement_.compositor_pid = placement_.server_pid;
      placement_.compositor_command = CommandOf(*placement_.compositor_pid);
      placement_.server_pid = xwayland;
    }
    placement_.server_command = CommandOf(*placement_.server_pid);
  }
  if (mode == CpuMode::Free) {
    placement_.applied = true;
  } else if (remote_display) {
    placement_.not_applied_reason = "remote display";
  } else if (!placement_.server_pid) {
    placement_.not_applied_reason = "X server process not found";
  } else if (*placement_.server_pid == getpid()) {
    placement_.not_applied_reason = "the display's peer is this process";
  } else if (g_in_use.exchange(true)) {
    placement_.not_applied_reason = "another placement is already in force";
  } else {
    owns_state_ = true;
    Apply();
  }
  placement_.runner_cpus = CpusOf(0);
  if (placement_.server_pid) placement_.server_cpus = CpusOf(*placement_.server_pid);
}

Pinning::~Pinning() { Restore(); }

void Pinning::Fail(std::string reason) {
  placement_.applied = false;
  placement_.not_applied_reason = std::move(reason);
  Restore();
}

void Pinning::Apply() {
  const pid_t server = *placement_.server_pid;
  // What the runner may use is the calling thread's mask; for the server,
  // its main thread's, which does the drawing.
  const auto runner_mask = GetAffinity(0);
  if (!runner_mask) {
    const int err = errno;
    return Fail("could not read the runner's affinity (" + ErrnoName(err) + ")");
  }
  const auto server_mask = GetAffinity(server);
  if (!server_mask) {
    const int err = errno;
    return Fail("could not read the X server's affinity (" + ErrnoName(err) + ")");
  }
  cpu_set_t both;
  CPU_AND(&both, &*runner_mask, &*server_mask);

  const std::vector<int> shared = ByPreference(both);
  if (placement_.mode == CpuMode::Same) {
    if (shared.empty()) return Fail("the runner and the X server have no CPU in common");
    pinned_runner_ = pinned_server_ = shared.front();
  } else if (shared.size() >= 2) {
    pinned_runner_ = shared[0];
    pinned_server_ = shared[1];
  } else {
    // Apart needs no shared CPU: any two different ones that each may use.
    for (int r : ByPreference(*runner_mask)) {
      for (int s : ByPreference(*server_mask))
        if (s != r) {
          pinned_runner_ = r;
          pinned_server_ = s;
          break;
        }
      if (pinned_server_ >= 0) break;
    }
    if (pinned_server_ < 0) return Fail("only one CPU available");
  }

  // Handlers first, so that no change is ever left without a way back.
  InstallHandlers();
  // The server first: it is the one we may not be allowed to move (an Xorg
  // of another user), and then nothing of ours has been moved yet.
  int err = 0;
  switch (PinProcess(server, Only(pinned_server_), err)) {
    case PinResult::Done: break;
    case PinResult::TooManyThreads: return Fail("the X server has too many threads");
    case PinResult::Refused:
      return Fail(err == EPERM ? "no permission to set the X server's affinity (EPERM)"
                               : "could not set the X server's affinity (" + ErrnoName(err) + ")");
  }
  switch (PinProcess(getpid(), Only(pinned_runner_), err)) {
    case PinResult::Done: break;
    case PinResult::TooManyThreads: return Fail("the runner has too many threads");
    case PinResult::Refused: return Fail("could not set the runner's affinity (" + ErrnoName(err) + ")");
  }
  placement_.applied = true;
}

void Pinning::Restore() {
  if (!owns_state_) return;
  RestoreSaved();
  if (placement_.server_pid) ReleaseNewThreads(*placement_.server_pid, pinned_server_);
  ReleaseNewThreads(getpid(), pinned_runner_);
  UninstallHandlers();
  g_saved_count.store(0, std::memory_order_release);
  g_in_use.store(false);
  owns_state_ = false;
}

std::string CpuList(const std::vector<int>& cpus) {
  std::vector<int> sorted = cpus;
  std::sort(sorted.begin(), sorted.end());
  sorted.erase(std::unique(sorted.begin(), sorted.end()), sorted.end());
  std::string list;
  for (size_t i = 0; i < sorted.size();) {
    size_t j = i;
    while (j + 1 < sorted.size() && sorted[j + 1] == sorted[j] + 1) ++j;
    if (!list.empty()) list += ',';
    list += std::to_string(sorted[i]);
    // Two in a row read better as a pair than as a range.
    if (j == i + 1) list += ',' + std::to_string(sorted[j]);
    else if (j > i + 1) list += '-' + std::to_string(sorted[j]);
    i = j + 1;
  }
  return list;
}

}  // namespace batch
