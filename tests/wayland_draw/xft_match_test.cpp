// The Wayland window must look like the X11 one: its fonts measure and draw
// as Xft's do. The X11 side here is plain Xft on the test's own connection
// (never drawbench's X11 library), opening the face as the X11 backend asks
// for it: the window family, 21/22 of the pixel size, medium or bold.
// GoogleTest before Xlib, whose macros (None, Bool) break its templates.
#include <gtest/gtest.h>
// clang-format off
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/Xft/Xft.h>
// clang-format on

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "display.h"
#include "draw.h"
#include "graphics.h"
#include "platform_private.h"

namespace {

using ui::TColor;
using ui::TFontStyle;

struct Case {
  const char* text;
  int height;  // TFont::Height
  TFontStyle style;
};

// Layout texts and the loop's numbers at the layout's heights, pairs that a
// shaper would kern or join, and glyphs that ink past their advance.
const Case kCases[] = {
    {"1234567", -11, TFontStyle::Regular},
    {"9999999", -11, TFontStyle::Bold},
    {"\xC4\x8D" "as v ms", -11, TFontStyle::Regular},
    {"Label110 Hodnota:", -11, TFontStyle::Regular},
    {"AVATAR To Wa Ty", -11, TFontStyle::Regular},
    {"fi fl ffi office", -13, TFontStyle::Regular},
    {"4", -15, TFontStyle::Bold},
    {"0123456789", -15, TFontStyle::Bold},
    {"Wj\xC4\x8C\xC3\xAD", -8, TFontStyle::Regular},
    {"Pr\xC5\xAF" "b\xC4\x9Bh testu", -13, TFontStyle::Bold},
    {"AVATAR To Wa Ty", -20, TFontStyle::Bold},
    {"1234567", -24, TFontStyle::Regular},
    // Beyond Latin Extended-A the whole line goes through the shaper.
    {"AVA 12 \xE2\x82\xAC \xE2\x80\x94 To", -13, TFontStyle::Regular},
};

class Xft : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    display_ = XOpenDisplay(nullptr);
    ASSERT_NE(display_, nullptr) << "no X display: run under scripts/with-display.sh";
  }
  static void TearDownTestSuite() {
    if (display_) XCloseDisplay(display_);
  }

  XftFont* Face(const Case& c) {
    XftFont* face =
        XftFontOpen(display_, DefaultScreen(display_), XFT_FAMILY, XftTypeString, ui::WindowFontFamily(), XFT_PIXEL_SIZE,
                    XftTypeDouble, -c.height * 21.0 / 22.0, XFT_WEIGHT, XftTypeInteger,
                    c.style == TFontStyle::Bold ? XFT_WEIGHT_BOLD : XFT_WEIGHT_MEDIUM, nullptr);
    EXPECT_NE(face, nullptr);
    return face;
  }

  XGlyphInfo Extents(XftFont* face, const char* text) {
    XGlyphInfo e;
    XftTextExtentsUtf8(display_, face, reinterpret_cast<const FcChar8*>(text), static_cast<int>(std::string(text).size()),
                       &e);
    return e;
  }

  // The X11 picture: a white pixmap, the cell in the brush colour when
  // `solid`, the text (unless left out) with the cell's top-left at (x, y).
  std::vector<TColor> Render(const Case& c, int width, int height, int x, int y, TColor ink, TColor brush, bool solid,
                             bool with_text = true) {
    XftFont* face = Face(c);
    const int screen = DefaultScreen(display_);
    Pixmap pixmap = XCreatePixmap(display_, RootWindow(display_, screen), width, height, DefaultDepth(display_, screen));
    XftDraw* draw = XftDrawCreate(display_, pixmap, DefaultVisual(display_, screen), DefaultColormap(display_, screen));
    auto color = [&](TColor rgb) {
      XRenderColor r{static_cast<unsigned short>((rgb >> 16 & 0xFF) * 257), static_cast<unsigned short>((rgb >> 8 & 0xFF) * 257),
                     static_cast<unsigned short>((rgb & 0xFF) * 257), 0xFFFF};
      XftColor out;
      XftColorAllocValue(display_, DefaultVisual(display_, screen), DefaultColormap(display_, screen), &r, &out);
      return out;
    };
    XftColor white = color(ui::clWhite), cell = color(brush), text = color(ink);
    XftDrawRect(draw, &white, 0, 0, width, height);
    const XGlyphInfo e = Extents(face, c.text);
    if (solid) XftDrawRect(draw, &cell, x, y, e.xOff, face->ascent + face->descent);
    if (with_text)
      XftDrawStringUtf8(draw, &text, face, x, y + face->ascent, reinterpret_cast<const FcChar8*>(c.text),
                        static_cast<int>(std::string(c.text).size()));
    XImage* image = XGetImage(display_, pixmap, 0, 0, width, height, AllPlanes, ZPixmap);
    std::vector<TColor> pixels;
    for (int py = 0; py < height; ++py)
      for (int px = 0; px < width; ++px) pixels.push_back(XGetPixel(image, px, py) & 0xFFFFFF);
    XDestroyImage(image);
    XftDrawDestroy(draw);
    XFreePixmap(display_, pixmap);
    XftFontClose(display_, face);
    return pixels;
  }

  static Display* display_;
};
Display* Xft::display_ = nullptr;

