// What the graphics do the same on every backend: rectangles, the window
// font's family, the canvas calls made of other canvas calls, and the
// bitmap's own canvas.
#include "graphics.h"

#include <fontconfig/fontconfig.h>

#include <algorithm>

#include "platform_private.h"

namespace ui {

TRect Intersect(const TRect& a, const TRect& b) {
  TRect r{std::max(a.Left, b.Left), std::max(a.Top, b.Top), std::min(a.Right, b.Right), std::min(a.Bottom, b.Bottom)};
  if (r.IsEmpty()) return TRect{};
  return r;
}

const char* detail::ChooseFamily() {
  // Liberation Sans has the metrics the layout was drawn for; a wider
  // fallback face makes neighbouring labels run into each other. Whether it
  // is installed is a look-up in the font list: a tenth of the cost of a
  // match, and the match that follows picks it whenever it is there.
  const char* wanted = "Liberation Sans";
  const char* chosen = "sans";
  FcPattern* pattern = FcPatternBuild(nullptr, FC_FAMILY, FcTypeString, wanted, static_cast<char*>(nullptr));
  FcObjectSet* family = FcObjectSetBuild(FC_FAMILY, static_cast<char*>(nullptr));
  if (pattern && family) {
    if (FcFontSet* fonts = FcFontList(nullptr, pattern, family)) {
      if (fonts->nfont > 0) chosen = wanted;
      FcFontSetDestroy(fonts);
    }
  }
  if (family) FcObjectSetDestroy(family);
  if (pattern) FcPatternDestroy(pattern);
  return chosen;
}

void TCanvas::TextOut(int x, int y, const AnsiString& text) {
  if (text.IsEmpty()) return;
  TextOut(x, y, text, Brush->Style == bsSolid ? TextWidth(text) : 0);
}

// A bitmap's own canvas draws into its drawable; the platform's defaults
// (white brush, black pen, the window font) come from TCanvas itself.
class TBitmap::BitmapCanvas : public TCanvas {
 public:
  explicit BitmapCanvas(const TBitmap* owner) : owner_(owner) {}

 protected:
  bool Target(TSurface& surface) const override {
    surface.Drawable = owner_->pixmap_;
    surface.Clip = Rect(0, 0, owner_->width_, owner_->height_);
    return true;
  }

 private:
  const TBitmap* owner_;
};

TBitmap::TBitmap() : Canvas(new BitmapCanvas(this)) {}

}  // namespace ui
