/*
 * Connects to a Wayland display, binds the globals the backend uses and pumps its events. The
 * constructor drives the set-up: round trips dispatch registry events to OnGlobal, Bind creates
 * the proxies and attaches their listeners, and the listeners fill in the outputs and the
 * presentation clock. Later dispatching, whether by Roundtrip or DispatchOnce, runs those same
 * callbacks, so outputs and globals can change during either. Failures end in ThrowIfFailed, which
 * turns the display's error state into an EWayland message.
 */
#include "wl_connection.h"

#include <poll.h>
#include <wayland-client.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "forms.h"
#include "presentation-time-client-protocol.h"
#include "viewporter-client-protocol.h"
#include "xdg-decoration-unstable-v1-client-protocol.h"
#include "xdg-shell-client-protocol.h"

namespace ui::wl {

// The table's order decides, not the order of advertising: a display showing both a weston_ and a
// gtk_ interface is "weston". An empty list gives "unknown".
std::string CompositorFromGlobals(const std::vector<std::string_view>& interfaces) {
  struct TSign {
    std::string_view prefix;
    const char* name;
  };
  // gtk_shell1 is mutter's; a prefix match covers it and its siblings.
  static constexpr TSign signs[] = {
      {"weston_", "weston"}, {"gtk_", "mutter"}, {"zwlr_", "wlroots"}, {"org_kde_", "KWin"}};
  for (const TSign& sign : signs)
    for (std::string_view interface : interfaces)
      if (interface.starts_with(sign.prefix)) return sign.name;
  return "unknown";
}

namespace {

// An explicit name wins over the environment, and a WAYLAND_DISPLAY that is set but empty counts
// as unset.
std::string DisplayName(const std::string& asked) {
  if (!asked.empty()) return asked;
  const char* named = std::getenv("WAYLAND_DISPLAY");
  return named && *named ? named : "wayland-0";
}

// The pong has to carry the ping's serial; a client that does not answer may be treated as
// unresponsive.
void OnWmBasePing(void*, xdg_wm_base* wm_base, uint32_t serial) { xdg_wm_base_pong(wm_base, serial); }
const xdg_wm_base_listener wm_base_listener = {OnWmBasePing};

// `clock` points at the connection's presentation_clock_, which keeps its -1 until this event is
// dispatched.
void OnPresentationClock(void* clock, wp_presentation*, uint32_t clock_id) {
  *static_cast<clockid_t*>(clock) = static_cast<clockid_t>(clock_id);
}
const wp_presentation_listener presentation_listener = {OnPresentationClock};

void OnOutputGeometry(void* data, wl_output*, int32_t, int32_t, int32_t, int32_t, int32_t, const char* make,
                      const char* model, int32_t) {
  auto* output = static_cast<TOutput*>(data);
  output->Make = make ? make : "";
  output->Model = model ? model : "";
}
void OnOutputMode(void* data, wl_output*, uint32_t flags, int32_t width, int32_t height, int32_t refresh) {
  // A compositor may also list modes that are not in use; taking those would overwrite the current
  // size and refresh.
  if (!(flags & WL_OUTPUT_MODE_CURRENT)) return;
  auto* output = static_cast<TOutput*>(data);
  output->Width = width;
  output->Height = height;
  output->RefreshMhz = refresh;
}
void OnOutputDone(void*, wl_output*) {}
void OnOutputScale(void* data, wl_output*, int32_t factor) { static_cast<TOutput*>(data)->Scale = factor; }
// Name and description come from version 4 on, above the version bound.
void OnOutputText(void*, wl_output*, const char*) {}
const wl_output_listener output_listener = {OnOutputGeometry, OnOutputMode, OnOutputDone,
                                            OnOutputScale,    OnOutputText, OnOutputText};

}  // namespace

TConnection::TConnection(const std::string& name) : name_(DisplayName(name)) {
  display_.reset(wl_display_connect(name_.c_str()));
  if (!display_) throw ENoDisplay("cannot connect to the Wayland display " + name_);
  registry_.reset(wl_display_get_registry(display_.get()));
  // libwayland keeps the pointer to a listener rather than a copy, so the table must outlive the
  // registry; hence static.
  static const wl_registry_listener registry_listener = {OnGlobal, OnGlobalRemove};
  wl_registry_add_listener(registry_.get(), &registry_listener, this);
  // The first round trip brings the globals; the second what the bound
  // ones say at once (the outputs' modes and scale, the presentation clock).
  Roundtrip();
  Roundtrip();
  std::vector<std::string_view> interfaces;
  // The views point into the strings of globals_, so nothing may be dispatched while they are in
  // use.
  for (const TGlobal& global : globals_) interfaces.push_back(global.Interface);
  compositor_name_ = CompositorFromGlobals(interfaces);

  // A null proxy means the global was never advertised or Bind turned it down as too old. Only
  // wl_compositor has a minimum above 1, so an offer of version 3 reads "offers wl_compositor
  // version 3, version 4 is needed".
  auto require = [&](const void* bound, const char* interface, uint32_t minimum) {
    if (bound) return;
    auto offered = std::find_if(globals_.begin(), globals_.end(),
                                [&](const TGlobal& global) { return global.Interface == interface; });
    std::string message = "the Wayland display " + name_ + " (" + compositor_name_ + ") ";
    if (offered == globals_.end())
      message += "does not offer " + std::string(interface);
    else
      message += "offers " + std::string(interface) + " version " + std::to_string(offered->Version) +
                 ", version " + std::to_string(minimum) + " is needed";
    throw EWayland(message);
  };
  require(compositor_.get(), "wl_compositor", kCompositorVersion);
  require(shm_.get(), "wl_shm", 1);
  require(wm_base_.get(), "xdg_wm_base", 1);
  require(subcompositor_.get(), "wl_subcompositor", 1);
}

// Members are destroyed in reverse order of declaration, so display_ goes last, after the proxies
// that belong to it.
TConnection::~TConnection() = default;

void TConnection::OnGlobal(void* self, wl_registry*, uint32_t name, const char* interface, uint32_t version) {
  static_cast<TConnection*>(self)->Bind(name, interface, version);
}

void TConnection::OnGlobalRemove(void* self, wl_registry*, uint32_t name) {
  auto* connection = static_cast<TConnection*>(self);
  // Removal is announced by the global's number alone, which is why both lists keep it.
  std::erase_if(connection->globals_, [name](const TGlobal& global) { return global.Name == name; });
  std::erase_if(connection->outputs_, [name](const std::unique_ptr<TOutput>& output) { return output->Name == name; });
}

void TConnection::Bind(uint32_t name, std::string_view interface, uint32_t version) {
  // Recorded before any choice is made: interfaces that are not bound still serve to name the
  // compositor and to word the constructor's errors.
  globals_.push_back({name, std::string(interface), version});

  wl_registry* registry = registry_.get();
  // Binding above the advertised version is a protocol error, hence the smaller of the two:
  // xdg_wm_base offered at 6 is bound at 3, offered at 2 it is bound at 2.
  auto bind = [&](const wl_interface* kind, uint32_t most) {
    return wl_registry_bind(registry, name, kind, std::min(version, most));
  };
  if (interface == wl_compositor_interface.name && version >= kCompositorVersion) {
    compositor_.reset(static_cast<wl_compositor*>(bind(&wl_compositor_interface, kCompositorVersion)));
  } else if (interface == wl_subcompositor_interface.name) {
    subcompositor_.reset(static_cast<wl_subcompositor*>(bind(&wl_subcompositor_interface, kSubcompositorVersion)));
  } else if (interface == wl_shm_interface.name) {
    shm_.reset(static_cast<wl_shm*>(bind(&wl_shm_interface, kShmVersion)));
  } else if (interface == xdg_wm_base_interface.name) {
    wm_base_.reset(static_cast<xdg_wm_base*>(bind(&xdg_wm_base_interface, kWmBaseVersion)));
    xdg_wm_base_add_listener(wm_base_.get(), &wm_base_listener, nullptr);
  } else if (interface == wp_presentation_interface.name) {
    presentation_.reset(static_cast<wp_presentation*>(bind(&wp_presentation_interface, kPresentationVersion)));
    wp_presentation_add_listener(presentation_.get(), &presentation_listener, &presentation_clock_);
  } else if (interface == wp_viewporter_interface.name) {
    viewporter_.reset(static_cast<wp_viewporter*>(bind(&wp_viewporter_interface, kViewporterVersion)));
  } else if (interface == zxdg_decoration_manager_v1_interface.name) {
    decoration_.reset(
        static_cast<zxdg_decoration_manager_v1*>(bind(&zxdg_decoration_manager_v1_interface, kDecorationVersion)));
  } else if (interface == wl_output_interface.name && version >= 2) {
    auto output = std::make_unique<TOutput>();
    output->Name = name;
    output->Proxy.reset(static_cast<wl_output*>(bind(&wl_output_interface, kOutputVersion)));
    // The listener holds the TOutput's address. Each output is allocated on its own, so that
    // address stays good when outputs_ grows or loses another entry.
    wl_output_add_listener(output->Proxy.get(), &output_listener, output.get());
    outputs_.push_back(std::move(output));
  }
}

int32_t TConnection::Scale() const {
  int32_t scale = 1;
  for (const auto& output : outputs_) scale = std::max(scale, output->Scale);
  return scale;
}

void TConnection::ThrowIfFailed() const {
  const int error = wl_display_get_error(display_.get());
  if (error == 0) return;
  std::string message = "lost the Wayland display " + name_ + ": ";
  // With EPROTO the compositor has rejected a request, and the display also knows the error code,
  // interface and object id; other values are plain errno codes.
  if (error == EPROTO) {
    const wl_interface* interface = nullptr;
    uint32_t id = 0;
    const uint32_t code = wl_display_get_protocol_error(display_.get(), &interface, &id);
    message += "protocol error " + std::to_string(code) + " on " + (interface ? interface->name : "an unknown object") +
               " " + std::to_string(id);
  } else {
    message += std::strerror(error);
  }
  throw EWayland(message);
}

void TConnection::Roundtrip() {
  if (wl_display_roundtrip(display_.get()) < 0) {
    // Gives the detailed message when the display has recorded an error; the throw below covers a
    // failure without one.
    ThrowIfFailed();
    throw EWayland("lost the Wayland display " + name_);
  }
  ++roundtrips_;
}

void TConnection::Flush() {
  // EAGAIN: the socket is full; the rest goes with the next flush or read.
  if (wl_display_flush(display_.get()) < 0 && errno != EAGAIN) ThrowIfFailed();
}

// Follows libwayland's sequence of prepare, flush, poll, read, dispatch. True means a batch was
// handled, not that the caller's condition holds, so DispatchUntil tests that again after each
// call.
bool TConnection::DispatchOnce(std::chrono::steady_clock::time_point deadline) {
  wl_display* display = display_.get();
  // Events already queued count as a batch without reading the socket.
  if (wl_display_prepare_read(display) != 0) {
    if (wl_display_dispatch_pending(display) < 0) ThrowIfFailed();
    return true;
  }
  // EAGAIN: the socket is full; the rest goes after the read.
  if (wl_display_flush(display) < 0 && errno != EAGAIN) {
    wl_display_cancel_read(display);
    ThrowIfFailed();
  }
  // Polled even once the deadline has passed (for nothing then): what has
  // already come is still read.
  pollfd watch{wl_display_get_fd(display), POLLIN, 0};
  int ready;
  do {
    // Worked out anew after an interrupted poll, so signals do not lengthen the wait. Rounding up
    // makes 0.4 ms left a 1 ms wait; rounding down would spin with zero timeouts until the
    // deadline.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    // A passed deadline gives 0, and the upper bound, about 12 days, keeps a very distant one
    // within int.
    ready = poll(&watch, 1, static_cast<int>(std::clamp<int64_t>(left.count(), 0, 1 << 30)));
  } while (ready < 0 && errno == EINTR);
  if (ready <= 0) {
    // A prepared read must end in a read or a cancel, or other threads reading this display could
    // wait for it forever.
    wl_display_cancel_read(display);
    return false;
  }
  if (wl_display_read_events(display) < 0) ThrowIfFailed();
  // Reading only queues the events; the callbacks run here.
  if (wl_display_dispatch_pending(display) < 0) ThrowIfFailed();
  return true;
}

}  // namespace ui::wl
