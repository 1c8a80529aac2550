/*
 * Gathers facts about the host from the system: its name, CPU model, CPU count, clock and load.
 * Reading a file is kept apart from parsing its text, so the parsers work on any string. A file
 * that cannot be opened reads as empty text, which the parsers turn into "unknown" or nullopt
 * instead of an error. Clock and load figures pass through one strict number conversion, so a
 * malformed field counts as missing.
 */
#include "machine.h"

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <thread>

namespace batch {

namespace {

std::string_view Trim(std::string_view s) {
  const auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
  while (!s.empty() && space(s.front())) s.remove_prefix(1);
  while (!s.empty() && space(s.back())) s.remove_suffix(1);
  return s;
}

template <typename T>
std::optional<T> WholeNumber(std::string_view s) {
  T value{};
  const auto [ptr, err] = std::from_chars(s.data(), s.data() + s.size(), value);
  // The whole text must be the number: "12", but not "12 kHz", " 12" or a value too large for T.
  // Callers therefore trim first.
  if (s.empty() || err != std::errc() || ptr != s.data() + s.size()) return std::nullopt;
  return value;
}

}  // namespace

std::string ReadFirstLine(const std::string& path) {
  std::ifstream in(path);
  std::string line;
  std::getline(in, line);
  while (!line.empty() && std::isspace(static_cast<unsigned char>(line.back()))) line.pop_back();
  return line;
}

std::string ReadAll(const std::string& path) {
  std::ifstream in(path);
  std::ostringstream text;
  // Copies until end of file without asking for the size, which /proc files report as 0.
  text << in.rdbuf();
  return text.str();
}

std::string HostName() {
  char host[256] = "";
  // The last byte is held back and stays zero, so a name cut to fit is still terminated.
  gethostname(host, sizeof host - 1);
  return host;
}

std::string DisplayServerName(const MachineInfo& m) {
  if (m.display_server == "wayland") return "Wayland: " + m.wayland_compositor.value_or("unknown");
  return XServerName(m.vendor, m.release);
}

MachineInfo SystemFacts() {
  MachineInfo m;
  m.host = HostName();
  m.cpu = CpuModel(ReadAll("/proc/cpuinfo"));
  // May be 0 when the count is not known; LoadWarning allows for that.
  m.cpus = std::thread::hardware_concurrency();
  return m;
}

bool IsRemoteDisplay(std::string_view display) {
  if (display.empty() || display[0] == '/') return false;  // a socket path is local
  // The last colon splits off the display number: "host:10.0" gives "host", while ":0" gives an
  // empty host and is local.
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
  // The order of the keys outranks the order of the lines: the whole text is searched for one key
  // before the next is tried. A key with an empty value does not end the search.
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

std::optional<double> ParseCpuInfoMhz(std::string_view cpuinfo, int cpu) {
  std::optional<int> current;
  while (!cpuinfo.empty()) {
    const size_t eol = cpuinfo.find('\n');
    const std::string_view line = cpuinfo.substr(0, eol);
    cpuinfo.remove_prefix(eol == std::string_view::npos ? cpuinfo.size() : eol + 1);
    const size_t colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    const std::string_view key = Trim(line.substr(0, colon));
    const std::string_view value = Trim(line.substr(colon + 1));
    if (key == "processor") {
      // A value that is not a number clears current, so a clock line after it is not credited to
      // the previous processor.
      current = WholeNumber<int>(value);
    } else if (key == "cpu MHz" && current == cpu) {
      const auto mhz = WholeNumber<double>(value);
      // from_chars also accepts "inf" and "nan", hence the finite check.
      if (mhz && *mhz > 0 && std::isfinite(*mhz)) return mhz;
      return std::nullopt;
    }
  }
  return std::nullopt;
}

CpuClock ReadCpuClock(int cpu) {
  CpuClock clock;
  const std::string dir = "/sys/devices/system/cpu/cpu" + std::to_string(cpu) + "/cpufreq/";
  if (std::string governor = ReadFirstLine(dir + "scaling_governor"); !governor.empty())
    clock.governor = std::move(governor);
  // cpufreq gives kHz: 2400500 becomes 2400.5 MHz. A missing, malformed or zero figure falls back
  // to /proc/cpuinfo.
  if (const auto khz = WholeNumber<long>(ReadFirstLine(dir + "scaling_cur_freq")); khz && *khz > 0)
    clock.mhz = *khz / 1000.0;
  else
    clock.mhz = ParseCpuInfoMhz(ReadAll("/proc/cpuinfo"), cpu);
  return clock;
}

std::optional<LoadAverage> ParseLoadAverage(std::string_view text) {
  double fields[3];
  for (double& field : fields) {
    text = Trim(text);
    // With no blank left, npos is cut to the text's length, keeping remove_prefix in range. Fewer
    // than three fields leave an empty one, which is refused.
    const size_t end = std::min(text.find_first_of(" \t\n"), text.size());
    const auto value = WholeNumber<double>(text.substr(0, end));
    if (!value || !std::isfinite(*value) || *value < 0) return std::nullopt;
    field = *value;
    text.remove_prefix(end);
  }
  return LoadAverage{fields[0], fields[1], fields[2]};
}

std::optional<LoadAverage> ReadLoadAverage() { return ParseLoadAverage(ReadAll("/proc/loadavg")); }

std::optional<std::string> LoadWarning(const LoadAverage& load, unsigned cpus) {
  cpus = std::max(cpus, 1u);
  // Exactly half is not warned about: on 2 CPUs 1.00 passes and 1.40 warns.
  if (!(load.one > 0.5 * cpus)) return std::nullopt;
  char text[160];
  std::snprintf(text, sizeof text,
                "the load average is %.2f on %u CPU%s (over 0.5 per CPU): other work competes "
                "with the benchmark",
                load.one, cpus, cpus == 1 ? "" : "s");
  return text;
}

}  // namespace batch