ui::TFont FontOf(const Case& c) {
  ui::TFont font;
  font.Height = c.height;
  font.Style = c.style;
  return font;
}

TEST_F(Xft, SameFaceAdvanceInkAndCellHeight) {
  int inks_past = 0;
  for (const Case& c : kCases) {
    SCOPED_TRACE(std::string(c.text) + " at " + std::to_string(c.height));
    XftFont* face = Face(c);
    ASSERT_NE(face, nullptr);
    const XGlyphInfo e = Extents(face, c.text);
    const ui::TFont font = FontOf(c);
    EXPECT_EQ(ui::AdvanceWidth(font, c.text), e.xOff);
    const int xft_ink = std::max<int>(e.xOff, e.width - e.x);
    EXPECT_EQ(ui::InkWidth(font, c.text), xft_ink);
    EXPECT_GE(ui::InkWidth(font, c.text), ui::AdvanceWidth(font, c.text));
    if (xft_ink > e.xOff) {
      ++inks_past;
      EXPECT_GT(ui::InkWidth(font, c.text), ui::AdvanceWidth(font, c.text));
    }
    ui::TBitmap bitmap;
    bitmap.Canvas->Font->Assign(font);
    EXPECT_EQ(bitmap.Canvas->TextHeight(), face->ascent + face->descent);

    const ui::TResolvedFace resolved = ui::ResolvedFace(font);
    FcChar8* family = nullptr;
    double pixels = 0;
    ASSERT_EQ(FcPatternGetString(face->pattern, FC_FAMILY, 0, &family), FcResultMatch);
    ASSERT_EQ(FcPatternGetDouble(face->pattern, FC_PIXEL_SIZE, 0, &pixels), FcResultMatch);
    EXPECT_EQ(resolved.Family, reinterpret_cast<const char*>(family));
    EXPECT_NEAR(resolved.PixelSize, pixels, 0.001);
    XftFontClose(display_, face);
  }
  EXPECT_GT(inks_past, 0) << "no case inks past its advance: the ink check above never ran";
}

// The layout scales by the text height at the output's density, as the X11
// backend computes it from Xft's faces: 13 * height(11 * dpi / 96) / height(11).
TEST_F(Xft, LayoutScaleFollowsTheDensityAsOnX11) {
  auto height = [&](int pixels) {
    XftFont* face = Face(Case{"", -pixels, TFontStyle::Regular});
    const int h = face->ascent + face->descent;
    XftFontClose(display_, face);
    return h;
  };
  for (int dpi : {96, 120, 144, 192, 240}) {
    SCOPED_TRACE("dpi " + std::to_string(dpi));
    ui::wayland::SetFontDpi(dpi);
    const int expected = static_cast<int>(std::lround(13.0 * height(static_cast<int>(std::lround(11.0 * dpi / 96))) / height(11)));
    EXPECT_EQ(ui::wayland::LayoutTextHeight(), expected);
    EXPECT_EQ(ui::detail::ScaleLayout(130), static_cast<int>(std::lround(130.0 * expected / 13)));
    ui::TFont font;
    EXPECT_EQ(font.PixelSize(), static_cast<int>(std::lround(11.0 * dpi / 96)));
  }
  ui::wayland::SetFontDpi(96);
}

