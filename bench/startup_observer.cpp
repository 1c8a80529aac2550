// drawbench-startup-observer: launches a program and times, as another X
// client sees it, how long its top-level window takes to be shown.
//
// The clock starts just before the launch. The window is the first top-level
// one whose WM_NAME is the title given; it counts as shown at the first map
// event after which it is viewable: its own map when there is no window
// manager, else the later of its own map and its frame's (a reparenting
// window manager maps the window inside its frame). Every window made on the
// root is watched from its CreateNotify on, and a window taken into a frame
// is looked at then, so the program's window is known by the time it maps.
//
// Then, after a short settling time, it reads the program's resident memory,
// closes the window the way a window manager does (WM_DELETE_WINDOW) and
// waits for the program to exit.
//
// Prints one line: map_ms=... cpu_ms=... wait_ms=... rss_kib=... hwm_kib=...
// exit=..., where cpu_ms is the processor time the program's main thread had
// used by the map and wait_ms the time it had waited for a processor (both
// from /proc/PID/schedstat; other threads are not counted): on a shared
// machine they tell the program's own work from the queueing.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <unordered_set>

namespace {

using Clock = std::chrono::steady_clock;

double Milliseconds(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// Windows may go away between their CreateNotify and our questions.
int IgnoreErrors(Display*, XErrorEvent*) { return 0; }

[[noreturn]] void Usage(const char* program, int status) {
  std::fprintf(status ? stderr : stdout,
               "usage: %s [--settle MS] [--timeout S] TITLE PROGRAM [ARG...]\n"
               "Launches PROGRAM, waits until its window titled TITLE is viewable and prints\n"
               "map_ms (from the launch), rss_kib and hwm_kib (resident memory after MS\n"
               "milliseconds, default 200), and the exit status after the window is closed.\n",
               program);
  std::exit(status);
}

long StatusKib(pid_t pid, const char* field) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  const size_t n = std::strlen(field);
  while (std::getline(status, line))
    if (line.compare(0, n, field) == 0 && line.size() > n && line[n] == ':') return std::atol(line.c_str() + n + 1);
  return -1;
}

// Processor time used and time spent waiting to run, in ms.
bool Schedule(pid_t pid, double& cpu_ms, double& wait_ms) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/schedstat");
  unsigned long long run_ns = 0, wait_ns = 0;
  if (!(stat >> run_ns >> wait_ns)) return false;
  cpu_ms = run_ns / 1e6;
  wait_ms = wait_ns / 1e6;
  return true;
}

bool HasTitle(Display* display, Window window, const char* title) {
  char* name = nullptr;
  const bool same = XFetchName(display, window, &name) && name && std::strcmp(name, title) == 0;
  if (name) XFree(name);
  return same;
}

bool Viewable(Display* display, Window window) {
  XWindowAttributes attributes;
  return XGetWindowAttributes(display, window, &attributes) && attributes.map_state == IsViewable;
}

