// Telling rendering on the processor from rendering on a GPU by the name
// the GL driver gives itself.
#include <gtest/gtest.h>

#include "environment.h"

namespace {

using batch::ClassifyRenderer;
using batch::Rendering;

TEST(Environment, RendererNamesAreClassifiedByWhatRasterises) {
  struct Case {
    const char* renderer;
    Rendering expected;
  };
  const Case cases[] = {
      // Mesa on the processor, as current and older versions name it.
      {"llvmpipe (LLVM 15.0.6, 256 bits)", Rendering::Software},
      {"Gallium 0.4 on llvmpipe (LLVM 3.4, 128 bits)", Rendering::Software},
      {"softpipe", Rendering::Software},
      {"Gallium 0.4 on softpipe", Rendering::Software},
      {"Software Rasterizer", Rendering::Software},
      {"Mesa DRI swrast", Rendering::Software},
      // Layered drivers over a processor rasteriser, in any case.
      {"zink (llvmpipe (LLVM 15.0.6, 256 bits))", Rendering::Software},
      {"virgl (LLVMPIPE (LLVM 15.0.7, 256 bits))", Rendering::Software},
      {"D3D12 (Microsoft Basic Render Driver)", Rendering::Software},
      // GPUs. "LLVM" alone is a shader compiler, not llvmpipe.
      {"AMD Radeon RX 6600 (navi23, LLVM 15.0.6, DRM 3.49, 6.1.0-13-amd64)", Rendering::Hardware},
      {"Mesa Intel(R) UHD Graphics 620 (KBL GT2)", Rendering::Hardware},
      {"NVIDIA GeForce GTX 1060 6GB/PCIe/SSE2", Rendering::Hardware},
      {"D3D12 (NVIDIA GeForce RTX 3060)", Rendering::Hardware},
      // Virtual GPUs that pass the work to the host's GPU.
      {"SVGA3D; build: RELEASE;  LLVM;", Rendering::Hardware},
      {"virgl (Mesa Intel(R) Xe Graphics (TGL GT2))", Rendering::Hardware},
      // Nothing to go by.
      {"", Rendering::Unknown},
      {" \t", Rendering::Unknown},
  };
  for (const Case& c : cases)
    EXPECT_EQ(batch::RenderingName(ClassifyRenderer(c.renderer)), batch::RenderingName(c.expected))
        << '"' << c.renderer << '"';
}


TEST(Environment, XServerNamesDecodeTheVersionsTheirVendorsPack) {
  struct Case {
    const char* vendor;
    int release;
    const char* name;
  } cases[] = {
      {"The X.Org Foundation", 12101007, "X.Org 21.1.7"},  // Debian 12's Xorg, Xvfb and Xwayland
      {"The X.Org Foundation", 12302000, "X.Org 23.2.0"},
      {"The X.Org Foundation", 12013000, "X.Org 1.20.13"},
      {"The X.Org Foundation", 11906000, "X.Org 1.19.6"},
      {"The X.Org Foundation", 60802000, "X.Org 6.8.2"},
      {"The XFree86 Project, Inc", 40300001, "XFree86 4.3.0.1"},
      {"Some Vendor Inc.", 4711, "Some Vendor Inc. 4711"},
      {"  The Other One ", 3, "Other One 3"},
      {"", 0, "unknown vendor 0"},
  };
  for (const Case& c : cases) EXPECT_EQ(batch::XServerName(c.vendor, c.release), c.name) << c.vendor << " " << c.release;
}

}  // namespace
