// The pure half of environment.h: names and the renderer table. The probes
// that talk to the X server are in environment_x.cpp, so that the report
// code links without X.
#include "environment.h"

#include <algorithm>
#include <array>
#include <cctype>

namespace batch {

std::string_view RenderingName(Rendering rendering) {
  switch (rendering) {
    case Rendering::Hardware:
      return "hardware";
    case Rendering::Software:
      return "software";
    case Rendering::Unknown:
      break;
  }
  return "unknown";
}

namespace {

bool ContainsIgnoringCase(std::string_view text, std::string_view word) {
  const auto same = [](char a, char b) {
    return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
  };
  return std::search(text.begin(), text.end(), word.begin(), word.end(), same) != text.end();
}

}  // namespace

std::string DriText(bool dri3, bool dri2, std::string_view driver) {
  std::string text = dri3 && dri2 ? "DRI3, DRI2" : dri3 ? "DRI3" : dri2 ? "DRI2" : "no DRI extension";
  if (!driver.empty())
    text += "; driver " + std::string(driver);
  else if (dri3 || dri2)
    text += "; no driver named";
  return text;
}

std::string XServerName(std::string_view vendor, int release) {
  const auto trim = [](std::string_view text) {
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front()))) text.remove_prefix(1);
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.remove_suffix(1);
    return text;
  };
  vendor = trim(vendor);
  if (vendor.size() > 4 && ContainsIgnoringCase(vendor.substr(0, 4), "the ")) vendor = trim(vendor.substr(4));
  // major * 10000000 + minor * 100000 + patch * 1000 + snapshot, as X.Org
  // 6 and 7, XFree86 and the 1.x servers count. From 21 on the X.Org
  // server keeps the leading 1 and adds 10000000 to the year-based major:
  // 21.1.7 is 12101007.
  const auto version = [&](int major, int minor, int patch, int snapshot) {
    // Appended one part at a time: GCC 12 warns (-Wrestrict, wrongly) on "." + a temporary string.
    std::string text = std::to_string(major);
    const auto add = [&text](int part) {
      text += '.';
      text += std::to_string(part);
    };
    add(minor);
    add(patch);
    if (snapshot > 0) add(snapshot);
    return text;
  };
  const bool xorg = ContainsIgnoringCase(vendor, "X.Org"), xfree = ContainsIgnoringCase(vendor, "XFree86");
  if ((xorg || xfree) && release > 0) {
    const std::string name = xorg ? "X.Org " : "XFree86 ";
    if (xorg && release >= 12100000 && release < 20000000) {
      const int rest = release - 10000000;
      return name + version(rest / 100000, rest / 1000 % 100, rest % 1000, 0);
    }
    return name + version(release / 10000000, release / 100000 % 100, release / 1000 % 100, release % 1000);
  }
  std::string name(vendor.empty() ? "unknown vendor" : vendor);
  return name + " " + std::to_string(release);
}

Rendering ClassifyRenderer(std::string_view gl_renderer) {
  // Anywhere in the string, because layered drivers name the one beneath
  // them: "zink (llvmpipe ...)" and "virgl (LLVMPIPE ...)" still draw on the
  // processor. "software" covers Mesa's old "Software Rasterizer"; the
  // basic render driver is the processor fallback behind D3D12 under WSL.
  static constexpr std::array<std::string_view, 5> kSoftware = {"llvmpipe", "softpipe", "swrast", "software",
                                                                "basic render driver"};
  const bool blank = std::all_of(gl_renderer.begin(), gl_renderer.end(),
                                 [](char c) { return std::isspace(static_cast<unsigned char>(c)); });
  if (blank) return Rendering::Unknown;
  for (std::string_view word : kSoftware)
    if (ContainsIgnoringCase(gl_renderer, word)) return Rendering::Software;
  return Rendering::Hardware;
}

}  // namespace batch
