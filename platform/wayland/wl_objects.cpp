/*
 * Ends each Wayland object with the call its type needs. Overload resolution on the pointer type
 * picks that call, which lets the one deleter TDestroy serve every Owned handle. unique_ptr skips
 * its deleter for a null pointer, so the overloads pass the pointer on unchecked.
 */
#include "wl_objects.h"

#include <wayland-client.h>

#include "presentation-time-client-protocol.h"
#include "viewporter-client-protocol.h"
#include "xdg-decoration-unstable-v1-client-protocol.h"
#include "xdg-shell-client-protocol.h"

namespace ui::wl {

// Disconnecting does not free the proxies still alive, so they have to go before the display.
void Destroy(wl_display* display) { wl_display_disconnect(display); }
void Destroy(wl_registry* registry) { wl_registry_destroy(registry); }
void Destroy(wl_compositor* compositor) { wl_compositor_destroy(compositor); }
void Destroy(wl_subcompositor* subcompositor) { wl_subcompositor_destroy(subcompositor); }

// wl_shm has no release request before libwayland 1.22 (Debian 12 has 1.21).
void Destroy(wl_shm* shm) { wl_shm_destroy(shm); }

void Destroy(wl_shm_pool* pool) { wl_shm_pool_destroy(pool); }
void Destroy(wl_buffer* buffer) { wl_buffer_destroy(buffer); }
void Destroy(wl_surface* surface) { wl_surface_destroy(surface); }
void Destroy(wl_subsurface* subsurface) { wl_subsurface_destroy(subsurface); }

// wl_output has its release request from version 3 on; sent on an output bound at 2 it would be a
// protocol error, so that one only loses its client proxy.
void Destroy(wl_output* output) {
  if (wl_output_get_version(output) >= WL_OUTPUT_RELEASE_SINCE_VERSION)
    wl_output_release(output);
  else
    wl_output_destroy(output);
}

void Destroy(wl_callback* callback) { wl_callback_destroy(callback); }
void Destroy(xdg_wm_base* wm_base) { xdg_wm_base_destroy(wm_base); }
void Destroy(xdg_surface* surface) { xdg_surface_destroy(surface); }
void Destroy(xdg_toplevel* toplevel) { xdg_toplevel_destroy(toplevel); }
void Destroy(wp_presentation* presentation) { wp_presentation_destroy(presentation); }
// The struct keyword is needed: the protocol header also declares a function of this name, which
// hides the type.
void Destroy(struct wp_presentation_feedback* feedback) { wp_presentation_feedback_destroy(feedback); }
void Destroy(wp_viewporter* viewporter) { wp_viewporter_destroy(viewporter); }
void Destroy(zxdg_decoration_manager_v1* manager) { zxdg_decoration_manager_v1_destroy(manager); }

}  // namespace ui::wl
