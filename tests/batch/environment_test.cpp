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

}  // namespace
