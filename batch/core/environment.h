// What the X server that shows the window really is, from what the platform
// asked it (ui::DisplayFacts, ui::TRendererProbe): whether its pictures are
// made by a GPU or by the processor, and how to name it. Extensions alone cannot tell: Xorg with the dummy video
// driver advertises DRI2, GLX and Present and still draws in software.
#pragma once

#include <string>
#include <string_view>

namespace batch {

enum class Rendering { Hardware, Software, Unknown };

// "hardware", "software" or "unknown".
std::string_view RenderingName(Rendering rendering);

struct RendererInfo {
  Rendering rendering = Rendering::Unknown;
  std::string renderer;  // GL_RENDERER, e.g. "llvmpipe (LLVM 15.0.6, 256 bits)"; empty when none was read
  std::string how;       // one phrase: where the verdict comes from, or why there is none
  std::string driver;    // the direct-rendering driver GL loaded ("iris", "radeonsi"); empty when GL names none
};

// The direct rendering a client gets on the server, in one phrase: the DRI
// extensions the server offers (DRI3 for buffers shared with the client,
// DRI2 for the older path) and the driver GL loaded, where it names one:
// "DRI3, DRI2; driver iris", "DRI2; no driver named", "no DRI extension".
std::string DriText(bool dri3, bool dri2, std::string_view driver);

// Software for the renderers that rasterise on the processor (llvmpipe,
// softpipe, swrast, Mesa's "Software Rasterizer", and any layered driver
// that names one of them); Unknown for an empty string; Hardware otherwise,
// virtual GPUs that hand the work to the host's GPU (VMware's SVGA3D, virgl)
// included.
Rendering ClassifyRenderer(std::string_view gl_renderer);

// The X server as people name it, from its vendor string and release
// number: "X.Org 21.1.7" (X.Org and XFree86 pack their version into the
// number), other vendors' names with the number as it is, without a
// leading "The" ("Vendor Inc 12345").
std::string XServerName(std::string_view vendor, int release);

}  // namespace batch
