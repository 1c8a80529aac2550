// Forms, the application object and the modal error box on Wayland: an
// xdg_toplevel framed by libdecor per window (a plain one where libdecor did
// not start), its client area a picture in memory that the controls draw
// into, committed through a buffer pool.
#include "forms.h"

#include <libdecor.h>
#include <linux/input-event-codes.h>
#include <unistd.h>
#include <wayland-client.h>
#include <xkbcommon/xkbcommon-keysyms.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "compositor.h"
#include "wl_access.h"
#include "wl_clipboard.h"
#include "wl_escape.h"
#include "wl_presentation.h"
#include "wl_window.h"
#include "xdg-decoration-unstable-v1-client-protocol.h"
#include "xdg-shell-client-protocol.h"

namespace ui {

// No per-form state: the painted time is asked for per reading.
class TFrameSync {};

namespace wayland {

class TModalBox;
namespace {
TModalBox* modal_box = nullptr;
}  // namespace

namespace {

// A canvas onto a window's whole picture: the background and the box's own drawing.
class TPictureCanvas : public TCanvas {
 public:
  explicit TPictureCanvas(TWindowSurface* picture) : picture_(picture) {}

 protected:
  bool Target(TSurface& surface) const override {
    surface.Drawable = HandleOf(&picture_->Drawable());
    surface.Clip = Rect(0, 0, picture_->Width(), picture_->Height());
    return true;
  }

 private:
  TWindowSurface* picture_;
};

bool Contains(const TRect& r, int x, int y) { return x >= r.Left && x < r.Right && y >= r.Top && y < r.Bottom; }

// The shades of the face the X11 build's scroll bars are drawn in (FLTK's
// grey ramp around the classic face grey): the trough, and the edges of
// the arrow boxes and the slider.
constexpr TColor kTroughColor = 0xB4AEA1;
constexpr TColor kBarLight = 0xF8F7F6;
constexpr TColor kBarLighter = 0xE3E0DB;
constexpr TColor kBarDarker = 0xABA497;

// The room the largest output gives a window, in surface coordinates; 0 x 0 when unknown.
void OutputRoom(int& width, int& height);

TFormWindow* keyboard_window = nullptr;  // the window with the keyboard focus
TFormWindow* modal_window = nullptr;     // the error box while it is up

}  // namespace

// ---- the frame's handlers

struct TFrameHandlers {
  static void Configure(libdecor_frame* frame, libdecor_configuration* configuration, void* data) {
    auto* window = static_cast<TFormWindow*>(data);
    int width = 0, height = 0;
    if (!libdecor_configuration_get_content_size(configuration, frame, &width, &height) || width <= 0 || height <= 0) {
      width = window->ClientWidth;
      height = window->ClientHeight;
    }
    libdecor_state* state = libdecor_state_new(width, height);
    libdecor_frame_commit(frame, state, configuration);
    libdecor_state_free(state);
    window->Configure(width, height);
  }
  static void Close(libdecor_frame*, void* data) { static_cast<TFormWindow*>(data)->CloseAsked(); }
  static void Commit(libdecor_frame*, void* data) {
    auto* window = static_cast<TFormWindow*>(data);
    if (!window->surface_) return;
    window->Painted.BeforeCommit(window->surface_);
    wl_surface_commit(window->surface_);
  }
  static void DismissPopup(libdecor_frame*, const char*, void*) {}

