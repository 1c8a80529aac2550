// The Wayland drawing layer on memory buffers: bitmaps' sizing rules, and
// that every drawing operation stays inside the clip and inside the damage
// it records.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "draw.h"
#include "graphics.h"

namespace {

using ui::TBitmap;
using ui::TCanvas;
using ui::TColor;
using ui::TRect;
using ui::TSurface;
using ui::wayland::TDrawable;

constexpr TColor kSentinel = 0x123456;  // what a buffer holds before a test draws

// A window-like buffer: memory the test owns, at a buffer scale.
struct Buffer {
  Buffer(int width, int height, int scale, cairo_format_t format = CAIRO_FORMAT_RGB24)
      : Width(width * scale), Height(height * scale), Pixels(static_cast<size_t>(Width) * Height, 0xFF000000 | kSentinel) {
    Drawable.Attach(reinterpret_cast<unsigned char*>(Pixels.data()), format, Width, Height, Width * 4, scale);
  }
  TColor At(int x, int y) const {
    cairo_surface_flush(Drawable.Surface());
    return Pixels[static_cast<size_t>(y) * Width + x] & 0xFFFFFF;
  }
  std::vector<TColor> Snapshot() const {
    cairo_surface_flush(Drawable.Surface());
    std::vector<TColor> copy(Pixels);
    for (TColor& p : copy) p &= 0xFFFFFF;
    return copy;
  }

  int Width, Height;  // in buffer pixels
  std::vector<std::uint32_t> Pixels;
  TDrawable Drawable;
};

// A canvas onto a drawable of the test's, at an origin and under a clip.
class TestCanvas : public TCanvas {
 public:
  TestCanvas(TDrawable* drawable, int origin_x, int origin_y, TRect clip)
      : drawable_(drawable), origin_x_(origin_x), origin_y_(origin_y), clip_(clip) {}

 protected:
  bool Target(TSurface& surface) const override {
    surface.Drawable = ui::wayland::HandleOf(drawable_);
    surface.OriginX = origin_x_;
    surface.OriginY = origin_y_;
    surface.Clip = clip_;
    return true;
  }

