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
