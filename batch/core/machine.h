// The facts about the machine and display a run is reported with. What the
// system says (host, CPU) is read here; what the X server says is asked in
// the window part (display_facts) and filled into the same MachineInfo.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "environment.h"
#include "placement.h"

namespace batch {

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
};

// Where the runs ran and how busy the machine was.
struct Conditions {
  Placement placement;
  CpuClock clock;  // of the runner's CPU
  std::optional<LoadAverage> load_start, load_end;
};

// The host's name, the CPU model and the number of CPUs; the display's
// fields are left as they are.
MachineInfo SystemFacts();

// The CPU model from the text of /proc/cpuinfo; "unknown" when it says none.
std::string CpuModel(std::string_view cpuinfo);

// A display reached over the network: DISPLAY names a host (other than
// "unix", the local socket). SSH forwarding ("localhost:10") counts too.
bool IsRemoteDisplay(std::string_view display);

}  // namespace batch
