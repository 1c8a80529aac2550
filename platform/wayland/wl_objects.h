// Ownership of the Wayland objects the backend makes, and its errors.
// Private to the Wayland backend.
#pragma once

#include <memory>

#include "rtl.h"

struct wl_array;
struct wl_display;
struct wl_registry;
struct wl_compositor;
struct wl_subcompositor;
struct wl_shm;
struct wl_shm_pool;
struct wl_buffer;
struct wl_surface;
struct wl_subsurface;
struct wl_output;
struct wl_callback;
struct xdg_wm_base;
struct xdg_surface;
struct xdg_toplevel;
struct wp_presentation;
struct wp_presentation_feedback;
struct wp_viewporter;
struct zxdg_decoration_manager_v1;

namespace ui::wl {

// A failure of the Wayland display: a lost connection, a protocol error, a
// global the backend needs that the compositor does not offer, a buffer that
// never came back. The message says which, for a user to read.
class EWayland : public Exception {
 public:
  using Exception::Exception;
};

// Each object's own end: its destructor request, `release` where the bound
// version has one (the compositor then frees its side too); the display is
// disconnected.
void Destroy(wl_display* display);
void Destroy(wl_registry* registry);
void Destroy(wl_compositor* compositor);
void Destroy(wl_subcompositor* subcompositor);
void Destroy(wl_shm* shm);
void Destroy(wl_shm_pool* pool);
void Destroy(wl_buffer* buffer);
void Destroy(wl_surface* surface);
void Destroy(wl_subsurface* subsurface);
void Destroy(wl_output* output);
void Destroy(wl_callback* callback);
void Destroy(xdg_wm_base* wm_base);
void Destroy(xdg_surface* surface);
void Destroy(xdg_toplevel* toplevel);
void Destroy(wp_presentation* presentation);
void Destroy(struct wp_presentation_feedback* feedback);
void Destroy(wp_viewporter* viewporter);
void Destroy(zxdg_decoration_manager_v1* manager);

struct TDestroy {
  template <typename Object>
  void operator()(Object* object) const { Destroy(object); }
};

// A Wayland object that ends with its owner.
template <typename Object>
using Owned = std::unique_ptr<Object, TDestroy>;

}  // namespace ui::wl
