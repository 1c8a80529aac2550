/*
 * Makes a window from three objects that build on each other, surface, xdg_surface and toplevel,
 * then commits without a buffer and dispatches events until the first configure arrives. The
 * callbacks write to the TToplevel passed as listener data; size suggestions and close requests
 * are only recorded, for the caller to read.
 */
#include "wl_toplevel.h"

#include <wayland-client.h>

#include "xdg-shell-client-protocol.h"

namespace ui::wl {

TToplevel::TToplevel(TConnection& connection, const std::string& title, std::chrono::milliseconds bound) {
  surface_.reset(wl_compositor_create_surface(connection.Compositor()));
  xdg_surface_.reset(xdg_wm_base_get_xdg_surface(connection.WmBase(), surface_.get()));
  static const xdg_surface_listener surface_listener = {OnSurfaceConfigure};
  xdg_surface_add_listener(xdg_surface_.get(), &surface_listener, this);
  toplevel_.reset(xdg_surface_get_toplevel(xdg_surface_.get()));
  // Bounds and capabilities come from version 4 on, above the version bound.
  static const xdg_toplevel_listener toplevel_listener = {OnToplevelConfigure, OnToplevelClose, nullptr, nullptr};
  xdg_toplevel_add_listener(toplevel_.get(), &toplevel_listener, this);
  xdg_toplevel_set_title(toplevel_.get(), title.c_str());
  xdg_toplevel_set_app_id(toplevel_.get(), "drawbench");
  // The initial commit, without a buffer, asks for the first configure.
  wl_surface_commit(surface_.get());
  // When this ends in a throw, the destructor does not run, but the Owned members already filled
  // are still destroyed in reverse order.
  if (!connection.DispatchUntil([this] { return configured_; }, std::chrono::steady_clock::now() + bound)) {
    connection.ThrowIfFailed();
    throw EWayland("the Wayland compositor (" + connection.CompositorName() + ") did not configure the window within " +
                   std::to_string(bound.count()) + " ms");
  }
}

TToplevel::~TToplevel() = default;

void TToplevel::OnSurfaceConfigure(void* self, xdg_surface* surface, uint32_t serial) {
  xdg_surface_ack_configure(surface, serial);
  // The toplevel's own configure event comes before this one, so the suggested size is already
  // stored once the flag is set.
  static_cast<TToplevel*>(self)->configured_ = true;
}

void TToplevel::OnToplevelConfigure(void* self, xdg_toplevel*, int32_t width, int32_t height, wl_array*) {
  auto* toplevel = static_cast<TToplevel*>(self);
  toplevel->width_ = width;
  toplevel->height_ = height;
}

void TToplevel::OnToplevelClose(void* self, xdg_toplevel*) { static_cast<TToplevel*>(self)->close_asked_ = true; }

}  // namespace ui::wl
