#include "report.h"

#include <cmath>
#include <cstdio>
#include <nlohmann/json.hpp>

namespace batch {

bool IsRemoteDisplay(std::string_view display) {
  if (display.empty() || display[0] == '/') return false;  // a socket path is local
  const size_t colon = display.rfind(':');
  if (colon == std::string_view::npos) return false;
  const std::string_view host = display.substr(0, colon);
  return !host.empty() && host != "unix";
}

std::vector<std::string> Warnings(const MachineInfo& m) {
  std::vector<std::string> warnings;
  if (m.compositor)
    warnings.push_back("a compositing manager runs (" + *m.compositor +
                       "): the window reaches the screen through it, which adds its own cost and delay");
  if (IsRemoteDisplay(m.display))
    warnings.push_back("the display " + m.display +
                       " is remote: every request crosses the network, so the times measure the connection");
  if (m.fallback_font)
    warnings.push_back("the fallback font " + m.font_family +
                       " is used instead of Liberation Sans: texts have other widths than the layout was drawn for");
  if (!m.direct_rendering)
    warnings.push_back("the X server offers no direct rendering (DRI): it draws in software, as Xvfb and VNC "
                       "servers do, so the times say little about a desktop's graphics");
  if (!m.window_manager)
    warnings.push_back("no window manager runs: the window has no frame and nothing manages it, unlike on a desktop");
  return warnings;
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

std::string CsvField(std::string_view text) {
  if (text.find_first_of(",\"\r\n") == std::string_view::npos) return std::string(text);
  std::string quoted = "\"";
  for (char c : text) {
    if (c == '"') quoted += '"';
    quoted += c;
  }
  return quoted + "\"";
}

std::string XmlEscape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&apos;"; break;
      default:
        // Control characters other than tab and line breaks are not allowed in XML 1.0.
        if (static_cast<unsigned char>(c) < 0x20 && c != '\t' && c != '\n' && c != '\r')
          out += ' ';
        else
          out += c;
    }
  }
  return out;
}

namespace {

std::string Fixed(double value, int decimals) {
  char text[64];
  std::snprintf(text, sizeof text, "%.*f", decimals, value);
  return text;
}

// Whole milliseconds stay whole; the median of an even count may end in .5.
std::string Milliseconds(double value) { return Fixed(value, value == std::floor(value) ? 0 : 1); }

// Width on a terminal: UTF-8 continuation bytes take no column.
size_t Columns(std::string_view text) {
  size_t n = 0;
  for (char c : text)
    if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++n;
  return n;
}

std::string Pad(std::string_view text, size_t width, bool right) {
  const size_t columns = Columns(text);
  const std::string fill(columns < width ? width - columns : 0, ' ');
  return right ? fill + std::string(text) : std::string(text) + fill;
}

// The header lines shared by the table and the CSV, without their '#'.
std::vector<std::string> HeaderLines(const Report& r) {
  const MachineInfo& m = r.machine;
  const Settings& s = r.settings;
  std::vector<std::string> lines = {
      "drawbench-batch, started " + r.started,
      "host: " + m.host + ", CPU: " + m.cpu + " (" + std::to_string(m.cpus) + " CPUs)",
      "display: " + m.display + ", X server: " + m.vendor + " " + std::to_string(m.release) + ", screen " +
          std::to_string(m.screen_width) + "x" + std::to_string(m.screen_height) + ", depth " +
          std::to_string(m.depth) + (m.direct_rendering ? ", direct rendering" : ", software rendering"),
      "window manager: " + m.window_manager.value_or("none") + ", compositing manager: " + m.compositor.value_or("none"),
      "font: " + m.font_family + " " + Fixed(m.font_pixels, m.font_pixels == std::floor(m.font_pixels) ? 0 : 1) +
          " px",
      "runs: " + std::to_string(s.repeat) + " timed after " + std::to_string(s.warmup) +
          " warm-up per test; cycles: counter " + std::to_string(s.counter) + ", growing " +
          std::to_string(s.growing) + ", bar " + std::to_string(s.bar),
  };
  if (r.compared) lines.push_back("compared with: " + s.compare + " (ratio = new / old median µs per cycle)");
  for (const std::string& w : r.warnings) lines.push_back("WARNING: " + w);
  return lines;
}

struct Cells {
  std::optional<Summary> ms, us, per_cycle;
};

Cells CellsOf(const TestResult& r) { return {r.Ms(), r.Us(), r.UsPerCycle()}; }

}  // namespace