  // The plain toplevel's: the toplevel's configure suggests a size, the
  // surface's configure that follows applies it.
  static void PlainToplevelConfigure(void* data, xdg_toplevel*, int32_t width, int32_t height, wl_array*) {
    auto* window = static_cast<TFormWindow*>(data);
    window->suggested_width_ = width;
    window->suggested_height_ = height;
  }
  static void PlainClose(void* data, xdg_toplevel*) { static_cast<TFormWindow*>(data)->CloseAsked(); }
  static void PlainSurfaceConfigure(void* data, xdg_surface* surface, uint32_t serial) {
    auto* window = static_cast<TFormWindow*>(data);
    xdg_surface_ack_configure(surface, serial);
    // A message box keeps its size; a form takes what the compositor asks
    // for (maximised, tiled) and its own size when asked for none.
    int width = window->suggested_width_, height = window->suggested_height_;
    if (!window->Form || width <= 0 || height <= 0) {
      width = window->ClientWidth;
      height = window->ClientHeight;
    }
    window->Configure(width, height);
  }
};

namespace {
libdecor_frame_interface frame_interface = {TFrameHandlers::Configure, TFrameHandlers::Close, TFrameHandlers::Commit,
                                            TFrameHandlers::DismissPopup, {}, {}, {}, {}, {}, {}, {}, {}, {}, {}};
const xdg_surface_listener plain_surface_listener = {TFrameHandlers::PlainSurfaceConfigure};
// Bounds and capabilities come from version 4 on, above the version bound.
const xdg_toplevel_listener plain_toplevel_listener = {TFrameHandlers::PlainToplevelConfigure, TFrameHandlers::PlainClose,
                                                       nullptr, nullptr};

// The name the compositor finds the desktop entry by (data/drawbench.desktop)
// and with it the icon: Wayland has no per-window icon.
constexpr const char* kAppId = "drawbench";

// Whether windows go without libdecor although it started: the path taken
// where it is missing, for the tests.
bool PlainToplevelAsked() {
  static const bool asked = [] {
    const char* value = std::getenv("DRAWBENCH_WAYLAND_PLAIN_TOPLEVEL");
    return value && *value && std::strcmp(value, "0") != 0;
  }();
  return asked;
}
}  // namespace

// ---- the form window

TFormWindow::TFormWindow(TForm* form, TColor color) : Form(form), Color(color) { All().push_back(this); }

TFormWindow::~TFormWindow() {
  Hide();
  std::erase(All(), this);
  if (keyboard_window == this) keyboard_window = nullptr;
}

std::vector<TFormWindow*>& TFormWindow::All() {
  static std::vector<TFormWindow*> all;
  return all;
}

TFormWindow* TFormWindow::Of(wl_surface* surface, TPeer*& own) {
  own = nullptr;
  if (!surface) return nullptr;
  for (TFormWindow* window : All()) {
    if (window->surface_ == surface) return window;
    for (TPeer* peer : window->Peers)
      if (peer->OwnSurface == surface) {
        own = peer;
        return window;
      }
  }
  return nullptr;
}

xdg_toplevel* TFormWindow::Toplevel() const { return frame_ ? libdecor_frame_get_xdg_toplevel(frame_) : toplevel_; }

void TFormWindow::SetTitle(const std::string& title) {
  Title = title;
  if (frame_) libdecor_frame_set_title(frame_, Title.c_str());
  if (toplevel_) xdg_toplevel_set_title(toplevel_, Title.c_str());
}

void TFormWindow::Show() {
  if (surface_) return;
  wl::TConnection& connection = Connection();
  surface_ = wl_compositor_create_surface(connection.Compositor());
  if (Decor() && !PlainToplevelAsked()) {
    frame_ = libdecor_decorate(Decor(), surface_, &frame_interface, this);
    libdecor_frame_set_title(frame_, Title.c_str());
    libdecor_frame_set_app_id(frame_, kAppId);
    if (Parent && Parent->frame_) libdecor_frame_set_parent(frame_, Parent->frame_);
    if (!Form) {  // a message box is not resized
      libdecor_frame_set_min_content_size(frame_, ClientWidth, ClientHeight);
      libdecor_frame_set_max_content_size(frame_, ClientWidth, ClientHeight);
    }
    MakeOwnWindows();
    libdecor_frame_map(frame_);
  } else {
    // No libdecor: the xdg toplevel as it is, framed by the compositor where
    // it offers server-side decorations, else without a frame. The client
    // area is then the layout's whole outer size, as on X11 without a
    // window manager.
    xdg_surface_ = xdg_wm_base_get_xdg_surface(connection.WmBase(), surface_);
    xdg_surface_add_listener(xdg_surface_, &plain_surface_listener, this);
    toplevel_ = xdg_surface_get_toplevel(xdg_surface_);
    xdg_toplevel_add_listener(toplevel_, &plain_toplevel_listener, this);
    xdg_toplevel_set_title(toplevel_, Title.c_str());
    xdg_toplevel_set_app_id(toplevel_, kAppId);
    if (Parent && Parent->Toplevel()) xdg_toplevel_set_parent(toplevel_, Parent->Toplevel());
    if (!Form) {
      xdg_toplevel_set_min_size(toplevel_, ClientWidth, ClientHeight);
      xdg_toplevel_set_max_size(toplevel_, ClientWidth, ClientHeight);
    }
    if (connection.DecorationManager()) {
      decoration_ = zxdg_decoration_manager_v1_get_toplevel_decoration(connection.DecorationManager(), toplevel_);
      zxdg_toplevel_decoration_v1_set_mode(decoration_, ZXDG_TOPLEVEL_DECORATION_V1_MODE_SERVER_SIDE);
    }
    MakeOwnWindows();
    // The initial commit, without a buffer, asks for the first configure.
    wl_surface_commit(surface_);
  }
  // The first configure comes before the window is drawn: wait for it, so
  // that the form is on the screen when Show returns, as on X11.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  connection.DispatchUntil([this] { return configured_; }, deadline);
  if (!configured_) {
    connection.ThrowIfFailed();
    throw wl::EWayland("the Wayland compositor (" + connection.CompositorName() + ") did not configure the window");
  }
  connection.Flush();
}

void TFormWindow::MakeOwnWindows() {
  wl::TConnection& connection = Connection();
  for (TPeer* peer : Peers) {
    if (!peer->OwnWindow || peer->OwnSurface) continue;
    peer->OwnSurface = wl_compositor_create_surface(connection.Compositor());
    peer->Subsurface = wl_subcompositor_get_subsurface(connection.Subcompositor(), peer->OwnSurface, surface_);
    // Desynchronised: a static text or a bar shows each commit of its own at
    // once, without waiting for the form's.
    wl_subsurface_set_desync(peer->Subsurface);
    const TRect r = peer->Control->WindowRect();
    wl_subsurface_set_position(peer->Subsurface, r.Left, r.Top);
    peer->Own = std::make_unique<TWindowSurface>(peer->OwnSurface, &Painted);
  }
}

void TFormWindow::DropOwnWindows() {
  for (TPeer* peer : Peers) {
    if (!peer->OwnSurface) continue;
    wl_subsurface_destroy(peer->Subsurface);
    peer->Subsurface = nullptr;
    peer->Own.reset();
    wl_surface_destroy(peer->OwnSurface);
    peer->OwnSurface = nullptr;
  }
}

void TFormWindow::Configure(int width, int height) {
  const bool first = !configured_;
  configured_ = true;
  if (first && Form) {
    // The layout's size includes the frame: the client area is what is
    // left inside the frame libdecor draws, learnt now that it has one.
    int left = 0, top = 0;
    if (frame_) libdecor_frame_translate_coordinate(frame_, 0, 0, &left, &top);
    int fit_w = 0, fit_h = 0;
    OutputRoom(fit_w, fit_h);
    // On an output smaller than the window, the window fits the output and
    // scrolls, as the X11 build does on a small screen once sized to it.
    const int room_w = fit_w > 0 ? std::max(1, fit_w - 2 * left) : width;
    const int room_h = fit_h > 0 ? std::max(1, fit_h - top - left) : height;
    if (left > 0 || top > 0 || width > room_w || height > room_h) {
      if (left > 0 || top > 0) {
        width = std::max(1, Form->OuterWidth() - 2 * left);
        height = std::max(1, Form->OuterHeight() - top - left);
      }
      width = std::min(width, room_w);
      height = std::min(height, room_h);
      if (frame_) {
        libdecor_state* state = libdecor_state_new(width, height);
        libdecor_frame_commit(frame_, state, nullptr);
        libdecor_state_free(state);
      }
    }
  }
  const bool resized = !picture_ || width != ClientWidth || height != ClientHeight;
  ClientWidth = width;
  ClientHeight = height;
  if (!picture_) picture_ = std::make_unique<TWindowSurface>(surface_, &Painted);
  if (resized || first) {
    picture_->Resize(width, height, Color);
    for (TPeer* peer : Peers) {
      if (!peer->Own) continue;
      const TRect r = peer->Control->WindowRect();
      peer->Own->Resize(r.Width(), r.Height(), peer->Control->Color);
      peer->UpdateOwn();
    }
    Arrange();
    Expose(Rect(0, 0, width, height));
    Update();
  }
}

void TFormWindow::Resize(int width, int height) {
  ClientWidth = std::max(width, 1);
  ClientHeight = std::max(height, 1);
  if (!configured_) return;
  if (frame_) {
    libdecor_state* state = libdecor_state_new(ClientWidth, ClientHeight);
    libdecor_frame_commit(frame_, state, nullptr);
    libdecor_state_free(state);
  }
  picture_->Resize(ClientWidth, ClientHeight, Color);
  Arrange();
  Expose(Rect(0, 0, ClientWidth, ClientHeight));
  Update();
}

// ---- scrolling

namespace {
void OutputRoom(int& width, int& height) {
  // The largest output, in surface coordinates: the compositor may put the
  // window there. Outputs of unknown size say nothing.
  width = height = 0;
  for (const auto& output : Connection().Outputs()) {
    const int scale = std::max(1, output->Scale);
    if (output->Width <= 0 || output->Height <= 0) continue;
    if (output->Width / scale * (output->Height / scale) > width * height) {
      width = output->Width / scale;
      height = output->Height / scale;
    }
  }
}
}  // namespace

void TFormWindow::Arrange() {
  if (!Form) return;  // the error box fits its text
  extent_w_ = extent_h_ = 0;
  for (const TPeer* peer : Peers) {
    const TControl& c = *peer->Control;
    extent_w_ = std::max(extent_w_, c.Left + c.Width);
    extent_h_ = std::max(extent_h_, c.Top + c.Height);
  }
  // Which bars the size needs, each taking room from the other side.
  const int w = ClientWidth, h = ClientHeight;
  bool across = extent_w_ > w, down = extent_h_ > h;
  if (down && !across) across = extent_w_ > w - kBarSize;
  if (across && !down) down = extent_h_ > h - kBarSize;
  across_ = across;
  down_ = down;
  const TRect view = View();
  most_x_ = std::max(0, extent_w_ - view.Width());
  most_y_ = std::max(0, extent_h_ - view.Height());
  // The position is kept only as far as the layout still reaches past the view.
  ScrollX = std::min(ScrollX, most_x_);
  ScrollY = std::min(ScrollY, most_y_);
  for (TPeer* peer : Peers)
    if (peer->Own) PlaceOwn(peer);
}

void TFormWindow::ScrollTo(int x, int y) {
  x = std::clamp(x, 0, most_x_);
  y = std::clamp(y, 0, most_y_);
  if (x == ScrollX && y == ScrollY) return;
  ScrollX = x;
  ScrollY = y;
  for (TPeer* peer : Peers)
    if (peer->Own) PlaceOwn(peer);
  Expose(Rect(0, 0, ClientWidth, ClientHeight));
  Update();
}

void TFormWindow::PlaceOwn(TPeer* peer) {
  if (!peer->Subsurface) return;
  const TRect r = peer->Control->WindowRect();
  const TRect part = Intersect(r, View());
  if (part.IsEmpty()) {
    peer->Own->Cut(TRect{});
    return;
  }
  const bool whole = part.Left == r.Left && part.Top == r.Top && part.Right == r.Right && part.Bottom == r.Bottom;
  // A cut subsurface shows its part at its own origin: it stands where the part does.
  wl_subsurface_set_position(peer->Subsurface, part.Left, part.Top);
  peer->Own->Cut(whole ? std::nullopt
                       : std::optional<TRect>(Rect(part.Left - r.Left, part.Top - r.Top, part.Right - r.Left, part.Bottom - r.Top)));
  Moved = true;
}

TFormWindow::TBar TFormWindow::Bar(bool vertical) const {
  const TRect view = View();
  TBar bar;
  // Along the bar: its length, the arrows' size, the view and the layout.
  const int length = vertical ? view.Height() : view.Width();
  const int arrow = std::min(kBarSize, length / 2);
  const int trough = std::max(0, length - 2 * arrow);
  const int shown = vertical ? view.Height() : view.Width();
  const int extent = std::max(shown, vertical ? extent_h_ : extent_w_);
  const int most = vertical ? most_y_ : most_x_;
  const int at = vertical ? ScrollY : ScrollX;
  const int thumb = std::min(trough, std::max(kBarSize / 2, trough * shown / std::max(1, extent)));
  const int thumb_at = arrow + (most > 0 ? (trough - thumb) * at / most : 0);
  const auto span = [&](int from, int to) {
    return vertical ? Rect(view.Right, from, view.Right + kBarSize, to) : Rect(from, view.Bottom, to, view.Bottom + kBarSize);
  };
  bar.Less = span(0, arrow);
  bar.More = span(length - arrow, length);
  bar.Trough = span(arrow, length - arrow);
  bar.Thumb = span(thumb_at, thumb_at + thumb);
  return bar;
}

namespace {

// A raised box as the X11 build's scroll bars draw their arrows and slider:
// a light outer edge top-left and black bottom-right, a lighter and a
// darker inner edge, the face inside.
void RaisedBox(TCanvas& canvas, const TRect& r) {
  if (r.Width() < 4 || r.Height() < 4) return;
  canvas.Brush->Color = clBtnFace;
  canvas.FillRect(r);
  canvas.Brush->Color = kBarLight;
  canvas.FillRect(Rect(r.Left, r.Top, r.Right - 1, r.Top + 1));
  canvas.FillRect(Rect(r.Left, r.Top, r.Left + 1, r.Bottom - 1));
  canvas.Brush->Color = kBarLighter;
  canvas.FillRect(Rect(r.Left + 1, r.Top + 1, r.Right - 2, r.Top + 2));
  canvas.FillRect(Rect(r.Left + 1, r.Top + 1, r.Left + 2, r.Bottom - 2));
  canvas.Brush->Color = kBarDarker;
  canvas.FillRect(Rect(r.Left + 1, r.Bottom - 2, r.Right - 1, r.Bottom - 1));
  canvas.FillRect(Rect(r.Right - 2, r.Top + 1, r.Right - 1, r.Bottom - 1));
  canvas.Brush->Color = clBlack;
  canvas.FillRect(Rect(r.Left, r.Bottom - 1, r.Right, r.Bottom));
  canvas.FillRect(Rect(r.Right - 1, r.Top, r.Right, r.Bottom));
}

enum TDirection { kUp, kDown, kLeft, kRight };

// The arrow of a bar's end box: a black triangle five pixels deep, its
// base nine wide, around the box's centre (7, 7 in a box of 16).
void Arrow(TCanvas& canvas, const TRect& r, TDirection dir) {
  canvas.Brush->Color = clBlack;
  const int cx = r.Left + (r.Width() - 1) / 2, cy = r.Top + (r.Height() - 1) / 2;
  for (int i = 0; i < 5; ++i) {  // from the point to the base
    switch (dir) {
      case kUp: canvas.FillRect(Rect(cx - i, cy - 2 + i, cx + i + 1, cy - 1 + i)); break;
      case kDown: canvas.FillRect(Rect(cx - i, cy + 2 - i, cx + i + 1, cy + 3 - i)); break;
      case kLeft: canvas.FillRect(Rect(cx - 2 + i, cy - i, cx - 1 + i, cy + i + 1)); break;
      case kRight: canvas.FillRect(Rect(cx + 2 - i, cy - i, cx + 3 - i, cy + i + 1)); break;
    }
  }
}

}  // namespace

void TFormWindow::PaintBars(const TRect& area) {
  if (!HasBars() || !picture_) return;
  const TRect view = View();
  const TRect outside[] = {Rect(view.Right, 0, ClientWidth, ClientHeight), Rect(0, view.Bottom, ClientWidth, ClientHeight)};
  if (Intersect(outside[0], area).IsEmpty() && Intersect(outside[1], area).IsEmpty()) return;
  TPictureCanvas canvas(picture_.get());
  for (const bool vertical : {true, false}) {
    if (!(vertical ? down_ : across_)) continue;
    const TBar bar = Bar(vertical);
    canvas.Brush->Color = kTroughColor;
    canvas.FillRect(bar.Trough);
    RaisedBox(canvas, bar.Less);
    RaisedBox(canvas, bar.More);
    RaisedBox(canvas, bar.Thumb);
    Arrow(canvas, bar.Less, vertical ? kUp : kLeft);
    Arrow(canvas, bar.More, vertical ? kDown : kRight);
  }
  if (across_ && down_) {  // the corner between the bars
    canvas.Brush->Color = Color;
    canvas.FillRect(Rect(view.Right, view.Bottom, ClientWidth, ClientHeight));
  }
}

bool TFormWindow::BarsPointer(const TInput& input, int x, int y) {
  if (!HasBars() || input.Button != BTN_LEFT) return false;
  const TRect view = View();
  if (x < view.Right && y < view.Bottom) return false;
  if (!input.Pressed) {
    drag_ = {};
    return true;
  }
  for (const bool vertical : {true, false}) {
    if (!(vertical ? down_ : across_)) continue;
    const TBar bar = Bar(vertical);
    if (!Contains(bar.Less, x, y) && !Contains(bar.More, x, y) && !Contains(bar.Trough, x, y)) continue;
    const int at = vertical ? ScrollY : ScrollX;
    const int page = std::max(kBarSize, (vertical ? view.Height() : view.Width()) - kBarSize);
    int to = at;
    if (Contains(bar.Less, x, y)) {
      to = at - kBarSize;
    } else if (Contains(bar.More, x, y)) {
      to = at + kBarSize;
    } else if (Contains(bar.Thumb, x, y)) {
      drag_ = {vertical, !vertical, vertical ? y : x, at};
    } else {
      // The trough before or after the slider: a page.
      to = (vertical ? y < bar.Thumb.Top : x < bar.Thumb.Left) ? at - page : at + page;
    }
    if (vertical)
      ScrollTo(ScrollX, to);
    else
      ScrollTo(to, ScrollY);
  }
  return true;
}

void TFormWindow::DragTo(int x, int y) {
  const bool vertical = drag_.Vertical;
  const TBar bar = Bar(vertical);
  const int room = (vertical ? bar.Trough.Height() - bar.Thumb.Height() : bar.Trough.Width() - bar.Thumb.Width());
  const int most = vertical ? most_y_ : most_x_;
  if (room <= 0) return;
  const int to = drag_.Scroll + ((vertical ? y : x) - drag_.From) * most / room;
  if (vertical)
    ScrollTo(ScrollX, to);
  else
    ScrollTo(to, ScrollY);
}

// ---- re-scaling

void TFormWindow::FollowScale() {
  if (!picture_ || !picture_->ScaleOutdated()) return;
  // New pictures at the new scale, drawn afresh: nothing of the old ones is kept.
  picture_->Resize(ClientWidth, ClientHeight, Color);
  for (TPeer* peer : Peers) {
    if (!peer->Own) continue;
    const TRect r = peer->Control->WindowRect();
    peer->Own->Resize(r.Width(), r.Height(), peer->Control->Color);
    peer->UpdateOwn();
  }
  Expose(Rect(0, 0, ClientWidth, ClientHeight));
  Update();
}

void TFormWindow::Hide() {
  if (!surface_) return;
  Painted.Drop();
  ReleaseWindows();
  DropOwnWindows();
  picture_.reset();
  if (frame_) libdecor_frame_unref(frame_);
  frame_ = nullptr;
  // The plain toplevel's objects, each before the one it was made from.
  if (decoration_) zxdg_toplevel_decoration_v1_destroy(decoration_);
  if (toplevel_) xdg_toplevel_destroy(toplevel_);
  if (xdg_surface_) xdg_surface_destroy(xdg_surface_);
  decoration_ = nullptr;
  toplevel_ = nullptr;
  xdg_surface_ = nullptr;
  suggested_width_ = suggested_height_ = 0;
  wl_surface_destroy(surface_);
  surface_ = nullptr;
  configured_ = false;
  exposed_.clear();
  pressed_ = nullptr;
  if (keyboard_window == this) keyboard_window = nullptr;
  if (Connected()) Connection().Flush();
}

void TFormWindow::Expose(const TRect& rect) {
  if (!rect.IsEmpty()) exposed_.push_back(rect);
}

bool TFormWindow::NeedsUpdate() const {
  if (!picture_) return false;
  if (Moved || !exposed_.empty() || picture_->Pending()) return true;
  for (const TPeer* peer : Peers)
    if (peer->Damaged || (peer->Own && peer->Own->Pending())) return true;
  return false;
}

void TFormWindow::PaintBackground(const TRect& rect) {
  TPictureCanvas canvas(picture_.get());
  canvas.Brush->Color = Color;
  canvas.FillRect(rect);
}

void TFormWindow::Update() {
  if (!picture_) return;
  const std::vector<TRect> exposed = std::move(exposed_);
  exposed_.clear();
  for (const TRect& area : exposed) {
    PaintBackground(area);
    for (TPeer* peer : Peers) {
      if (peer->OwnWindow) continue;
      if (!Intersect(peer->Control->WindowRect(), area).IsEmpty()) {
        peer->Paint();
        peer->Damaged = false;
      }
    }
    PaintExtra(area);
    PaintBars(area);
  }
  for (TPeer* peer : Peers) {
    if (!peer->Damaged) continue;
    if (peer->OwnWindow)
      peer->UpdateOwn();
    else
      peer->Paint();
    peer->Damaged = false;
  }
  for (TPeer* peer : Peers)
    if (peer->Own) peer->Own->Commit();
  if (Moved && !picture_->Pending()) {
    Painted.BeforeCommit(surface_);
    wl_surface_commit(surface_);
  } else {
    picture_->Commit();
  }
  Moved = false;
}

void TFormWindow::SetFocus(TPeer* peer) {
  if (peer == focus_) return;
  TPeer* old = focus_;
  focus_ = peer;
  if (old) old->FocusChanged();
  if (peer) peer->FocusChanged();
}

void TFormWindow::FocusNext(bool back) {
  std::vector<TPeer*> stops;
  for (TPeer* peer : Peers)
    if (peer->Focusable) stops.push_back(peer);
  if (stops.empty()) return;
  auto at = std::find(stops.begin(), stops.end(), focus_);
  size_t i = at == stops.end() ? (back ? stops.size() - 1 : 0)
                               : (static_cast<size_t>(at - stops.begin()) + (back ? stops.size() - 1 : 1)) % stops.size();
  SetFocus(stops[i]);
}

void TFormWindow::CloseAsked() { Closed(); }


void TFormWindow::HandleInput(const TInput& input, int x, int y, TPeer* own) {
  switch (input.Kind) {
    case TInput::PointerButton: {
      if (!own && !pressed_ && (Dragging() || BarsPointer(input, x, y))) {
        if (!input.Pressed) drag_ = {};
        return;
      }
      if (own) {
        // A cut subsurface shows its part at its own origin.
        const TRect r = own->Control->WindowRect(), view = View();
        x += std::max(0, view.Left - r.Left);
        y += std::max(0, view.Top - r.Top);
      }
      if (input.Pressed && input.Button == BTN_LEFT) {
        TPeer* target = own;
        if (!target)
          for (auto it = Peers.rbegin(); it != Peers.rend(); ++it)
            if (!(*it)->OwnWindow && Contains((*it)->Control->WindowRect(), x, y)) {
              target = *it;
              break;
            }
        if (!target) {
          PointerExtra(input, x, y);
          return;
        }
        if (target->Focusable) SetFocus(target);
        pressed_ = target;
      }
      TPeer* target = pressed_;
      if (!input.Pressed) pressed_ = nullptr;
      if (target) {
        const TRect r = target->Control->WindowRect();
        target->Pointer(input, own == target ? x : x - r.Left, own == target ? y : y - r.Top);
      } else {
        PointerExtra(input, x, y);
      }
      return;
    }
    case TInput::Key:
      if (!input.Pressed) return;
      if (input.Keysym == XKB_KEY_Tab || input.Keysym == XKB_KEY_ISO_Left_Tab) {
        if (!input.Ctrl && !input.Alt) FocusNext(input.Shift || input.Keysym == XKB_KEY_ISO_Left_Tab);
        return;
      }
      if (focus_ && focus_->Key(input)) return;
      KeyExtra(input);
      return;
    default:
      return;
  }
}

// ---- the loop's calls

namespace {
struct TPointerAt {
  wl_surface* Surface = nullptr;
  double X = 0, Y = 0;
} pointer_at;
}  // namespace

void HandleInput(const TInput& input) {
  switch (input.Kind) {
    case TInput::PointerEnter:
    case TInput::PointerMotion: {
      pointer_at = {input.Surface, input.X, input.Y};
      TPeer* own = nullptr;
      TFormWindow* window = TFormWindow::Of(input.Surface, own);
      if (window && !own && window->Dragging()) window->DragTo(static_cast<int>(input.X), static_cast<int>(input.Y));
      return;
    }
    case TInput::PointerLeave:
      pointer_at = {};
      return;
    case TInput::KeyboardEnter: {
      StartClipboard();  // the compositor tells the selection to a client with the keyboard
      TPeer* own = nullptr;
      keyboard_window = TFormWindow::Of(input.Surface, own);
      if (keyboard_window && !keyboard_window->Focus()) keyboard_window->FocusNext(false);
      return;
    }
    case TInput::KeyboardLeave:
      keyboard_window = nullptr;
      return;
    case TInput::PointerButton: {
      TPeer* own = nullptr;
      TFormWindow* window = TFormWindow::Of(pointer_at.Surface, own);
      if (!window) return;
      // While the error box is up, the other windows take no input.
      if (modal_window && window != modal_window) return;
      window->HandleInput(input, static_cast<int>(pointer_at.X), static_cast<int>(pointer_at.Y), own);
      return;
    }
    case TInput::Key: {
      TFormWindow* window = keyboard_window;
      if (!window) return;
      if (modal_window && window != modal_window) return;
      window->HandleInput(input, 0, 0, nullptr);
      return;
    }
  }
}

void UpdateShownWindows() {
  for (TFormWindow* window : TFormWindow::All()) {
    // An output's scale changed: the loop, never a timed run, draws anew.
    window->FollowScale();
    if (window->NeedsUpdate()) window->Update();
  }
}

// ---- the modal error box

namespace {

// The message's paragraphs, each wrapped at spaces by its advance.
std::vector<std::string> WrapLines(const TFont& font, const std::string& text, int width) {
  std::vector<std::string> lines;
  size_t begin = 0;
  while (begin <= text.size()) {
    size_t end = text.find('\n', begin);
    if (end == std::string::npos) end = text.size();
    const std::vector<std::string> wrapped =
        detail::WrapLines(font, text.substr(begin, end - begin), width, AdvanceWidth);
    lines.insert(lines.end(), wrapped.begin(), wrapped.end());
    begin = end + 1;
  }
  return lines;
}

}  // namespace

class TModalBox : public TFormWindow {
 public:
  TModalBox(const std::string& title, const std::string& message, TFormWindow* parent)
      : TFormWindow(nullptr, clBtnFace), Message(message) {
    Title = title;
    Parent = parent;
    lines_ = WrapLines(font_, message, 360);
    int text_w = 0;
    for (const std::string& line : lines_) text_w = std::max(text_w, AdvanceWidth(font_, AnsiString(line)));
    text_w = std::max(text_w, 120);
    const int text_h = static_cast<int>(lines_.size()) * FontHeight(font_);
    ClientWidth = text_w + 80;
    ClientHeight = std::max(text_h, 32) + 70;
    ok_ = Rect((ClientWidth - 75) / 2, ClientHeight - 37, (ClientWidth - 75) / 2 + 75, ClientHeight - 12);
  }
  std::string Message;
  bool Done = false;

