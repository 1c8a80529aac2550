// What the Wayland window backend's sources share: the one connection, the
// surfaces whose pictures live in memory, the peers behind the controls and
// the input the event loop hands on. Private to platform/wayland/.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "controls.h"
#include "forms.h"
#include "draw.h"
#include "platform_private.h"
#include "wl_buffer_pool.h"
#include "wl_connection.h"
#include "wl_presentation.h"

struct libdecor;
struct wl_event_queue;
struct zxdg_toplevel_decoration_v1;

namespace ui {

class TForm;

namespace wayland {

class TFormWindow;

// The backend's one connection, opened by the first OpenDisplay; throws
// ENoDisplay when there is none.
wl::TConnection& Connection();
bool Connected();
libdecor* Decor();  // frames for the toplevels; nullptr where libdecor failed to start
// The queue the seat's pointer and keyboard speak on: only the event loop
// dispatches it, so a timed run that waits for a buffer handles no input.
wl_event_queue* InputQueue();
struct wl_seat* Seat();  // nullptr without one
bool HasKeyboard();      // whether the seat has a keyboard now
// Changes each time the seat gives a keyboard again: a watch on the one
// before hears nothing more.
uint64_t KeyboardGeneration();
uint32_t LastInputSerial();  // the serial of the latest pointer or keyboard event; 0 before any

// A surface whose picture is kept in memory at buffer scale: canvases draw
// into that copy at any time, and a commit copies what changed since a
// buffer of the pool was last shown into it, attaches it and damages
// exactly what changed since the previous commit. Each commit asks for
// `painted`'s feedback first, where there is one (the form's, while a run is
// in progress).
class TWindowSurface {
 public:
  explicit TWindowSurface(wl_surface* surface, wl::TLastCommitFeedback* painted = nullptr);
  ~TWindowSurface();
  TWindowSurface(const TWindowSurface&) = delete;
  TWindowSurface& operator=(const TWindowSurface&) = delete;

  wl_surface* Surface() const { return surface_; }
  TDrawable& Drawable() { return drawable_; }
  // Logical size; the picture is `color` after a resize (what the old
  // picture covered is kept).
  void Resize(int width, int height, TColor color);
  int Width() const { return width_; }
  int Height() const { return height_; }
  int Scale() const { return scale_; }
  struct wp_viewport* Viewport() const { return viewport_; }  // null without a viewporter
  // Whether something was drawn since the last commit.
  bool Pending() const { return !drawable_.Damage().empty(); }
  // Commits what was drawn since the last commit; nothing when nothing was.
  // `whole` damages the whole picture even when nothing changed.
  void Commit(bool whole = false);
  uint64_t Commits() const { return pool_ ? pool_->Commits() : 0; }
  // Whether the buffer attached last holds the picture as it is now.
  bool ShownMatchesPicture() const;
  // Whether the outputs now ask for another buffer scale than the picture's:
  // a Resize to the same size then draws it afresh at the new one.
  bool ScaleOutdated() const;
  // Shows only `part` of the picture (surface coordinates), the rest cut
  // away, from the next commit on: a windowed control partly outside the
  // scrolled view. No part at all takes the surface off the screen until a
  // part is shown again; nullopt shows the whole picture. Needs the
  // viewporter: without it the whole picture always shows.
  void Cut(const std::optional<TRect>& part);
  bool Hidden() const { return cut_ && cut_->IsEmpty(); }
  // The part shown, surface coordinates.
  TRect Shown() const { return cut_ ? *cut_ : Rect(0, 0, width_, height_); }

 private:
  // Copies `rects` from the picture into `buffer`, but for those one of
  // `fresh` (copied anyway) covers.
  void CopyInto(wl::TShmBuffer& buffer, const std::vector<TRect>& rects, const std::vector<TRect>* fresh = nullptr);
  void ApplyCut();

