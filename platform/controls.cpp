// What the controls do the same on every backend.
#include "controls.h"

namespace ui {

void TControl::ApplySettings(const TControlSettings& settings) {
  font_.Height = settings.FontHeight;
  font_.Style = settings.FontStyle;
}

void TBevel::ApplySettings(const TControlSettings& settings) {
  TControl::ApplySettings(settings);
  Shape = settings.Shape;
}

void TBevel::Paint() {
  // A line pressed into the face: shadow, then highlight below or beside it.
  const bool top = Shape == bsTopLine;
  const int w = PixelWidth(), h = PixelHeight();
  canvas_.Brush->Color = clBtnShadow;
  canvas_.FillRect(top ? Rect(0, 0, w, 1) : Rect(0, 0, 1, h));
  canvas_.Brush->Color = clBtnHighlight;
  canvas_.FillRect(top ? Rect(0, 1, w, 2) : Rect(1, 0, 2, h));
  CountPaint();
}

}  // namespace ui