 protected:
  void PaintExtra(const TRect&) override {
    TWindowSurface* picture = Picture();
    cairo_t* cr = cairo_create(picture->Drawable().Surface());
    // The classic error sign: a red disc with a white cross.
    cairo_set_source_rgb(cr, 0.8, 0, 0);
    cairo_arc(cr, 32, 32, 16, 0, 2 * M_PI);
    cairo_fill(cr);
    cairo_set_source_rgb(cr, 1, 1, 1);
    cairo_set_line_width(cr, 4);
    cairo_move_to(cr, 26, 26);
    cairo_line_to(cr, 37, 37);
    cairo_move_to(cr, 37, 26);
    cairo_line_to(cr, 26, 37);
    cairo_stroke(cr);
    cairo_destroy(cr);
    picture->Drawable().AddDamage(Rect(16, 16, 48, 48));
    TPictureCanvas canvas(picture);
    canvas.Font->Assign(font_);
    canvas.Brush->Style = bsClear;
    int y = 16;
    for (const std::string& line : lines_) {
      canvas.TextOut(60, y, AnsiString(line));
      y += FontHeight(font_);
    }
    // OK, as a button with the focus frame of the default one.
    canvas.Brush->Style = bsSolid;
    canvas.Brush->Color = clBlack;
    canvas.FillRect(ok_);
    canvas.Brush->Color = clBtnHighlight;
    canvas.FillRect(Rect(ok_.Left + 1, ok_.Top + 1, ok_.Right - 1, ok_.Bottom - 1));
    canvas.Brush->Color = clBtnShadow;
    canvas.FillRect(Rect(ok_.Left + 2, ok_.Top + 2, ok_.Right - 1, ok_.Bottom - 1));
    canvas.Brush->Color = clBtnFace;
    canvas.FillRect(Rect(ok_.Left + 2, ok_.Top + 2, ok_.Right - 2, ok_.Bottom - 2));
    canvas.Brush->Style = bsClear;
    const AnsiString ok("OK");
    canvas.TextOut(ok_.Left + (ok_.Width() - AdvanceWidth(font_, ok)) / 2, ok_.Top + (ok_.Height() - FontHeight(font_)) / 2,
                   ok);
  }
  bool PointerExtra(const TInput& input, int x, int y) override {
    if (!input.Pressed && Contains(ok_, x, y)) Done = true;
    return true;
  }
  bool KeyExtra(const TInput& input) override {
    if (input.Keysym == XKB_KEY_Return || input.Keysym == XKB_KEY_KP_Enter || input.Keysym == XKB_KEY_space ||
        input.Keysym == XKB_KEY_Escape)
      Done = true;
    return true;
  }
  void Closed() override { Done = true; }