  wl_surface* surface_;
  wl::TLastCommitFeedback* painted_;
  TDrawable drawable_;
  std::vector<unsigned char> store_;
  int width_ = 0, height_ = 0, scale_ = 1;
  int capacity_w_ = 0, capacity_h_ = 0;  // in buffer pixels
  std::unique_ptr<wl::TBufferPool> pool_;
  const wl::TShmBuffer* shown_ = nullptr;  // attached last
  struct wp_viewport* viewport_ = nullptr;
  std::optional<TRect> cut_;  // the part shown; nullopt: all of it
  // The damage of the last commits, newest last, by the pool's commit
  // number: a buffer shown a few commits ago is caught up from them.
  struct TPast {
    uint64_t Serial;
    std::vector<TRect> Rects;
  };
  std::deque<TPast> past_;
};

// Every surface of the program that may hold drawing not yet committed.
void CommitPending();

// One input event as the loop hands it on, after the seat's listeners have
// collected it: handlers run outside Wayland's dispatch and may run loops of
// their own.
struct TInput {
  enum TKind { PointerEnter, PointerLeave, PointerMotion, PointerButton, Key, KeyboardEnter, KeyboardLeave };
  TKind Kind = Key;
  wl_surface* Surface = nullptr;
  double X = 0, Y = 0;   // pointer position in the surface
  bool Pressed = false;  // button or key
  uint32_t Button = 0;
  uint32_t Keysym = 0;
  std::string Text;      // the key's UTF-8 text; empty for none
  bool Shift = false, Ctrl = false, Alt = false;
};
// Queues an input event as the seat's listeners do.
void PushInput(const TInput& input);
// Pops the oldest input event; false when none waits.
bool NextInput(TInput& input);
// The busy cursor on or off where the pointer is over one of our surfaces.
void ShowBusyCursor(bool busy);
// Watches Escape on a keyboard of its own queue, on a thread of its own,
// from the first run on: while armed, Escape sets detail::stop_requested.
void ArmEscapeWatch(bool armed);

// Runs the loop once: dispatches what has arrived, waiting up to `ms` for
// more (0: not at all, -1: until something comes), runs due timers, hands
// on input and does the pending paints.
void RunLoopOnce(int ms);

}  // namespace wayland

// The backend's object behind each control.
class TPeer {
 public:
  explicit TPeer(TControl* control) : Control(control) {}
  virtual ~TPeer();
  TControl* Control;
  wayland::TFormWindow* Window = nullptr;  // the form's, set when adopted
  // A window of its own (static text, progress bar): a desynchronised
  // subsurface with its picture, while the form is shown.
  struct wl_surface* OwnSurface = nullptr;
  struct wl_subsurface* Subsurface = nullptr;
  std::unique_ptr<wayland::TWindowSurface> Own;
  bool OwnWindow = false;  // made with one
  bool Damaged = false;    // waits for the form's next Update
  bool Focusable = false;  // takes the keyboard focus (buttons, edits)

  virtual void Paint() { Control->Paint(); }
  // Input aimed at the control, in its coordinates; true when it took it.
  virtual bool Pointer(const wayland::TInput&, int /*x*/, int /*y*/) { return false; }
  virtual bool Key(const wayland::TInput&) { return false; }
  virtual void FocusChanged() {}
  // Paints a windowed control now and commits its subsurface.
  void UpdateOwn();
};

namespace wayland {

// The window behind a form (and the modal box): the toplevel with its
// frame, the picture of the client area, and the peers drawn into it.
class TFormWindow {
 public:
  TFormWindow(TForm* form, TColor color);
  virtual ~TFormWindow();
  TFormWindow(const TFormWindow&) = delete;
  TFormWindow& operator=(const TFormWindow&) = delete;

  TForm* const Form;  // nullptr for the modal box
  TColor Color;
  std::string Title;
  int ClientWidth = 1, ClientHeight = 1;
  TFormWindow* Parent = nullptr;  // a dialog's owner
  std::vector<TPeer*> Peers;       // in tab order once the form is built
  bool Moved = false;              // a subsurface moved: the form commits to show it
  // The feedback of the last commit of the form's surfaces (its own and the
  // controls'), armed from a timed run's start to WaitForPainted.
  wl::TLastCommitFeedback Painted;
  // The layout point shown at the client area's top-left corner: not 0 only
  // while the client area is smaller than the layout and shows scroll bars.
  int ScrollX = 0, ScrollY = 0;

