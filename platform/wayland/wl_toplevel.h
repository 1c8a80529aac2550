// A bare xdg-shell toplevel: a surface the compositor maps as a window of
// its own, without a frame. What the foundation's tests and measurements
// draw on; the window backend frames its windows itself. Private to the
// Wayland backend.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

#include "wl_connection.h"

namespace ui::wl {

class TToplevel {
 public:
  // Makes the surface and its role and waits (up to `bound`) for the
  // compositor's first configure, which it acknowledges: the next commit
  // with a buffer maps the window. Throws EWayland when none comes.
  TToplevel(TConnection& connection, const std::string& title, std::chrono::milliseconds bound = std::chrono::milliseconds(2000));
  ~TToplevel();
  TToplevel(const TToplevel&) = delete;
  TToplevel& operator=(const TToplevel&) = delete;

  wl_surface* Surface() const { return surface_.get(); }
  // The size the compositor last suggested; 0 where it leaves it to us.
  int32_t SuggestedWidth() const { return width_; }
  int32_t SuggestedHeight() const { return height_; }
  bool CloseAsked() const { return close_asked_; }

 private:
  static void OnSurfaceConfigure(void* self, xdg_surface* surface, uint32_t serial);
  static void OnToplevelConfigure(void* self, xdg_toplevel*, int32_t width, int32_t height, wl_array* states);
  static void OnToplevelClose(void* self, xdg_toplevel*);

  // Declared in this order so the role goes before its surface, as
  // xdg-shell requires.
  Owned<wl_surface> surface_;
  Owned<xdg_surface> xdg_surface_;
  Owned<xdg_toplevel> toplevel_;
  bool configured_ = false;
  bool close_asked_ = false;
  int32_t width_ = 0, height_ = 0;
};

}  // namespace ui::wl