 private:
  TFont font_;
  std::vector<std::string> lines_;
  TRect ok_;
};

}  // namespace wayland

// ---- TPeer

TPeer::~TPeer() {
  if (Subsurface) wl_subsurface_destroy(Subsurface);
  Own.reset();
  if (OwnSurface) wl_surface_destroy(OwnSurface);
}

void TPeer::UpdateOwn() {
  Damaged = false;
  if (!Own) return;
  Paint();
  Own->Commit();
}

// ---- TForm

TForm::TForm(TComponent* owner) { (void)owner; }

TForm::~TForm() {
  escape_watch_.reset();
  Hide();
  delete window_;
  controls_.clear();  // each control's peer goes with it
}

void TForm::BeginLoad(const char* caption, int width, int height, TColor color, int font_height, const char* const* icon) {
  (void)icon;  // a Wayland window's icon comes from its desktop entry, found by the app id
  wayland::Connection();
  loading_ = true;
  Color = color;
  font_.Height = font_height;
  outer_width_ = detail::ScaleLayout(width);
  outer_height_ = detail::ScaleLayout(height);
  window_ = new FormWindow(this, Color);
  window_->ClientWidth = outer_width_;
  window_->ClientHeight = outer_height_;
  SetCaption(caption);
}

void TForm::SetCaption(const AnsiString& caption) {
  caption_ = caption;
  if (window_) window_->SetTitle(caption_.str());
}

void TForm::AdoptPeer(TControl* control) { window_->Peers.push_back(control->Peer()); }

void TForm::EndLoad() {
  // Tab follows the peers' order.
  window_->Peers.clear();
  for (TControl* c : TabOrdered()) window_->Peers.push_back(c->Peer());
  loading_ = false;
  for (auto& c : controls_) c->FitToText();
}

void TForm::Show() {
  if (!window_->Shown()) window_->Show();
}

void TForm::Hide() {
  if (!window_ || !window_->Shown()) return;
  window_->Hide();
}

bool TForm::Visible() const { return window_ && window_->Shown(); }

void TForm::Update() { window_->Update(); }

TNativeHandle TForm::WindowHandle() const {
  return window_ && window_->Shown() ? reinterpret_cast<TNativeHandle>(window_->Surface()) : 0;
}

int TForm::ClientWidth() const { return window_->ClientWidth; }
int TForm::ClientHeight() const { return window_->ClientHeight; }
void TForm::SetClientSize(int width, int height) { window_->Resize(width, height); }
void TForm::ScrollTo(int x, int y) { window_->ScrollTo(x, y); }
TRect TForm::Viewport() const { return window_->View(); }

TControl* TForm::ActiveControl() const {
  const TPeer* focus = window_->Focus();
  return focus ? focus->Control : nullptr;
}

namespace {
// How the painted figure is found; the old way stays for the bench to compare.
wayland::TPaintedWay painted_way = wayland::TPaintedWay::LastCommit;
}  // namespace

TPaintedReading WaitForPainted(const TForm& form) {
  TPaintedReading reading;
  if (!form.window_ || !wayland::Connected()) return reading;
  wayland::TFormWindow& window = *form.window_;
  wl::TConnection& connection = wayland::Connection();
  if (!window.Shown() || !connection.Presentation()) {  // no picture, or the compositor says nothing of it
    window.Painted.Drop();
    return reading;
  }
  reading.Method = pmPresentation;
  wl::TPresented answer;
  if (painted_way == wayland::TPaintedWay::ExtraCommit) {
    // One more commit of the whole picture after the run, no pixel changed.
    wl::TPresentationFeedback feedback(connection, window.Surface());
    window.Picture()->Commit(true);
    answer = feedback.Wait(std::chrono::milliseconds(PaintedBoundMs));
  } else {
    // The run's last commit, the moment its picture was complete. A run
    // that committed nothing left the picture that was on the screen before
    // it began: no moment of the run to give, so no figure (Pending), at once.
    answer = window.Painted.Finish(std::chrono::milliseconds(PaintedBoundMs));
  }
  if (answer.HasTime()) {
    reading.Ns = answer.At.Ns;
    reading.Flags = answer.Flags;
  } else {
    reading.TimedOut = true;  // discarded, not answered or nothing to show: no figure
  }
  return reading;
}

// ---- TStoppableRun

TStoppableRun::TStoppableRun(TForm& form) : form_(form) {
  if (!form_.window_ || !form_.window_->Shown()) {
    ++form_.stoppable_runs_;
    return;
  }
  if (form_.stoppable_runs_++ == 0) {
    auto& watch = form_.escape_watch_;
    // A watch made beside a keyboard the seat has since let go hears nothing.
    if (watch && watch->KeyboardGeneration() != wayland::KeyboardGeneration()) watch.reset();
    if (!watch) watch = TEscapeWatch::Start(wayland::Connection(), form_.window_->Surface());
    if (watch) watch->Arm();
    wayland::ShowBusyCursor(true);
    WaitForDisplay();
  }
  // Every commit from here to WaitForPainted asks when it was shown (a
  // nested run starts afresh: its test's run begins now); the set-up's
  // commits above do not.
  if (painted_way == wayland::TPaintedWay::LastCommit) form_.window_->Painted.Arm(wayland::Connection());
}

TStoppableRun::~TStoppableRun() {
  // Ended without WaitForPainted (an error in the body): no more asking.
  if (form_.window_) form_.window_->Painted.Drop();
  if (--form_.stoppable_runs_ > 0) return;
  if (form_.escape_watch_) form_.escape_watch_->Disarm();
  if (wayland::Connected()) wayland::ShowBusyCursor(false);
}

// ---- TApplication

namespace {

// The program's name as the X11 build calls itself: the Wayland build is
// the same program behind another executable.
std::string ProgramName() {
  char path[4096];
  const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
  if (n <= 0) return "drawbench";
  std::string name(path, static_cast<size_t>(n));
  name = name.substr(name.find_last_of('/') + 1);
  constexpr std::string_view kSuffix = "-wayland";
  if (name.size() > kSuffix.size() && name.ends_with(kSuffix)) name.resize(name.size() - kSuffix.size());
  return name;
}

TApplication application_object;

}  // namespace

TApplication* Application = &application_object;

TApplication::TApplication() {
  detail::StartTick();  // every clock reading counts from before this object
  Title = ProgramName();
}

TApplication::~TApplication() { DestroyForms(); }

void TApplication::Initialize() { wayland::Connection(); }

void TApplication::Run() {
  if (!main_form_) return;
  main_form_->Show();
  while (!terminated_) wayland::RunLoopOnce(100);
}

void TApplication::ShowException(const std::exception& error) {
  wayland::Connection();
  wayland::TFormWindow* parent = main_form_ && main_form_->window_ && main_form_->window_->Shown() ? main_form_->window_ : nullptr;
  wayland::TModalBox box(Title.str(), error.what(), parent);
  wayland::TModalBox* outer = wayland::modal_box;
  wayland::TFormWindow* outer_window = wayland::modal_window;
  box.Show();
  wayland::modal_box = &box;
  wayland::modal_window = &box;
  while (!box.Done) wayland::RunLoopOnce(100);
  wayland::modal_box = outer;
  wayland::modal_window = outer_window;
  box.Hide();
}

std::optional<TApplication::TModalBox> TApplication::ModalBox() const {
  if (!wayland::modal_box) return std::nullopt;
  return TModalBox{wayland::modal_box->Title, wayland::modal_box->Message};
}

void TApplication::CloseModalBox() {
  if (wayland::modal_box) wayland::modal_box->Done = true;
}

}  // namespace ui

