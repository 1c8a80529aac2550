#include "graphics.h"

#include <FL/Fl.H>
#include <FL/x.H>
#include <X11/Xft/Xft.h>
#include <fontconfig/fontconfig.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <map>
#include <system_error>
#include <thread>
#include <utility>

#include "display.h"
#include "x11_private.h"

namespace ui {

namespace detail {

namespace {

const char* chosen_family = nullptr;  // set by the font thread before it is joined, or on first use

std::jthread& FontThread() {
  static std::jthread thread;  // joined at exit when nothing asked for a font
  return thread;
}

}  // namespace

void StartFonts() {
  static bool started = false;
  if (started) return;
  started = true;
  try {
    FontThread() = std::jthread([] { chosen_family = ChooseFamily(); });
  } catch (const std::system_error&) {
    // No thread: the first font use does the work itself.
  }
}

void PrepareFontDisplay() {
  if (fl_display) XftDefaultHasRender(fl_display);
}

}  // namespace detail

const char* WindowFontFamily() {
  if (detail::FontThread().joinable()) detail::FontThread().join();
  if (!detail::chosen_family) detail::chosen_family = detail::ChooseFamily();
  return detail::chosen_family;
}

namespace detail {

namespace {

// Liberation Sans runs about 5% wider than the classic 8-point UI face the
// layout was drawn for: at 11 pixels "čas v ms" needs 45 pixels where its
// label has 42. Drawn at 21/22 of the size (10.5 px for 11) every layout
// text fits again, and the text height stays 13.
constexpr double kFaceScale = 21.0 / 22.0;

XftFont* OpenFace(int pixels, bool bold) {
  fl_open_display();
  XftFont* face = XftFontOpen(fl_display, fl_screen, XFT_FAMILY, XftTypeString, WindowFontFamily(), XFT_PIXEL_SIZE,
                              XftTypeDouble, pixels * kFaceScale, XFT_WEIGHT, XftTypeInteger,
                              bold ? XFT_WEIGHT_BOLD : XFT_WEIGHT_MEDIUM, nullptr);
  if (!face) throw Exception("cannot open the window font");
  return face;
}

int FaceHeight(int pixels) {
  XftFont* face = OpenFace(pixels, false);
  const int height = face->ascent + face->descent;
  XftFontClose(fl_display, face);
  return height;
}

// The scale a desktop asks for: Xft.dpi among the X resources (what xrdb
// sets in the root window's RESOURCE_MANAGER), read as Xft itself reads it.
// Desktops scale through it while the server's physical size stays at a
// made-up 96 dpi or says nothing useful. 0 when unset or not a sane value.
int ResourceDpi() {
  const char* text = XGetDefault(fl_display, "Xft", "dpi");
  if (!text) return 0;
  char* end = nullptr;
  const double dpi = std::strtod(text, &end);
  while (end && std::isspace(static_cast<unsigned char>(*end))) ++end;
  if (end == text || !end || *end || !(dpi >= 24 && dpi <= 960)) return 0;
  return static_cast<int>(std::lround(dpi));
}

}  // namespace

const ScreenMetrics& Metrics() {
  static const ScreenMetrics metrics = [] {
    fl_open_display();
    ScreenMetrics m;
    const int mm = DisplayWidthMM(fl_display, fl_screen);
    if (const int asked = ResourceDpi())
      m.Dpi = asked;
    else if (mm > 0)
      m.Dpi = static_cast<int>(std::lround(DisplayWidth(fl_display, fl_screen) * 25.4 / mm));
    if (m.Dpi != 96) {
      const int base = FaceHeight(11);
      const int scaled = FaceHeight(static_cast<int>(std::lround(11.0 * m.Dpi / 96.0)));
      m.TextHeight = static_cast<int>(std::lround(13.0 * scaled / base));
    }
    return m;
  }();
  return metrics;
}

int ScaleLayout(int value) {
  const int text_height = Metrics().TextHeight;
  if (text_height == 13) return value;
  return static_cast<int>(std::lround(static_cast<double>(value) * text_height / 13.0));
}

}  // namespace detail

void WaitForDisplay() {
  if (fl_display) XSync(fl_display, False);
}

int TFont::PixelSize() const {
  const int at96 = Height < 0 ? -Height : Height;
  const int dpi = detail::Metrics().Dpi;
  return dpi == 96 ? at96 : static_cast<int>(std::lround(at96 * dpi / 96.0));
}

namespace {
// The faces, opened on first use and kept until ReleaseFonts. The map itself
// is never destroyed, so no static destructor can leave a dangling face.
std::map<std::pair<int, bool>, XftFont*>& Faces() {
  static auto* faces = new std::map<std::pair<int, bool>, XftFont*>();
  return *faces;
}
}  // namespace

XftFont* x11::Face(const TFont& font) {
  auto& faces = Faces();
  const auto key = std::make_pair(font.PixelSize(), font.Style == TFontStyle::Bold);
  auto it = faces.find(key);
  if (it == faces.end()) it = faces.emplace(key, detail::OpenFace(key.first, key.second)).first;
  return it->second;
}

void detail::ReleaseFonts() {
  if (FontThread().joinable()) FontThread().join();
  if (fl_display) {
    // Xft keeps closed faces for a later open; none will come, so let it
    // keep none and free each at once. Its settings take the pattern; the
    // empty one after frees ours.
    if (FcPattern* keep_none = FcPatternCreate()) {
      FcPatternAddInteger(keep_none, XFT_MAX_UNREF_FONTS, 0);
      XftDefaultSet(fl_display, keep_none);
    }
    for (auto& [key, face] : Faces()) XftFontClose(fl_display, face);
    if (FcPattern* empty = FcPatternCreate()) XftDefaultSet(fl_display, empty);
  }
  Faces().clear();
  // Not FcFini: FLTK never closes the faces it opens for its own labels,
  // and fontconfig aborts when its caches are ended under a face still open.
}

namespace {

unsigned long Pixel(TColor color) {
  return fl_xpixel(static_cast<uchar>(color >> 16), static_cast<uchar>(color >> 8), static_cast<uchar>(color));
}

XftColor ToXft(TColor color) {
  XftColor c;
  c.pixel = Pixel(color);
  c.color.red = static_cast<unsigned short>(((color >> 16) & 0xFF) * 257);
  c.color.green = static_cast<unsigned short>(((color >> 8) & 0xFF) * 257);
  c.color.blue = static_cast<unsigned short>((color & 0xFF) * 257);
  c.color.alpha = 0xFFFF;
  return c;
}

bool SameRect(const TRect& a, const TRect& b) {
  return a.Left == b.Left && a.Top == b.Top && a.Right == b.Right && a.Bottom == b.Bottom;
}

}  // namespace

TCanvas::TCanvas() = default;

TCanvas::~TCanvas() { Detach(); }

void TCanvas::Detach() {
  if (static_cast<XftDraw*>(xft_)) XftDrawDestroy(static_cast<XftDraw*>(xft_));
  if (static_cast<GC>(gc_)) XFreeGC(fl_display, static_cast<GC>(gc_));
  xft_ = nullptr;
  gc_ = nullptr;
  bound_drawable_ = 0;
  foreground_set_ = false;
}

bool TCanvas::Begin(TSurface& surface) {
  if (!Target(surface) || surface.Drawable == 0 || surface.Clip.IsEmpty()) return false;
  if (surface.Drawable == bound_drawable_ && SameRect(surface.Clip, bound_clip_)) return true;

  if (!static_cast<GC>(gc_)) {
    // Private GC without graphics exposures: a copy then queues no NoExpose
    // event for the event loop to swallow.
    XGCValues values;
    values.graphics_exposures = False;
    gc_ = XCreateGC(fl_display, surface.Drawable, GCGraphicsExposures, &values);
  }
  if (!static_cast<XftDraw*>(xft_)) {
    xft_ = XftDrawCreate(fl_display, surface.Drawable, fl_visual->visual, fl_colormap);
  } else if (surface.Drawable != bound_drawable_) {
    XftDrawChange(static_cast<XftDraw*>(xft_), surface.Drawable);
  }
  XRectangle clip{static_cast<short>(surface.Clip.Left), static_cast<short>(surface.Clip.Top),
                  static_cast<unsigned short>(surface.Clip.Width()), static_cast<unsigned short>(surface.Clip.Height())};
  XSetClipRectangles(fl_display, static_cast<GC>(gc_), 0, 0, &clip, 1, Unsorted);
  XftDrawSetClipRectangles(static_cast<XftDraw*>(xft_), 0, 0, &clip, 1);
  bound_drawable_ = surface.Drawable;
  bound_clip_ = surface.Clip;
  return true;
}

void TCanvas::SetForeground(TColor color) {
  if (foreground_set_ && foreground_ == color) return;
  XSetForeground(fl_display, static_cast<GC>(gc_), Pixel(color));
  foreground_ = color;
  foreground_set_ = true;
}

void TCanvas::FillRect(const TRect& rect) {
  TSurface s;
  if (rect.IsEmpty() || !Begin(s)) return;
  SetForeground(Brush->Color);
  XFillRectangle(fl_display, s.Drawable, static_cast<GC>(gc_), s.OriginX + rect.Left, s.OriginY + rect.Top,
                 static_cast<unsigned>(rect.Width()), static_cast<unsigned>(rect.Height()));
}

void TCanvas::TextOut(int x, int y, const AnsiString& text, int width) {
  TSurface s;
  if (text.IsEmpty() || !Begin(s)) return;
  XftFont* face = x11::Face(*Font);
  const int left = s.OriginX + x;
  const int top = s.OriginY + y;
  if (Brush->Style == bsSolid) {
    SetForeground(Brush->Color);
    XFillRectangle(fl_display, s.Drawable, static_cast<GC>(gc_), left, top, static_cast<unsigned>(width),
                   static_cast<unsigned>(face->ascent + face->descent));
  }
  const XftColor ink = ToXft(Font->Color);
  XftDrawStringUtf8(static_cast<XftDraw*>(xft_), &ink, face, left, top + face->ascent, reinterpret_cast<const FcChar8*>(text.c_str()),
                    text.Length());
}

void TCanvas::Draw(int x, int y, const TBitmap* bitmap) {
  TSurface s;
  if (!bitmap || bitmap->Handle() == 0 || !Begin(s)) return;
  XCopyArea(fl_display, bitmap->Handle(), s.Drawable, static_cast<GC>(gc_), 0, 0, static_cast<unsigned>(bitmap->Width()),
            static_cast<unsigned>(bitmap->Height()), s.OriginX + x, s.OriginY + y);
}

namespace {
XGlyphInfo Extents(XftFont* face, const AnsiString& text) {
  XGlyphInfo extent;
  XftTextExtentsUtf8(fl_display, face, reinterpret_cast<const FcChar8*>(text.c_str()), text.Length(), &extent);
  return extent;
}
}  // namespace

int AdvanceWidth(const TFont& font, const AnsiString& text) { return Extents(x11::Face(font), text).xOff; }

int InkWidth(const TFont& font, const AnsiString& text) {
  const XGlyphInfo extent = Extents(x11::Face(font), text);
  return std::max<int>(extent.xOff, extent.width - extent.x);
}

int FontHeight(const TFont& font) {
  const XftFont* face = x11::Face(font);
  return face->ascent + face->descent;
}

TBitmap::~TBitmap() {
  delete Canvas;
  if (pixmap_) XFreePixmap(fl_display, pixmap_);
}

void TBitmap::Resize(int width, int height) {
  if (width == width_ && height == height_) return;
  width = std::max(width, 0);
  height = std::max(height, 0);
  unsigned long fresh = 0;
  if (width > 0 && height > 0) {
    fl_open_display();
    fresh = XCreatePixmap(fl_display, RootWindow(fl_display, fl_screen), static_cast<unsigned>(width),
                          static_cast<unsigned>(height), static_cast<unsigned>(fl_visual->depth));
    // New pixels are white; what the old picture covered is kept.
    XGCValues values;
    values.graphics_exposures = False;
    values.foreground = Pixel(clWhite);
    GC gc = XCreateGC(fl_display, fresh, GCGraphicsExposures | GCForeground, &values);
    XFillRectangle(fl_display, fresh, gc, 0, 0, static_cast<unsigned>(width), static_cast<unsigned>(height));
    if (pixmap_)
      XCopyArea(fl_display, pixmap_, fresh, gc, 0, 0, static_cast<unsigned>(std::min(width, width_)),
                static_cast<unsigned>(std::min(height, height_)), 0, 0);
    XFreeGC(fl_display, gc);
  }
  if (pixmap_) XFreePixmap(fl_display, pixmap_);
  pixmap_ = fresh;
  width_ = width;
  height_ = height;
}

}  // namespace ui
