#include "progressbar.h"

#include <cstdio>
#include <limits>

#include "peers.h"
#include "x11_private.h"

namespace ui {

namespace {
using ProgressBarPeer = detail::OwnWindowPeer<TProgressBar>;
}  // namespace

TProgressBar::TProgressBar(TForm* form) : TControl(form) { Adopt(x11::PeerOf(new ProgressBarPeer(this))); }

void TProgressBar::ApplySettings(const TControlSettings& settings) {
  TControl::ApplySettings(settings);
  orientation_ = settings.Orientation;
  Smooth = settings.Smooth;
  min_ = settings.Min;
  max_ = settings.Max;
  step_ = settings.Step;
  ForgetSpan();
}



void TProgressBar::UpdateFill(int fill) {
  if (!x11::OwnWindow(own_window_)->shown()) return;  // painted whole when shown
  PaintFill(fill);  // the frame stays; only the inside changes
  CountPaint();
}

void TProgressBar::Update() { static_cast<ProgressBarPeer*>(x11::Widget(peer_))->Update(); }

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