// ---- what the window tests read

namespace ui::wayland {

namespace {

// The client area as shown: the form's picture with the subsurfaces over it.
cairo_surface_t* Composite(const TForm& form) {
  TPeer* own = nullptr;
  const TFormWindow* window = TFormWindow::Of(reinterpret_cast<wl_surface*>(form.WindowHandle()), own);
  if (!window || !window->Picture()) return nullptr;
  cairo_surface_t* out = cairo_image_surface_create(CAIRO_FORMAT_RGB24, window->ClientWidth, window->ClientHeight);
  cairo_t* cr = cairo_create(out);
  cairo_set_source_surface(cr, window->Picture()->Drawable().Surface(), 0, 0);
  cairo_paint(cr);
  for (const TPeer* peer : window->Peers) {
    if (!peer->Own || peer->Own->Hidden()) continue;
    // Only the part the subsurface was cut to, as the compositor shows it.
    const TRect r = peer->Control->WindowRect();
    const TRect cut = peer->Own->Shown();
    cairo_save(cr);
    cairo_rectangle(cr, r.Left + cut.Left, r.Top + cut.Top, cut.Width(), cut.Height());
    cairo_clip(cr);
    cairo_set_source_surface(cr, peer->Own->Drawable().Surface(), r.Left, r.Top);
    cairo_paint(cr);
    cairo_restore(cr);
  }
  cairo_destroy(cr);
  cairo_surface_flush(out);
  return out;
}

}  // namespace

bool WriteFormPng(const TForm& form, const std::string& path) {
  cairo_surface_t* picture = Composite(form);
  if (!picture) return false;
  const bool written = cairo_surface_write_to_png(picture, path.c_str()) == CAIRO_STATUS_SUCCESS;
  cairo_surface_destroy(picture);
  return written;
}

uint32_t FormPixel(const TForm& form, int x, int y) {
  cairo_surface_t* picture = Composite(form);
  if (!picture) return 0;
  uint32_t pixel = 0;
  if (x >= 0 && y >= 0 && x < cairo_image_surface_get_width(picture) && y < cairo_image_surface_get_height(picture))
    pixel = *reinterpret_cast<const uint32_t*>(cairo_image_surface_get_data(picture) +
                                               static_cast<size_t>(y) * cairo_image_surface_get_stride(picture) + x * 4);
  cairo_surface_destroy(picture);
  return pixel & 0xFFFFFF;
}

bool WriteModalBoxPng(const std::string& path) {
  const TFormWindow* box = modal_window;
  if (!box || !box->Picture()) return false;
  cairo_surface_t* part =
      cairo_surface_create_for_rectangle(box->Picture()->Drawable().Surface(), 0, 0, box->ClientWidth, box->ClientHeight);
  const bool written = cairo_surface_write_to_png(part, path.c_str()) == CAIRO_STATUS_SUCCESS;
  cairo_surface_destroy(part);
  return written;
}

bool ShownMatchesPicture(const TForm& form) {
  TPeer* own = nullptr;
  const TFormWindow* window = TFormWindow::Of(reinterpret_cast<wl_surface*>(form.WindowHandle()), own);
  if (!window || !window->Picture() || !window->Picture()->ShownMatchesPicture()) return false;
  for (const TPeer* peer : window->Peers)
    if (peer->Own && !peer->Own->Hidden() && !peer->Own->ShownMatchesPicture()) return false;
  return true;
}

void SimulateClick(const TForm& form, int x, int y) {
  auto* surface = reinterpret_cast<wl_surface*>(form.WindowHandle());
  TInput input;
  input.Kind = TInput::PointerEnter;
  input.Surface = surface;
  input.X = x;
  input.Y = y;
  PushInput(input);
  input.Kind = TInput::PointerButton;
  input.Button = BTN_LEFT;
  input.Pressed = true;
  PushInput(input);
  input.Pressed = false;
  PushInput(input);
}

void SimulateKey(const TForm& form, uint32_t keysym, const std::string& text, bool shift) {
  TInput input;
  input.Kind = TInput::KeyboardEnter;
  input.Surface = reinterpret_cast<wl_surface*>(form.WindowHandle());
  PushInput(input);
  input.Kind = TInput::Key;
  input.Keysym = keysym;
  input.Text = text;
  input.Shift = shift;
  input.Pressed = true;
  PushInput(input);
  input.Pressed = false;
  PushInput(input);
}

void SimulateClose(const TForm& form) {
  TPeer* own = nullptr;
  if (TFormWindow* window = TFormWindow::Of(reinterpret_cast<wl_surface*>(form.WindowHandle()), own))
    window->CloseAsked();
}

std::string CompositorName() { return Connection().CompositorName(); }

void SetPaintedWay(TPaintedWay way) { painted_way = way; }
int FormBufferScale(const TForm& form) {
  TPeer* own = nullptr;
  const TFormWindow* window = TFormWindow::Of(reinterpret_cast<wl_surface*>(form.WindowHandle()), own);
  return window && window->Picture() ? window->Picture()->Scale() : 0;
}

void SimulateOutputScale(int scale) {
  for (const auto& output : Connection().Outputs()) output->Scale = scale;
}

namespace {
TSurfaceAccess AccessOf(const TWindowSurface* picture) {
  if (!picture) return {};
  return {picture->Surface(), picture->Viewport(), picture->Scale()};
}
}  // namespace

TSurfaceAccess FormSurface(const TForm& form) {
  TPeer* own = nullptr;
  const TFormWindow* window = TFormWindow::Of(reinterpret_cast<wl_surface*>(form.WindowHandle()), own);
  return AccessOf(window ? window->Picture() : nullptr);
}

TSurfaceAccess OwnSurface(const TControl& control) {
  const TPeer* peer = control.Peer();
  return AccessOf(peer ? peer->Own.get() : nullptr);
}

wl_display* Display() { return Connection().Display(); }
wl_shm* Shm() { return Connection().Shm(); }
wp_presentation* Presentation() { return Connection().Presentation(); }

}  // namespace ui::wayland
