// What the batch runner asks of the display, on Wayland: the display's
// facts, what renders, how the buffers came back, and whether the window
// stayed shown.
#include <wayland-client.h>

#include <chrono>

#include "display.h"
#include "wl_window.h"

namespace ui {

TDisplayFacts DisplayFacts() {
  wl::TConnection& connection = wayland::Connection();
  TDisplayFacts facts;
  facts.Name = connection.Name();
  // A Wayland compositor is the window manager and the compositing manager
  // at once; it has no vendor string or release of its own to give.
  facts.WaylandCompositor = connection.CompositorName();
  facts.Vendor = facts.WaylandCompositor;
  facts.WindowManager = facts.WaylandCompositor;
  facts.CompositingManager = facts.WaylandCompositor;
  if (!connection.Outputs().empty()) {
    const wl::TOutput& output = *connection.Outputs().front();
    facts.ScreenWidth = output.Width;
    facts.ScreenHeight = output.Height;
  }
  facts.Depth = 32;  // the buffers' format, ARGB8888
  facts.ConnectionFd = wl_display_get_fd(connection.Display());
  return facts;
}

TBufferReleases BufferReleases() {
  const wl::TPoolCounts& counts = wl::TBufferPool::AllPools();
  TBufferReleases releases;
  releases.Lent = true;
  releases.Waits = counts.Waits;
  if (wl::TReleaseKind kind; counts.Behaviour(kind)) releases.Behaviour = wl::ReleaseKindName(kind);
  return releases;
}

// The pictures are drawn by the processor into shared memory: no GL is
// loaded to ask, in a child or here.
TRendererProbe::TRendererProbe(const std::string&) {}
TRendererProbe::~TRendererProbe() = default;
TRendererProbe::TAnswer TRendererProbe::Result() {
  return {true, "", "shared-memory buffers, no GL probe on Wayland", ""};
}

// ---- the shown watch

namespace {

// How long a shown window may go without a frame callback: many frames at
// any refresh rate, and short enough to ask before every run.
constexpr std::chrono::milliseconds kFrameBound(500);

}  // namespace

// A compositor sends a surface's frame callbacks only while it shows the
// surface: a minimised, hidden or otherwise unshown window gets none. A
// callback asked for goes with the surface's next commit, so the watch asks
// at Arm (the run's commits carry it) and once more after the run on a
// commit of its own that changes nothing, and waits for each. The
// xdg_toplevel `suspended` state would say so outright, but libdecor keeps
// the toplevel's events to itself here and passes no such state on.
class TShownWatch::Impl {
 public:
  explicit Impl(const TForm& form) : form_(form) {}
  ~Impl() { Drop(); }

  void Arm() {
    disturbance_.clear();
    Ask();
  }

  std::string Disturbance() {
    if (disturbance_.empty() && !Wait()) disturbance_ = "the compositor stopped showing the window (no frame within " +
                                                        std::to_string(kFrameBound.count()) + " ms)";
    if (disturbance_.empty()) disturbance_ = NotShownNow();
    return disturbance_;
  }

  std::string NotShownNow() {
    wayland::TFormWindow* window = Window();
    if (!window || !window->Shown() || !window->Configured()) return "the window was not mapped";
    Ask();
    if (!Wait()) return "the compositor does not show the window (no frame within " +
                        std::to_string(kFrameBound.count()) + " ms)";
    return {};
  }

  // No request of the core protocol or of xdg-shell raises a window; a
  // compositor shows it again on its own or on the user's word. Waited for.
  bool Reshow(int ms) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    do {
      if (NotShownNow().empty()) return true;
    } while (std::chrono::steady_clock::now() < end);
    return false;
  }

 private:
  wayland::TFormWindow* Window() const {
    for (wayland::TFormWindow* window : wayland::TFormWindow::All())
      if (window->Form == &form_) return window;
    return nullptr;
  }

  // A frame callback for the surface's next commit, unless one is pending.
  void Ask() {
    wayland::TFormWindow* window = Window();
    if (!window || !window->Shown() || callback_) return;
    callback_ = wl_surface_frame(window->Surface());
    wl_callback_add_listener(callback_, &kListener, this);
    asked_at_commit_ = window->Picture()->Commits();
    framed_ = false;
  }

  // Waits for the callback asked for; commits the surface first (nothing
  // changed: no buffer, no damage) when nothing has carried the request yet.
  bool Wait() {
    wayland::TFormWindow* window = Window();
    if (!window || !window->Shown()) return false;
    if (!callback_) return framed_;
    if (window->Picture()->Commits() == asked_at_commit_) wl_surface_commit(window->Surface());
    const auto end = std::chrono::steady_clock::now() + kFrameBound;
    while (!framed_ && std::chrono::steady_clock::now() < end) wayland::RunLoopOnce(5);
    if (!framed_) Drop();
    return framed_;
  }

  void Drop() {
    if (callback_) wl_callback_destroy(callback_);
    callback_ = nullptr;
  }

  static void OnDone(void* self, wl_callback* callback, uint32_t) {
    auto* impl = static_cast<Impl*>(self);
    wl_callback_destroy(callback);
    impl->callback_ = nullptr;
    impl->framed_ = true;
  }
  static constexpr wl_callback_listener kListener = {OnDone};

  const TForm& form_;
  wl_callback* callback_ = nullptr;
  uint64_t asked_at_commit_ = 0;
  bool framed_ = false;
  std::string disturbance_;
};

TShownWatch::TShownWatch(const TForm& form) : impl_(std::make_unique<Impl>(form)) {}
TShownWatch::~TShownWatch() = default;
void TShownWatch::Arm() { impl_->Arm(); }
std::string TShownWatch::Disturbance() { return impl_->Disturbance(); }
std::string TShownWatch::NotShownNow() { return impl_->NotShownNow(); }
bool TShownWatch::Reshow(int ms) { return impl_->Reshow(ms); }

}  // namespace ui