// Waits up to `limit` for the child to exit; its status, or -1.
int WaitExit(pid_t pid, Clock::duration limit) {
  const auto deadline = Clock::now() + limit;
  int status = 0;
  while (Clock::now() < deadline) {
    const pid_t done = waitpid(pid, &status, WNOHANG);
    if (done == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return -1;
}

}  // namespace

int main(int argc, char** argv) {
  int settle_ms = 200;
  int timeout_s = 10;
  int arg = 1;
  for (; arg < argc && argv[arg][0] == '-'; ++arg) {
    const std::string option = argv[arg];
    if (option == "--help") Usage(argv[0], 0);
    if (arg + 1 >= argc) Usage(argv[0], 2);
    if (option == "--settle")
      settle_ms = std::atoi(argv[++arg]);
    else if (option == "--timeout")
      timeout_s = std::atoi(argv[++arg]);
    else
      Usage(argv[0], 2);
  }
  if (argc - arg < 2 || settle_ms < 0 || timeout_s <= 0) Usage(argv[0], 2);
  const char* title = argv[arg];
  char** command = argv + arg + 1;

  Display* display = XOpenDisplay(nullptr);
  if (!display) {
    std::fprintf(stderr, "%s: cannot open the X display\n", argv[0]);
    return 1;
  }
  XSetErrorHandler(IgnoreErrors);
  const Window root = DefaultRootWindow(display);
  XSelectInput(display, root, SubstructureNotifyMask);
  const Atom wm_name = XInternAtom(display, "WM_NAME", False);
  const Atom wm_protocols = XInternAtom(display, "WM_PROTOCOLS", False);
  const Atom wm_delete = XInternAtom(display, "WM_DELETE_WINDOW", False);
  XSync(display, False);
  const int fd = ConnectionNumber(display);
  fcntl(fd, F_SETFD, FD_CLOEXEC);

  const auto start = Clock::now();
  const pid_t pid = fork();
  if (pid < 0) {
    std::perror("fork");
    return 1;
  }
  if (pid == 0) {
    execvp(command[0], command);
    std::perror(command[0]);
    _exit(127);
  }

  std::unordered_set<Window> watched;
  Window target = 0;
  double map_ms = -1, cpu_ms = -1, wait_ms = -1;
  bool late = false;
  const auto deadline = start + std::chrono::seconds(timeout_s);
  while (map_ms < 0 && Clock::now() < deadline) {
    if (!XPending(display)) {
      pollfd p{fd, POLLIN, 0};
      // Idle: a map whose events went by unseen (the window manager can map
      // the window before our selection on it or its frame reaches the
      // server) is found here, at most a millisecond late.
      if (poll(&p, 1, 1) == 0 && target && Viewable(display, target)) {
        map_ms = Milliseconds(Clock::now() - start);
        late = true;
        break;
      }
      int status;
      if (waitpid(pid, &status, WNOHANG) == pid) {
        std::fprintf(stderr, "%s: %s exited before its window was shown\n", argv[0], command[0]);
        return 1;
      }
      continue;
    }
    XEvent event;
    XNextEvent(display, &event);
    const auto now = Clock::now();  // before any question of ours delays it
    switch (event.type) {
      case CreateNotify:
        if (event.xcreatewindow.parent == root && !target) {
          XSelectInput(display, event.xcreatewindow.window, StructureNotifyMask | PropertyChangeMask);
          watched.insert(event.xcreatewindow.window);
        }
        break;
      case PropertyNotify:
        if (!target && event.xproperty.atom == wm_name && watched.count(event.xproperty.window) &&
            HasTitle(display, event.xproperty.window, title)) {
          target = event.xproperty.window;
          if (Viewable(display, target)) map_ms = Milliseconds(now - start);  // its map went by unseen
        }
        break;
      case ReparentNotify:
        // A window manager takes the window into its frame once the window
        // asks to be mapped, titled by then even when it was too quick for
        // its PropertyNotify to reach us.
        if (!target && HasTitle(display, event.xreparent.window, title)) {
          target = event.xreparent.window;
          // Its map inside the frame is reported to the frame as well.
          XSelectInput(display, event.xreparent.parent, SubstructureNotifyMask);
        }
        break;
      case MapNotify: {
        const Window mapped = event.xmap.window;
        if (!target && HasTitle(display, mapped, title)) target = mapped;
        if (target && Viewable(display, target)) map_ms = Milliseconds(now - start);
        break;
      }
      default:
        // Any other event of the window or its frame may come after a map
        // we were not told of: look.
        if (target && Viewable(display, target)) map_ms = Milliseconds(now - start);
        break;
    }
  }
  if (map_ms >= 0) Schedule(pid, cpu_ms, wait_ms);
  if (late) std::fprintf(stderr, "%s: the map was seen late, when idle\n", argv[0]);
  if (map_ms < 0) {
    std::fprintf(stderr, "%s: no window titled \"%s\" was shown within %d s\n", argv[0], title, timeout_s);
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    return 1;
  }

  std::this_thread::sleep_for(std::chrono::milliseconds(settle_ms));
  const long rss = StatusKib(pid, "VmRSS");
  const long hwm = StatusKib(pid, "VmHWM");

  XEvent close{};
  close.xclient.type = ClientMessage;
  close.xclient.window = target;
  close.xclient.message_type = wm_protocols;
  close.xclient.format = 32;
  close.xclient.data.l[0] = static_cast<long>(wm_delete);
  close.xclient.data.l[1] = CurrentTime;
  XSendEvent(display, target, False, NoEventMask, &close);
  XFlush(display);
  int exit_status = WaitExit(pid, std::chrono::seconds(timeout_s));
  if (exit_status < 0) {
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    std::fprintf(stderr, "%s: %s did not exit after its window was closed\n", argv[0], command[0]);
  }
  std::printf("map_ms=%.3f cpu_ms=%.3f wait_ms=%.3f rss_kib=%ld hwm_kib=%ld exit=%d\n", map_ms, cpu_ms, wait_ms, rss,
              hwm, exit_status);
  XCloseDisplay(display);
  return exit_status == 0 ? 0 : 1;
}
