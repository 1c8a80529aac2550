// The facts about the machine and display a run is reported with. What the
// system says (host, CPU, its clock, the load) is read here; what the X
// server says is asked in the window part (display_facts) and filled into
// the same MachineInfo.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "environment.h"
#include "placement.h"

namespace batch {

struct CpuClock {
  std::optional<std::string> governor;  // cpufreq scaling_governor, e.g. "performance"
  std::optional<double> mhz;            // the current clock
};
// From /sys/devices/system/cpu/cpuN/cpufreq where readable, the clock
// otherwise from /proc/cpuinfo "cpu MHz"; either may be missing (virtual
// machines often have no cpufreq).
CpuClock ReadCpuClock(int cpu);
// "cpu MHz" of the "processor : cpu" block of a /proc/cpuinfo text.
std::optional<double> ParseCpuInfoMhz(std::string_view cpuinfo, int cpu);

struct LoadAverage {
  double one = 0, five = 0, fifteen = 0;
};
std::optional<LoadAverage> ReadLoadAverage();  // /proc/loadavg
// The first three fields of a /proc/loadavg text.
std::optional<LoadAverage> ParseLoadAverage(std::string_view text);
// A one-line warning when the 1-minute load exceeds 0.5 per CPU, else
// nothing: "the load average is 1.40 on 2 CPUs (over 0.5 per CPU): other
// work competes with the benchmark".
std::optional<std::string> LoadWarning(const LoadAverage& load, unsigned cpus);

struct MachineInfo {
  std::string host;
  std::string cpu;  // model name
  unsigned cpus = 0;
  std::string display;  // as the connection names it: ":0", "host:10.0"
  std::string vendor;   // of the X server
  int release = 0;
  int screen_width = 0, screen_height = 0, depth = 0;
  std::optional<std::string> window_manager;  // none running: nullopt
  std::optional<std::string> compositor;      // none running: nullopt; unnamed: "unnamed"
  std::string font_family;  // the face the window draws with
  double font_pixels = 0;
  bool fallback_font = false;  // not the face the layout was drawn for
  RendererInfo renderer;       // what draws: hardware, software or unknown
  std::string dri;             // the server's direct-rendering extensions and GL's driver (DriText)
  bool xwayland = false;       // the X server is a Wayland compositor's
  std::string display_server = "x11";  // what the window was shown on: "x11" or "wayland"
  // On Wayland: the compositor's family ("weston", "mutter", "wlroots",
  // "KWin", "unknown"), and when it gave the window's buffers back, as the
  // run saw most of them come ("at once", "on replace", "after repaint";
  // nothing when none came back). Nothing on X11.
  std::optional<std::string> wayland_compositor;
  std::optional<std::string> buffer_release;
};

// The server the window was shown by, for a table's cell: the X server's
// name (XServerName), or "Wayland: weston".
std::string DisplayServerName(const MachineInfo& machine);

// Where the runs ran and how busy the machine was.
struct Conditions {
  Placement placement;
  CpuClock clock;  // of the runner's CPU
  std::optional<LoadAverage> load_start, load_end;
};

// The host's name, the CPU model and the number of CPUs; the display's
// fields are left as they are.
MachineInfo SystemFacts();
// The name this machine goes by (gethostname), as SystemFacts gives it.
std::string HostName();

// A file of /proc or /sys: its first line without trailing white space, or
// all of it; empty when it cannot be read.
std::string ReadFirstLine(const std::string& path);
std::string ReadAll(const std::string& path);

// The CPU model from the text of /proc/cpuinfo; "unknown" when it says none.
std::string CpuModel(std::string_view cpuinfo);

// A display reached over the network: DISPLAY names a host (other than
// "unix", the local socket). SSH forwarding ("localhost:10") counts too.
bool IsRemoteDisplay(std::string_view display);

}  // namespace batch
