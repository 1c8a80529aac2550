// The connection to a Wayland compositor: the display, the globals the
// backend binds, the outputs, the round trip and timed dispatching.
// Private to the Wayland backend.
#pragma once

#include <time.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "wl_objects.h"

namespace ui::wl {

// One global the compositor advertises.
struct TGlobal {
  uint32_t Name = 0;
  std::string Interface;
  uint32_t Version = 0;
};

// One output (monitor), as the compositor describes it.
struct TOutput {
  uint32_t Name = 0;  // the global's name
  Owned<wl_output> Proxy;
  int32_t Scale = 1;  // integer buffer scale the compositor asks for on it
  int32_t Width = 0, Height = 0;  // the current mode, in pixels
  int32_t RefreshMhz = 0;         // the current mode's refresh, in mHz (0: unknown)
  std::string Make, Model;
};

// The compositor's family, told from the globals only it advertises:
// "weston" (weston_*), "mutter" (gtk_shell1, gtk_*), "wlroots" (zwlr_*),
// "KWin" (org_kde_*), else "unknown".
std::string CompositorFromGlobals(const std::vector<std::string_view>& interfaces);

class TConnection {
 public:
  // The globals are bound at these versions at most; a compositor that
  // offers less than the minimum of a required one is refused.
  static constexpr uint32_t kCompositorVersion = 4;  // damage_buffer (required)
  static constexpr uint32_t kOutputVersion = 3;      // scale and done (2 required), release
  static constexpr uint32_t kWmBaseVersion = 3;      // no events beyond those the backend handles
  static constexpr uint32_t kShmVersion = 1;
  static constexpr uint32_t kSubcompositorVersion = 1;
  static constexpr uint32_t kPresentationVersion = 1;
  static constexpr uint32_t kViewporterVersion = 1;
  static constexpr uint32_t kDecorationVersion = 1;

  // Connects to the display `name` (a socket name such as "wayland-1" in
  // XDG_RUNTIME_DIR, or a path); empty: the one WAYLAND_DISPLAY names, else
  // wayland-0. Binds the globals and waits until the outputs and the
  // presentation clock are described. Throws ENoDisplay when nothing
  // answers ("cannot connect to the Wayland display wayland-9"), EWayland
  // when a required global (wl_compositor, wl_shm, xdg_wm_base,
  // wl_subcompositor) is missing or too old.
  explicit TConnection(const std::string& name = {});
  ~TConnection();
  TConnection(const TConnection&) = delete;
  TConnection& operator=(const TConnection&) = delete;

  const std::string& Name() const { return name_; }  // as connected to
  wl_display* Display() const { return display_.get(); }

  // Always there once constructed.
  wl_compositor* Compositor() const { return compositor_.get(); }
  wl_subcompositor* Subcompositor() const { return subcompositor_.get(); }
  wl_shm* Shm() const { return shm_.get(); }
  xdg_wm_base* WmBase() const { return wm_base_.get(); }  // its pings are answered while dispatching

  // nullptr where the compositor does not offer them.
  wp_presentation* Presentation() const { return presentation_.get(); }
  wp_viewporter* Viewporter() const { return viewporter_.get(); }
  zxdg_decoration_manager_v1* DecorationManager() const { return decoration_.get(); }

  // The clock the compositor's presented times are on (CLOCK_MONOTONIC,
  // CLOCK_MONOTONIC_RAW...); -1 without wp_presentation.
  clockid_t PresentationClock() const { return presentation_clock_; }

  const std::vector<TGlobal>& Globals() const { return globals_; }
  const std::string& CompositorName() const { return compositor_name_; }
  const std::vector<std::unique_ptr<TOutput>>& Outputs() const { return outputs_; }
  // The largest scale of any output, 1 without outputs: what a buffer is drawn at.
  int32_t Scale() const;

  // The end-of-run wait: returns once the compositor has carried out every
  // request sent before it; events that came meanwhile are dispatched.
  // Throws EWayland when the connection has failed.
  void Roundtrip();
  // Round trips completed so far (the buffer pool tells its releases apart by it).
  uint64_t Roundtrips() const { return roundtrips_; }

  // Sends what is queued, without waiting.
  void Flush();

  // Dispatches events until `done()` holds (checked before any waiting and
  // after every batch of events) or `deadline` passes; true when done.
  template <typename Done>
  bool DispatchUntil(Done&& done, std::chrono::steady_clock::time_point deadline) {
    while (!done()) {
      if (!DispatchOnce(deadline)) return done();
    }
    return true;
  }

  // Throws EWayland naming the failure when the connection has failed.
  void ThrowIfFailed() const;

 private:
  static void OnGlobal(void* self, wl_registry* registry, uint32_t name, const char* interface, uint32_t version);
  static void OnGlobalRemove(void* self, wl_registry* registry, uint32_t name);
  void Bind(uint32_t name, std::string_view interface, uint32_t version);
  // Reads and dispatches the events that arrive before `deadline`; false
  // when none came by then.
  bool DispatchOnce(std::chrono::steady_clock::time_point deadline);

  std::string name_;
  Owned<wl_display> display_;
  Owned<wl_registry> registry_;
  Owned<wl_compositor> compositor_;
  Owned<wl_subcompositor> subcompositor_;
  Owned<wl_shm> shm_;
  Owned<xdg_wm_base> wm_base_;
  Owned<wp_presentation> presentation_;
  Owned<wp_viewporter> viewporter_;
  Owned<zxdg_decoration_manager_v1> decoration_;
  clockid_t presentation_clock_ = -1;
  std::vector<TGlobal> globals_;
  std::vector<std::unique_ptr<TOutput>> outputs_;
  std::string compositor_name_;
  uint64_t roundtrips_ = 0;
};

}  // namespace ui::wl