  void Show();
  void Hide();
  bool Shown() const { return picture_ != nullptr; }
  bool Configured() const { return configured_; }
  void SetTitle(const std::string& title);
  void Resize(int width, int height);
  TWindowSurface* Picture() const { return picture_.get(); }
  wl_surface* Surface() const { return surface_; }
  // An area to paint again (background and every control over it).
  void Expose(const TRect& rect);
  // Paints what is pending, windowless controls and exposed areas, and commits.
  void Update();
  bool NeedsUpdate() const;
  TPeer* Focus() const { return focus_; }
  // The client area less the scroll bars, window coordinates.
  TRect View() const { return Rect(0, 0, ClientWidth - (down_ ? kBarSize : 0), ClientHeight - (across_ ? kBarSize : 0)); }
  bool HasBars() const { return across_ || down_; }
  // Scrolls so that layout point (x, y) shows at the view's top-left, as
  // far as the layout reaches, and paints the view again.
  void ScrollTo(int x, int y);
  // Places a windowed control's subsurface where its scrolled bounds put
  // it, cut to the view.
  void PlaceOwn(TPeer* peer);
  // Draws the pictures again at the buffer scale the outputs now ask for.
  void FollowScale();
  // A drag of a scroll bar's slider in progress (the pointer moves it).
  bool Dragging() const { return drag_.Vertical || drag_.Horizontal; }
  void DragTo(int x, int y);
  static constexpr int kBarSize = 16;  // as wide as the X11 build's scroll bars
  void SetFocus(TPeer* peer);
  void FocusNext(bool back);
  void HandleInput(const TInput& input, int x, int y, TPeer* own);
  // The xdg_toplevel, for a dialog's parent.
  struct xdg_toplevel* Toplevel() const;
  void CloseAsked();

  static std::vector<TFormWindow*>& All();
  // The window (and the peer, for a subsurface) a surface belongs to.
  static TFormWindow* Of(wl_surface* surface, TPeer*& own);

 protected:
  virtual void PaintBackground(const TRect& rect);
  virtual void PaintExtra(const TRect&) {}  // the modal box's own picture
  virtual bool PointerExtra(const TInput&, int, int) { return false; }
  virtual bool KeyExtra(const TInput&) { return false; }
  // The frame's close button or the compositor asked to close the window.
  virtual void Closed() {}
  // Frees what the controls' drawing holds on the window, before it goes.
  virtual void ReleaseWindows() {}

 private:
  friend struct TFrameHandlers;
  void Configure(int width, int height);
  // The scroll bars and the scroll limits the client size and the layout
  // give; the view shows the layout from its origin once it holds it.
  void Arrange();
  void PaintBars(const TRect& area);
  bool BarsPointer(const TInput& input, int x, int y);
  struct TBar {
    TRect Less, Thumb, More, Trough;  // arrows at both ends, the slider, the part between the arrows
  };
  TBar Bar(bool vertical) const;
  void MakeOwnWindows();
  void DropOwnWindows();

  wl_surface* surface_ = nullptr;
  struct libdecor_frame* frame_ = nullptr;
  // The plain toplevel, where libdecor does not frame the window: its role
  // objects, the server-side decoration asked for where the compositor
  // offers one, and the size its last configure suggested (0: ours to pick).
  struct xdg_surface* xdg_surface_ = nullptr;
  struct xdg_toplevel* toplevel_ = nullptr;
  zxdg_toplevel_decoration_v1* decoration_ = nullptr;
  int suggested_width_ = 0, suggested_height_ = 0;
  std::unique_ptr<TWindowSurface> picture_;
  bool configured_ = false;
  std::vector<TRect> exposed_;
  TPeer* focus_ = nullptr;
  TPeer* pressed_ = nullptr;
  bool across_ = false, down_ = false;  // the horizontal and the vertical bar shown
  int most_x_ = 0, most_y_ = 0;         // the farthest scroll
  int extent_w_ = 0, extent_h_ = 0;     // the layout's extent
  struct TDrag {
    bool Vertical = false, Horizontal = false;
    int From = 0, Scroll = 0;  // pointer and scroll where the drag began
  } drag_;
};

}  // namespace wayland

// The form's window is the backend's form window as it is.
class TForm::FormWindow : public wayland::TFormWindow {
 public:
  using TFormWindow::TFormWindow;

 protected:
  void Closed() override { Form->Close(); }
  void ReleaseWindows() override {
    for (auto& c : Form->controls_) c->ReleaseWindow();
  }
};

namespace wayland {

// What the loop calls into the form code for.
void HandleInput(const TInput& input);
void UpdateShownWindows();
}  // namespace wayland

}  // namespace ui