 private:
  TDrawable* drawable_;
  int origin_x_, origin_y_;
  TRect clip_;
};

TColor BitmapPixel(const TBitmap& bitmap, int x, int y) {
  cairo_surface_t* surface = ui::wayland::DrawableOf(bitmap.Handle())->Surface();
  cairo_surface_flush(surface);
  const unsigned char* row = cairo_image_surface_get_data(surface) + y * cairo_image_surface_get_stride(surface);
  return reinterpret_cast<const std::uint32_t*>(row)[x] & 0xFFFFFF;
}

bool Inside(const TRect& r, int x, int y) { return x >= r.Left && x < r.Right && y >= r.Top && y < r.Bottom; }

TEST(WaylandBitmap, StartsEmptyFirstSizingIsWhiteSameSizeKeepsThePicture) {
  Buffer window(20, 20, 1);
  TestCanvas canvas(&window.Drawable, 0, 0, ui::Rect(0, 0, 20, 20));
  TBitmap bitmap;
  EXPECT_EQ(bitmap.Width, 0);
  EXPECT_EQ(bitmap.Height, 0);
  EXPECT_EQ(bitmap.Handle(), 0u);
  canvas.Draw(0, 0, &bitmap);  // draws nothing
  bitmap.Width = 8;            // one side still 0: still empty
  EXPECT_EQ(bitmap.Handle(), 0u);
  canvas.Draw(0, 0, &bitmap);
  EXPECT_EQ(window.Snapshot(), Buffer(20, 20, 1).Snapshot());
  EXPECT_TRUE(window.Drawable.Damage().empty());

  bitmap.Height = 6;
  ASSERT_NE(bitmap.Handle(), 0u);
  for (int y = 0; y < 6; ++y)
    for (int x = 0; x < 8; ++x) ASSERT_EQ(BitmapPixel(bitmap, x, y), ui::clWhite) << x << "," << y;

  bitmap.Canvas->Brush->Color = 0xFF0000;
  bitmap.Canvas->FillRect(ui::Rect(2, 1, 5, 4));
  const ui::TNativeHandle before = bitmap.Handle();
  bitmap.Width = 8;
  bitmap.Height = 6;
  EXPECT_EQ(bitmap.Handle(), before);
  EXPECT_EQ(BitmapPixel(bitmap, 2, 1), 0xFF0000u);
  EXPECT_EQ(BitmapPixel(bitmap, 4, 3), 0xFF0000u);
  EXPECT_EQ(BitmapPixel(bitmap, 5, 3), ui::clWhite);

  // A new size keeps what the old picture covered; the rest is white.
  bitmap.Width = 12;
  EXPECT_EQ(BitmapPixel(bitmap, 4, 3), 0xFF0000u);
  EXPECT_EQ(BitmapPixel(bitmap, 10, 3), ui::clWhite);
  bitmap.Canvas->FillRect(ui::Rect(10, 0, 12, 1));  // the canvas follows the new pixels
  EXPECT_EQ(BitmapPixel(bitmap, 11, 0), 0xFF0000u);

  // Draw is one copy of the whole bitmap, pixel for pixel.
  canvas.Draw(3, 2, &bitmap);
  for (int y = 0; y < 20; ++y)
    for (int x = 0; x < 20; ++x) {
      const bool in = x >= 3 && x < 15 && y >= 2 && y < 8;
      ASSERT_EQ(window.At(x, y), in ? BitmapPixel(bitmap, x - 3, y - 2) : kSentinel) << x << "," << y;
    }
}

// A drawing operation through a canvas whose origin is (10, 5).
struct Operation {
  const char* name;
  std::function<void(TCanvas&, TBitmap&)> draw;
};

const Operation kOperations[] = {
    {"FillRect over the whole drawable", [](TCanvas& c, TBitmap&) { c.FillRect(ui::Rect(-10, -5, 100, 100)); }},
    {"solid text cell", [](TCanvas& c, TBitmap&) { c.TextOut(8, 10, "1234567 running past the clip"); }},
    {"solid cell of a given width",
     [](TCanvas& c, TBitmap&) {
       c.Brush->Color = 0x00FF00;
       c.TextOut(30, 12, "99", 40);
     }},
    {"bold text that inks past its advance, clear brush",
     [](TCanvas& c, TBitmap&) {
       c.Brush->Style = ui::bsClear;
       c.Font->Height = -15;
       c.Font->Style = ui::TFontStyle::Bold;
       c.TextOut(3, 4, "4j4W\xC4\x8C");
     }},
    {"text at the clip's corner",
     [](TCanvas& c, TBitmap&) {
       c.Font->Color = 0x0000FF;
       c.TextOut(-6, -8, "Wj");
       c.TextOut(30, 20, "Wj");
     }},
    {"bitmap larger than the clip", [](TCanvas& c, TBitmap& b) { c.Draw(-3, -2, &b); }},
    {"forty small cells (the damage list folds)",
     [](TCanvas& c, TBitmap&) {
       for (int i = 0; i < 40; ++i) {
         c.Brush->Color = 0x010101u * static_cast<unsigned>(i + 1);
         c.FillRect(ui::Rect(i % 8 * 5, i / 8 * 5, i % 8 * 5 + 2, i / 8 * 5 + 2));
       }
     }},
};

// Each operation, on an XRGB buffer at scale 1 and an ARGB one at scale 2,
// under a clip smaller than the drawable and under none: it changes pixels,
// none outside the clip, each changed pixel lies in the damage it recorded,
// and an opaque buffer stays opaque.
TEST(WaylandCanvas, DrawsOnlyInsideTheClipAndDamagesEveryChangedPixel) {
  TBitmap bitmap;
  bitmap.Width = 50;
  bitmap.Height = 40;
  bitmap.Canvas->Brush->Color = 0xC08040;
  bitmap.Canvas->FillRect(ui::Rect(5, 5, 45, 35));
  for (const Operation& op : kOperations)
    for (int scale : {1, 2})
      for (const TRect clip : {ui::Rect(15, 10, 45, 30), ui::Rect(0, 0, 60, 40)}) {
        SCOPED_TRACE(std::string(op.name) + ", scale " + std::to_string(scale) + ", clip right " +
                     std::to_string(clip.Right));
        Buffer window(60, 40, scale, scale == 1 ? CAIRO_FORMAT_RGB24 : CAIRO_FORMAT_ARGB32);
        const std::vector<TColor> before = window.Snapshot();
        TestCanvas canvas(&window.Drawable, 10, 5, clip);
        op.draw(canvas, bitmap);
        const std::vector<TColor> after = window.Snapshot();
        const TRect buffer_clip{clip.Left * scale, clip.Top * scale, clip.Right * scale, clip.Bottom * scale};
        const std::vector<TRect>& damage = window.Drawable.Damage();
        EXPECT_LE(damage.size(), 16u);
        int changed = 0;
        for (int y = 0; y < window.Height; ++y)
          for (int x = 0; x < window.Width; ++x) {
            const size_t i = static_cast<size_t>(y) * window.Width + x;
            if (after[i] == before[i]) continue;
            ++changed;
            if (scale == 2) {  // ARGB
              ASSERT_EQ(window.Pixels[i] >> 24, 0xFFu) << "not opaque at " << x << "," << y;
            }
            ASSERT_TRUE(Inside(buffer_clip, x, y)) << "drawn outside the clip at " << x << "," << y;
            bool damaged = false;
            for (const TRect& d : damage) damaged = damaged || Inside(d, x, y);
            ASSERT_TRUE(damaged) << "changed but not damaged: " << x << "," << y;
          }
        EXPECT_GT(changed, 0);
        for (const TRect& d : damage) {
          EXPECT_TRUE(Inside(buffer_clip, d.Left, d.Top) && Inside(buffer_clip, d.Right - 1, d.Bottom - 1))
              << "damage beyond the clip: " << d.Left << "," << d.Top << "-" << d.Right << "," << d.Bottom;
        }
      }
}

// The window code swaps buffers under a drawable: a canvas bound to the old
// one must draw into the new one.
TEST(WaylandCanvas, FollowsTheDrawableToItsNextBuffer) {
  Buffer first(10, 10, 1);
  TestCanvas canvas(&first.Drawable, 0, 0, ui::Rect(0, 0, 10, 10));
  canvas.Brush->Color = 0xFF0000;
  canvas.FillRect(ui::Rect(0, 0, 2, 2));
  EXPECT_EQ(first.At(1, 1), 0xFF0000u);
  std::vector<std::uint32_t> second(100, kSentinel);
  first.Drawable.Attach(reinterpret_cast<unsigned char*>(second.data()), CAIRO_FORMAT_RGB24, 10, 10, 40, 1);
  canvas.FillRect(ui::Rect(4, 4, 6, 6));
  cairo_surface_flush(first.Drawable.Surface());
  EXPECT_EQ(second[5 * 10 + 5] & 0xFFFFFF, 0xFF0000u);
  EXPECT_EQ(first.Pixels[5 * 10 + 5] & 0xFFFFFF, kSentinel);
}

}  // namespace
