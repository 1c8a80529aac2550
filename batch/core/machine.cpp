#include "machine.h"

#include <unistd.h>

#include <fstream>
#include <sstream>
#include <thread>

namespace batch {

MachineInfo SystemFacts() {
  MachineInfo m;
  char host[256] = "";
  gethostname(host, sizeof host - 1);
  m.host = host;
  std::ifstream in("/proc/cpuinfo");
  std::ostringstream cpuinfo;
  cpuinfo << in.rdbuf();
  m.cpu = CpuModel(cpuinfo.str());
  m.cpus = std::thread::hardware_concurrency();
  return m;
}

bool IsRemoteDisplay(std::string_view display) {
  if (display.empty() || display[0] == '/') return false;  // a socket path is local
  const size_t colon = display.rfind(':');
  if (colon == std::string_view::npos) return false;
  const std::string_view host = display.substr(0, colon);
  return !host.empty() && host != "unix";
}

std::string CpuModel(std::string_view cpuinfo) {
  // x86 says "model name"; other architectures use other keys.
  static constexpr std::string_view keys[] = {"model name", "Model", "Hardware", "cpu model", "Processor", "cpu"};
  const auto trim = [](std::string_view s) {
    const size_t first = s.find_first_not_of(" \t");
    if (first == std::string_view::npos) return std::string_view();
    const size_t last = s.find_last_not_of(" \t\r");
    return s.substr(first, last - first + 1);
  };
  for (std::string_view key : keys) {
    size_t start = 0;
    while (start < cpuinfo.size()) {
      size_t end = cpuinfo.find('\n', start);
      if (end == std::string_view::npos) end = cpuinfo.size();
      const std::string_view line = cpuinfo.substr(start, end - start);
      start = end + 1;
      const size_t colon = line.find(':');
      if (colon == std::string_view::npos || trim(line.substr(0, colon)) != key) continue;
      const std::string_view value = trim(line.substr(colon + 1));
      if (!value.empty()) return std::string(value);
    }
  }
  return "unknown";
}

}  // namespace batch