// The ink's bounding box: pixels that differ from the picture without text.
struct Box {
  int left = 1 << 20, top = 1 << 20, right = -1, bottom = -1;
};
Box InkBox(const std::vector<TColor>& pixels, const std::vector<TColor>& blank, int width) {
  Box b;
  for (size_t i = 0; i < pixels.size(); ++i) {
    if (pixels[i] == blank[i]) continue;
    const int x = static_cast<int>(i % width), y = static_cast<int>(i / width);
    b.left = std::min(b.left, x), b.top = std::min(b.top, y), b.right = std::max(b.right, x), b.bottom = std::max(b.bottom, y);
  }
  return b;
}

int ChannelDifference(TColor a, TColor b) {
  int most = 0;
  for (int shift : {0, 8, 16}) most = std::max(most, std::abs(static_cast<int>(a >> shift & 0xFF) - static_cast<int>(b >> shift & 0xFF)));
  return most;
}

// Tolerance. cairo and Xft rasterise the same hinted glyphs with FreeType
// at the same whole-pixel positions; only the blending of antialiased edge
// pixels rounds differently. Measured on this table: about 1.3% of the
// pixels differ at all, by at most 4 levels, and the ink boxes are equal.
// Twice that difference leaves room for another pixman's rounding; a text
// one pixel off, or kerned, leaves only 68-83% of the pixels within it.
constexpr int kMaxChannelDifference = 8;    // a pixel matches within this
constexpr double kMinMatchingShare = 0.99;  // of all pixels of the picture

TEST_F(Xft, TextCellsDrawLikeXft) {
  struct Colours {
    TColor ink, brush;
    bool solid;
  };
  const Colours kColours[] = {{ui::clBlack, ui::clBtnFace, true}, {ui::clHighlight, ui::clWhite, false}, {ui::clWhite, ui::clHighlight, true}};
  int worst_difference = 0;
  double worst_share = 1;
  long compared = 0, differing = 0;
  for (const Case& c : kCases)
    for (const Colours& colours : kColours) {
      SCOPED_TRACE(std::string(c.text) + " at " + std::to_string(c.height) + (colours.solid ? " solid" : " clear"));
      const ui::TFont font = FontOf(c);
      const int width = ui::InkWidth(font, c.text) + 10;
      ui::TBitmap bitmap;
      bitmap.Canvas->Font->Assign(font);
      const int height = bitmap.Canvas->TextHeight() + 6;
      bitmap.Width = width;
      bitmap.Height = height;
      bitmap.Canvas->Font->Color = colours.ink;
      bitmap.Canvas->Brush->Color = colours.brush;
      bitmap.Canvas->Brush->Style = colours.solid ? ui::bsSolid : ui::bsClear;
      bitmap.Canvas->TextOut(4, 3, c.text);
      cairo_surface_t* surface = ui::wayland::DrawableOf(bitmap.Handle())->Surface();
      cairo_surface_flush(surface);
      std::vector<TColor> ours;
      for (int y = 0; y < height; ++y) {
        const auto* row = reinterpret_cast<const uint32_t*>(cairo_image_surface_get_data(surface) +
                                                            y * cairo_image_surface_get_stride(surface));
        for (int x = 0; x < width; ++x) ours.push_back(row[x] & 0xFFFFFF);
      }
      const std::vector<TColor> theirs = Render(c, width, height, 4, 3, colours.ink, colours.brush, colours.solid);
      const std::vector<TColor> blank = Render(c, width, height, 4, 3, colours.ink, colours.brush, colours.solid, false);

      int matching = 0, most = 0;
      for (size_t i = 0; i < ours.size(); ++i) {
        const int d = ChannelDifference(ours[i], theirs[i]);
        most = std::max(most, d);
        matching += d <= kMaxChannelDifference;
        differing += d > 0;
      }
      compared += static_cast<long>(ours.size());
      const double share = static_cast<double>(matching) / static_cast<double>(ours.size());
      worst_difference = std::max(worst_difference, most);
      worst_share = std::min(worst_share, share);
      EXPECT_GE(share, kMinMatchingShare) << "largest channel difference " << most;
      const Box a = InkBox(ours, blank, width), b = InkBox(theirs, blank, width);
      EXPECT_NEAR(a.left, b.left, 1);
      EXPECT_NEAR(a.top, b.top, 1);
      EXPECT_NEAR(a.right, b.right, 1);
      EXPECT_NEAR(a.bottom, b.bottom, 1);
    }
  std::printf("%ld of %ld pixels differ at all; largest channel difference %d; smallest share within %d: %.4f\n",
              differing, compared, worst_difference, kMaxChannelDifference, worst_share);
}

}  // namespace