void WriteTable(std::ostream& out, const Report& r) {
  for (const std::string& line : HeaderLines(r)) out << "# " << line << '\n';
  out << '\n';

  // Column widths: test, group, kind, cycles, then three each of ms, us and us/cycle.
  constexpr size_t kName = 9, kGroup = 8, kKind = 28, kCycles = 11, kMs = 7, kUs = 10, kPer = 9, kRatio = 7;
  const std::string lead(kName + 1 + kGroup + 1 + kKind + 1 + kCycles, ' ');
  const auto span = [](std::string_view title, size_t width) {
    // "--- title ---" centred over `width` columns (three numbers and their gaps).
    const size_t inner = Columns(title) + 2;
    const size_t dashes = width > inner ? width - inner : 0;
    return std::string(dashes / 2, '-') + " " + std::string(title) + " " + std::string(dashes - dashes / 2, '-');
  };
  out << lead << "  " << span("ms", 3 * kMs + 2) << "  " << span("µs", 3 * kUs + 2) << "  "
      << span("µs per cycle", 3 * kPer + 2) << '\n';
  out << Pad("test", kName, false) << ' ' << Pad("group", kGroup, false) << ' ' << Pad("kind", kKind, false) << ' '
      << Pad("cycles", kCycles, true) << "  ";
  for (size_t width : {kMs, kUs, kPer}) {
    out << Pad("min", width, true) << ' ' << Pad("median", width, true) << ' ' << Pad("max", width, true);
    out << (width == kPer ? "" : "  ");
  }
  if (r.compared) out << ' ' << Pad("ratio", kRatio, true);
  out << '\n';

  for (const TestResult& result : r.results) {
    const TestInfo& info = kTests[result.test];
    out << Pad(info.name, kName, false) << ' ' << Pad(GroupName(info.group), kGroup, false) << ' '
        << Pad(info.kind, kKind, false) << ' ' << Pad(std::to_string(result.cycles), kCycles, true) << "  ";
    if (result.error) {
      std::string message = *result.error;  // one row, however the message is broken up
      for (char& c : message)
        if (c == '\n' || c == '\r' || c == '\t') c = ' ';
      out << "error: " << message << '\n';
      continue;
    }
    const Cells c = CellsOf(result);
    const auto three = [&](const std::optional<Summary>& s, size_t width, auto format) {
      if (!s) return Pad("-", width, true) + ' ' + Pad("-", width, true) + ' ' + Pad("-", width, true);
      return Pad(format(s->min), width, true) + ' ' + Pad(format(s->median), width, true) + ' ' +
             Pad(format(s->max), width, true);
    };
    out << three(c.ms, kMs, Milliseconds) << "  " << three(c.us, kUs, [](double v) { return Fixed(v, 1); }) << "  "
        << three(c.per_cycle, kPer, [](double v) { return Fixed(v, 3); });
    if (r.compared) out << ' ' << Pad(result.ratio ? Fixed(*result.ratio, 3) : "-", kRatio, true);
    out << '\n';
  }
}

void WriteCsv(std::ostream& out, const Report& r) {
  for (const std::string& line : HeaderLines(r)) out << "# " << line << '\n';
  out << "test,caption,group,kind,cycles,ms_min,ms_median,ms_max,us_min,us_median,us_max,"
         "us_per_cycle_min,us_per_cycle_median,us_per_cycle_max,"
      << (r.compared ? "ratio," : "") << "error\n";
  for (const TestResult& result : r.results) {
    const TestInfo& info = kTests[result.test];
    const Cells c = CellsOf(result);
    out << info.name << ',' << CsvField(info.caption) << ',' << GroupName(info.group) << ',' << CsvField(info.kind)
        << ',' << result.cycles;
    const auto three = [&](const std::optional<Summary>& s, auto format) {
      if (!s) return std::string(",,,");
      return ',' + format(s->min) + ',' + format(s->median) + ',' + format(s->max);
    };
    out << three(c.ms, Milliseconds) << three(c.us, [](double v) { return Fixed(v, 3); })
        << three(c.per_cycle, [](double v) { return Fixed(v, 4); });
    if (r.compared) out << ',' << (result.ratio ? Fixed(*result.ratio, 4) : "");
    out << ',' << (result.error ? CsvField(*result.error) : "") << '\n';
  }
}

namespace {

using Json = nlohmann::ordered_json;

Json Number(double value) {
  if (value == std::floor(value) && std::fabs(value) < 9e15) return static_cast<int64_t>(value);
  return value;
}

Json SummaryJson(const std::optional<Summary>& s) {
  if (!s) return nullptr;
  return Json{{"min", Number(s->min)}, {"median", Number(s->median)}, {"max", Number(s->max)}};
}

template <typename T>
Json OrNull(const std::optional<T>& value) {
  return value ? Json(*value) : Json(nullptr);
}

}  // namespace

void WriteJson(std::ostream& out, const Report& r) {
  const MachineInfo& m = r.machine;
  const Settings& s = r.settings;
  Json document;
  document["machine"] = Json{
      {"host", m.host},
      {"cpu", m.cpu},
      {"cpus", m.cpus},
      {"display", m.display},
      {"x_server_vendor", m.vendor},
      {"x_server_release", m.release},
      {"screen", Json{{"width", m.screen_width}, {"height", m.screen_height}, {"depth", m.depth}}},
      {"window_manager", OrNull(m.window_manager)},
      {"compositing_manager", OrNull(m.compositor)},
      {"direct_rendering", m.direct_rendering},
      {"font", Json{{"family", m.font_family}, {"pixel_size", Number(m.font_pixels)}}},
  };
  document["warnings"] = r.warnings;
  Json names = Json::array();
  for (size_t t : s.tests) names.push_back(kTests[t].name);
  document["settings"] = Json{
      {"started", r.started},
      {"tests", names},
      {"counter", s.counter},
      {"growing", s.growing},
      {"bar", s.bar},
      {"repeat", s.repeat},
      {"warmup", s.warmup},
      {"compare", r.compared ? Json(s.compare) : Json(nullptr)},
  };
  Json tests = Json::array();
  for (const TestResult& result : r.results) {
    const TestInfo& info = kTests[result.test];
    const Cells c = CellsOf(result);
    Json test{
        {"name", info.name},
        {"caption", info.caption},
        {"group", GroupName(info.group)},
        {"kind", info.kind},
        {"cycles", result.cycles},
        {"ms", SummaryJson(c.ms)},
        {"us", SummaryJson(c.us)},
        {"us_per_cycle", SummaryJson(c.per_cycle)},
        {"error", OrNull(result.error)},
    };
    if (r.compared) test["ratio"] = OrNull(result.ratio);
    tests.push_back(std::move(test));
  }
  document["tests"] = std::move(tests);
  // Names from the X server or an exception's message need not be UTF-8:
  // replace what is not rather than fail the whole report.
  out << document.dump(2, ' ', false, Json::error_handler_t::replace) << '\n';
}

}  // namespace batch
