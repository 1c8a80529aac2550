#include "display_facts.h"

#include <cstring>

#include "Unit1.h"
#include "backend_choice.h"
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
  m.xwayland = display.Xwayland;
  m.window_manager = display.WindowManager;
  m.compositor = display.CompositingManager;
  m.display_server = ui::BackendName(ui::kBuiltBackend);
  if (ui::kBuiltBackend == ui::TBackend::Wayland) {
    m.wayland_compositor = display.WaylandCompositor;  // buffer_release: once the runs are done
  } else {
    // No direct rendering to ask for: the Wayland build draws into shared memory.
    m.dri = DriText(display.Dri3, display.Dri2, m.renderer.driver);
  }

  // The face the counters are drawn in, as fontconfig resolved it.
  const ui::TResolvedFace face = ui::ResolvedFace(*Form1->LabelTest->Font);
  m.font_family = face.Family;
  m.font_pixels = face.PixelSize;
  m.fallback_font = std::strcmp(ui::WindowFontFamily(), "Liberation Sans") != 0;
}

void AddBufferReleases(MachineInfo& m) {
  const ui::TBufferReleases releases = ui::BufferReleases();
  if (releases.Lent && !releases.Behaviour.empty()) m.buffer_release = releases.Behaviour;
}

MachineInfo Machine(ui::TRendererProbe& renderer) {
  MachineInfo m = SystemFacts();
  AddDisplayFacts(m, renderer);
  return m;
}

}  // namespace batch
