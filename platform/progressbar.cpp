// The progress bar's arithmetic and picture, the same on every backend.
#include "progressbar.h"

#include <cstdio>
#include <limits>

namespace ui {

void TProgressBar::ApplySettings(const TControlSettings& settings) {
  TControl::ApplySettings(settings);
  orientation_ = settings.Orientation;
  Smooth = settings.Smooth;
  min_ = settings.Min;
  max_ = settings.Max;
  step_ = settings.Step;
  ForgetSpan();
}

void TProgressBar::SetMax(int value) {
  if (value < min_) {
    char message[64];
    std::snprintf(message, sizeof message, "%s property out of range", "TProgressBar");
    throw EInvalidOperation(message);
  }
  if (value == max_) return;
  max_ = value;
  ForgetSpan();
  UpdateFill();
}

void TProgressBar::SetOrientation(TProgressBarOrientation value) {
  if (value == orientation_) return;
  orientation_ = value;
  ForgetSpan();
  painted_fill_ = -1;  // the fill runs the other way now, even where its length stays
  UpdateFill();
}

void TProgressBar::RememberSpan() {
  constexpr int64_t lowest = std::numeric_limits<int>::min(), highest = std::numeric_limits<int>::max();
  const int64_t inner = InnerLength();
  const int64_t range = int64_t{max_} - min_;
  const int64_t fill = painted_fill_;
  if (inner == 0) {  // nothing to fill: every position shows the same
    same_from_ = lowest, same_to_ = highest;
  } else if (fill == inner) {  // full from Max on; below it the fill is shorter
    same_from_ = max_, same_to_ = highest;
  } else if (fill == 0) {  // up to the last position whose share rounds down to 0
    same_from_ = lowest, same_to_ = range > 0 ? min_ + (range - 1) / inner : int64_t{max_} - 1;
  } else {  // fill * range <= done * inner < (fill + 1) * range
    same_from_ = min_ + (fill * range + inner - 1) / inner;
    same_to_ = min_ + ((fill + 1) * range - 1) / inner;
  }
}

void TProgressBar::Paint() {
  // Sunken frame: shadow on the top and left, highlight on the bottom and right.
  TCanvas& canvas = canvas_;
  const int w = Width, h = Height;
  canvas.Brush->Color = clBtnShadow;
  canvas.FillRect(Rect(0, 0, w, 1));
  canvas.FillRect(Rect(0, 0, 1, h));
  canvas.Brush->Color = clBtnHighlight;
  canvas.FillRect(Rect(0, h - 1, w, h));
  canvas.FillRect(Rect(w - 1, 0, w, h));
  PaintFill(FillLength());
  CountPaint();
}

void TProgressBar::PaintFill(int fill) {
  TCanvas& canvas = canvas_;
  const int inner_w = Width - 2, inner_h = Height - 2;
  if (orientation_ == pbVertical) {
    canvas.Brush->Color = Color;
    canvas.FillRect(Rect(1, 1, 1 + inner_w, 1 + inner_h - fill));
    canvas.Brush->Color = clHighlight;
    canvas.FillRect(Rect(1, 1 + inner_h - fill, 1 + inner_w, 1 + inner_h));
  } else {
    canvas.Brush->Color = clHighlight;
    canvas.FillRect(Rect(1, 1, 1 + fill, 1 + inner_h));
    canvas.Brush->Color = Color;
    canvas.FillRect(Rect(1 + fill, 1, 1 + inner_w, 1 + inner_h));
  }
  painted_fill_ = fill;
  RememberSpan();
}

}  // namespace ui
