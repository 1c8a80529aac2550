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

void TProgressBar::UpdateFill(int fill) {
  if (!x11::OwnWindow(own_window_)->shown()) return;  // painted whole when shown
  PaintFill(fill);  // the frame stays; only the inside changes
  CountPaint();
}

void TProgressBar::Update() { static_cast<ProgressBarPeer*>(x11::Widget(peer_))->Update(); }

}  // namespace ui
