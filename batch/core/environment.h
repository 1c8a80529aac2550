// What the X server that shows the window really is: whether its pictures
// are made by a GPU or by the processor, and whether it is the X server of a
// Wayland compositor. Extensions alone cannot tell: Xorg with the dummy video
// driver advertises DRI2, GLX and Present and still draws in software.
#pragma once

#include <string>
#include <string_view>

// As Xlib declares it, so that the report code can hold a RendererInfo
// without the X headers.
typedef struct _XDisplay Display;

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

// Creates a GLX context on `display` for a 1x1 window that is never mapped,
// reads GL_RENDERER and classifies it. libGL is loaded at run time, so a
// machine without it still runs the benchmark (and gets Unknown). X errors
// on the way are caught, not fatal; everything created is freed again. The
// GL driver it loads keeps per-connection state (llvmpipe: a thread per
// CPU) until the connection is closed: probe on a connection of its own to
// leave nothing behind. It tells what a GL program on this display gets; a
// server on a GPU may still draw its own 2D requests on the processor (Xorg
// without glamor), which no client can see.
RendererInfo ProbeRenderer(Display* display, int screen);

// The direct rendering a client gets on the server, in one phrase: the DRI
// extensions the server offers (DRI3 for buffers shared with the client,
// DRI2 for the older path) and the driver GL loaded, where it names one:
// "DRI3, DRI2; driver iris", "DRI2; no driver named", "no DRI extension".
std::string DriText(bool dri3, bool dri2, std::string_view driver);
// The same asked of `display`, with the driver the renderer probe read.
std::string ProbeDri(Display* display, std::string_view driver);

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

// True when the server is Xwayland. Xwayland 23.1 and later advertise the
// "XWAYLAND" extension; older ones are known by their RandR outputs, which
// they name "XWAYLAND0", "XWAYLAND1"... (later versions take the
// compositor's output names, but those have the extension).
bool IsXwayland(Display* display);

}  // namespace batch
