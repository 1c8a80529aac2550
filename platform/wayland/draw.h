// The Wayland backend's drawing: what a canvas draws into, and the font
// settings the window code gives it. Private to platform/wayland/.
#pragma once

#include <cairo.h>

#include <cstdint>
#include <vector>

#include "graphics.h"

namespace ui::wayland {

// What a canvas draws into on Wayland: a cairo image surface over pixels in
// memory (a window's shared-memory buffer, or a bitmap's own), at a buffer
// scale, and the rectangles drawn on since the window last took them, so
// that it damages exactly what changed. A TSurface names one through
// HandleOf; drawing into it works at any time, not only in a paint.
class TDrawable {
 public:
  TDrawable() = default;
  ~TDrawable();
  TDrawable(const TDrawable&) = delete;
  TDrawable& operator=(const TDrawable&) = delete;

  // Draws into `data` from now on: `width` x `height` buffer pixels, rows
  // `stride` bytes apart, CAIRO_FORMAT_ARGB32 or CAIRO_FORMAT_RGB24 (wl_shm's
  // ARGB8888 and XRGB8888). The caller keeps the memory alive until the next
  // Attach or the drawable's end. Canvases draw in surface coordinates, a
  // buffer pixel being 1/scale of one (scale 1 or 2). The damage is kept.
  void Attach(unsigned char* data, cairo_format_t format, int width, int height, int stride, int scale);
  // Pixels of its own, RGB24 at scale 1, all white (a bitmap's).
  void Allocate(int width, int height);

  cairo_surface_t* Surface() const { return surface_; }  // null before the first Attach or Allocate
  int Scale() const { return scale_; }
  // Changes whenever Surface does, so that a canvas bound to the old one
  // binds afresh (a freed surface's address may come back).
  std::uint64_t Serial() const { return serial_; }

  // Records a rectangle in surface coordinates as drawn on.
  void AddDamage(const TRect& rect);
  // What was drawn on since the last ClearDamage, in buffer pixels: a few
  // rectangles, each changed pixel in at least one of them. A long list is
  // folded into its bounding box.
  const std::vector<TRect>& Damage() const { return damage_; }
  void ClearDamage() { damage_.clear(); }

 private:
  void Replace(cairo_surface_t* surface, int scale);

  cairo_surface_t* surface_ = nullptr;
  int scale_ = 1;
  std::uint64_t serial_ = 0;
  std::vector<TRect> damage_;
};

// The handle a TSurface or TBitmap carries for a drawable, and back.
inline TNativeHandle HandleOf(TDrawable* drawable) { return reinterpret_cast<TNativeHandle>(drawable); }
inline TDrawable* DrawableOf(TNativeHandle handle) { return reinterpret_cast<TDrawable*>(handle); }

// The density the fonts are scaled for (TFont::PixelSize): 96 until the
// window code learns the output's and says so. Faces are kept per pixel
// size, so a later change takes effect at the next draw.
void SetFontDpi(int dpi);
int FontDpi();

// The layout's scale at that density, as on X11: the window font's text
// height at 11 pixels scaled by dpi/96 (13 at 96 dpi), by which
// detail::ScaleLayout multiplies a layout position or size / 13.
int LayoutTextHeight();

}  // namespace ui::wayland
