#include "display_facts.h"

#include <cstring>

#include "Unit1.h"
#include "environment.h"

namespace batch {

void AddDisplayFacts(MachineInfo& m, ui::TRendererProbe& renderer) {
  const ui::TDisplayFacts display = ui::DisplayFacts();
  m.display = display.Name;
  m.vendor = display.Vendor;
  m.release = display.Release;
  m.screen_width = display.ScreenWidth;
  m.screen_height = display.ScreenHeight;
  m.depth = display.Depth;
  const ui::TRendererProbe::TAnswer answer = renderer.Result();
  m.renderer.renderer = answer.Renderer;
  m.renderer.how = answer.How;
  m.renderer.driver = answer.Driver;
  m.renderer.rendering = ClassifyRenderer(answer.Renderer);  // Unknown when none was read
  m.dri = DriText(display.Dri3, display.Dri2, m.renderer.driver);
  m.xwayland = display.Xwayland;
  m.window_manager = display.WindowManager;
  m.compositor = display.CompositingManager;

  // The face the counters are drawn in, as fontconfig resolved it.
  const ui::TResolvedFace face = ui::ResolvedFace(*Form1->LabelTest->Font);
  m.font_family = face.Family;
  m.font_pixels = face.PixelSize;
  m.fallback_font = std::strcmp(ui::WindowFontFamily(), "Liberation Sans") != 0;
}

MachineInfo Machine(ui::TRendererProbe& renderer) {
  MachineInfo m = SystemFacts();
  AddDisplayFacts(m, renderer);
  return m;
}

}  // namespace batch
