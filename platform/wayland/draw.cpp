#include "draw.h"

#include <cairo-ft.h>
#include <fontconfig/fontconfig.h>
#include <pango/pangocairo.h>
#include <pango/pangofc-font.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <map>
#include <tuple>
#include <string>
#include <utility>

#include "display.h"
#include "platform_private.h"

namespace ui {

namespace wayland {

TDrawable::~TDrawable() {
  if (surface_) cairo_surface_destroy(surface_);
}

void TDrawable::Replace(cairo_surface_t* surface, int scale) {
  if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) {
    cairo_surface_destroy(surface);
    throw Exception("cannot make a drawing surface");
  }
  if (surface_) cairo_surface_destroy(surface_);
  surface_ = surface;
  scale_ = scale;
  cairo_surface_set_device_scale(surface_, scale, scale);
  // Unique across drawables: a new one may take a freed one's address.
  static std::uint64_t serials = 0;
  serial_ = ++serials;
}

void TDrawable::Attach(unsigned char* data, cairo_format_t format, int width, int height, int stride, int scale) {
  Replace(cairo_image_surface_create_for_data(data, format, width, height, stride), scale == 2 ? 2 : 1);
}

void TDrawable::Allocate(int width, int height) {
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, width, height);
  Replace(surface, 1);
  cairo_t* cr = cairo_create(surface_);
  cairo_set_source_rgb(cr, 1, 1, 1);
  cairo_paint(cr);
  cairo_destroy(cr);
}

void TDrawable::AddDamage(const TRect& rect) {
  // A window redraws the same few cells over and over: a rectangle already
  // covered adds nothing, and the list stays short without allocating.
  constexpr size_t kMaxRects = 16;
  if (rect.IsEmpty()) return;
  const TRect r{rect.Left * scale_, rect.Top * scale_, rect.Right * scale_, rect.Bottom * scale_};
  for (const TRect& d : damage_)
    if (d.Left <= r.Left && d.Top <= r.Top && d.Right >= r.Right && d.Bottom >= r.Bottom) return;
  if (damage_.size() < kMaxRects) {
    if (damage_.capacity() == 0) damage_.reserve(kMaxRects);
    damage_.push_back(r);
    return;
  }
  TRect box = r;
  for (const TRect& d : damage_)
    box = TRect{std::min(box.Left, d.Left), std::min(box.Top, d.Top), std::max(box.Right, d.Right),
                std::max(box.Bottom, d.Bottom)};
  damage_.assign(1, box);
}

namespace {
int font_dpi = 96;
}  // namespace

void SetFontDpi(int dpi) {
  if (dpi >= 24 && dpi <= 960) font_dpi = dpi;
}

int FontDpi() { return font_dpi; }

}  // namespace wayland

// ---- Fonts ----------------------------------------------------------------

const char* WindowFontFamily() {
  static const char* const chosen = detail::ChooseFamily();
  return chosen;
}

int TFont::PixelSize() const {
  const int at96 = Height < 0 ? -Height : Height;
  const int dpi = wayland::FontDpi();
  return dpi == 96 ? at96 : static_cast<int>(std::lround(at96 * dpi / 96.0));
}

namespace {

// The X11 backend draws Liberation Sans at 21/22 of the pixel size so that
// every layout text fits its label; the same faces here, or the layout moves.
constexpr double kFaceScale = 21.0 / 22.0;

// One face as drawn and measured: a pango font (fontconfig matched, cairo
// rendered) and the cell metrics Xft gives the same face.
struct TFace {
  PangoFont* Font = nullptr;
  cairo_scaled_font_t* Scaled = nullptr;  // the font's own, kept with it
  int Ascent = 0, Descent = 0;
  // What shaping made of each character of Latin-1 and Latin Extended-A on
  // its own, filled as they come: a line of them is those glyphs side by
  // side (no kerning, no ligatures, nothing that combines), so the hot path
  // shapes nothing. A character that does not shape to one glyph alone is
  // marked and leaves its line to the shaper.
  static constexpr char32_t kCachedBelow = 0x180;
  struct TGlyph {
    enum : std::uint8_t { Unknown, One, Other } Kind = Unknown;
    PangoGlyphInfo Info{};
  };
  std::array<TGlyph, kCachedBelow> Glyphs{};
};

PangoContext* FontContext() {
  static PangoContext* const context = [] {
    PangoFontMap* map = pango_cairo_font_map_new_for_font_type(CAIRO_FONT_TYPE_FT);
    if (!map) throw Exception("cannot open the font map");
    PangoContext* c = pango_font_map_create_context(map);
    g_object_unref(map);  // the context holds it
    // As Xft draws: whole-pixel advances and positions. Hinting style and
    // antialiasing stay unset, so that fontconfig's configuration decides
    // them as it does for Xft (a value set here would override it).
    cairo_font_options_t* options = cairo_font_options_create();
    cairo_font_options_set_hint_metrics(options, CAIRO_HINT_METRICS_ON);
    cairo_font_options_set_hint_style(options, CAIRO_HINT_STYLE_DEFAULT);
    cairo_font_options_set_antialias(options, CAIRO_ANTIALIAS_DEFAULT);
    pango_cairo_context_set_font_options(c, options);
    cairo_font_options_destroy(options);
    pango_context_set_round_glyph_positions(c, TRUE);
    return c;
  }();
  return context;
}

TFace OpenFace(int pixels, bool bold, bool full_size) {
  PangoFontDescription* desc = pango_font_description_new();
  pango_font_description_set_family(desc, WindowFontFamily());
  // Medium, as the X11 backend asks Xft for: it picks the regular face
  // where there is no medium one, and the same face where there is.
  pango_font_description_set_weight(desc, bold ? PANGO_WEIGHT_BOLD : PANGO_WEIGHT_MEDIUM);
  pango_font_description_set_absolute_size(desc, std::round(pixels * (full_size ? 1.0 : kFaceScale) * PANGO_SCALE));
  TFace face;
  face.Font = pango_font_map_load_font(pango_context_get_font_map(FontContext()), FontContext(), desc);
  pango_font_description_free(desc);
  if (!face.Font) throw Exception("cannot open the window font");
  face.Scaled = pango_cairo_font_get_scaled_font(PANGO_CAIRO_FONT(face.Font));
  // The cell as Xft makes it: FreeType's ascender and descender at this
  // size, in whole pixels.
  if (FT_Face ft = face.Scaled ? cairo_ft_scaled_font_lock_face(face.Scaled) : nullptr) {
    face.Ascent = static_cast<int>(ft->size->metrics.ascender >> 6);
    face.Descent = static_cast<int>(-(ft->size->metrics.descender >> 6));
    cairo_ft_scaled_font_unlock_face(face.Scaled);
  } else {
    throw Exception("cannot open the window font");
  }
  return face;
}

// Opened on first use and kept for the program's life; the map is never
// destroyed, so no static destructor can leave a dangling face.
TFace& FaceAt(int pixels, bool bold, bool full_size) {
  static auto* faces = new std::map<std::tuple<int, bool, bool>, TFace>();
  const auto key = std::make_tuple(pixels, bold, full_size);
  auto it = faces->find(key);
  if (it == faces->end()) it = faces->emplace(key, OpenFace(pixels, bold, full_size)).first;
  return it->second;
}

TFace& Face(const TFont& font) { return FaceAt(font.PixelSize(), font.Style == TFontStyle::Bold, font.FullSize); }

// One line shaped as Xft lays it out: glyph after glyph at whole-pixel
// advances, no kerning and no ligatures (Xft does neither).
void ShapeWithPango(const TFace& face, const char* text, int length, PangoGlyphString* glyphs) {
  static GSList* const features = g_slist_prepend(nullptr, pango_attr_font_features_new("kern 0, liga 0, clig 0"));
  static PangoLanguage* const language = pango_language_from_string("en");
  PangoAnalysis analysis{};
  analysis.font = face.Font;
  analysis.gravity = PANGO_GRAVITY_SOUTH;
  analysis.script = PANGO_SCRIPT_LATIN;
  analysis.language = language;
  analysis.extra_attrs = features;
  pango_shape_with_flags(text, length, text, length, &analysis, glyphs, PANGO_SHAPE_ROUND_POSITIONS);
}

// The next character of UTF-8 text, or U+FFFD for a broken sequence.
char32_t NextChar(const unsigned char*& p, const unsigned char* end) {
  const unsigned char lead = *p++;
  if (lead < 0x80) return lead;
  const int more = lead >= 0xF0 ? 3 : lead >= 0xE0 ? 2 : lead >= 0xC0 ? 1 : -1;
  if (more < 0 || end - p < more) return 0xFFFD;
  char32_t c = lead & (0x3F >> more);
  for (int i = 0; i < more; ++i) {
    if ((*p & 0xC0) != 0x80) return 0xFFFD;
    c = c << 6 | (*p++ & 0x3F);
  }
  return c;
}

// The line's glyphs, into one kept glyph string: a draw after a measure of
// the same text (an auto-sized label, a solid cell) finds them there, and
// once the string has grown nothing is allocated.
PangoGlyphString* Shape(TFace& face, const AnsiString& text) {
  static PangoGlyphString* const glyphs = pango_glyph_string_new();
  static PangoGlyphString* const single = pango_glyph_string_new();
  static const TFace* last_face = nullptr;
  static std::string last_text;
  if (last_face == &face && last_text == text.str()) return glyphs;
  last_face = nullptr;  // until this shaping is done

  const auto* p = reinterpret_cast<const unsigned char*>(text.c_str());
  const auto* end = p + text.Length();
  int count = 0;
  bool cached = true;
  pango_glyph_string_set_size(glyphs, text.Length());  // never more glyphs than bytes here
  while (p < end && cached) {
    const unsigned char* start = p;
    const char32_t c = NextChar(p, end);
    if (c >= TFace::kCachedBelow) {
      cached = false;
      break;
    }
    TFace::TGlyph& g = face.Glyphs[c];
    if (g.Kind == TFace::TGlyph::Unknown) {
      ShapeWithPango(face, reinterpret_cast<const char*>(start), static_cast<int>(p - start), single);
      g.Kind = single->num_glyphs == 1 ? TFace::TGlyph::One : TFace::TGlyph::Other;
      if (single->num_glyphs == 1) g.Info = single->glyphs[0];
    }
    if (g.Kind != TFace::TGlyph::One) cached = false;
    else glyphs->glyphs[count++] = g.Info;
  }
  if (cached) {
    pango_glyph_string_set_size(glyphs, count);
  } else {
    ShapeWithPango(face, text.c_str(), text.Length(), glyphs);
  }
  last_text = text.str();
  last_face = &face;
  return glyphs;
}

int Advance(const PangoGlyphString* glyphs) {
  int width = 0;
  for (int i = 0; i < glyphs->num_glyphs; ++i) width += glyphs->glyphs[i].geometry.width;
  return PANGO_PIXELS(width);
}

// The ink of a shaped line relative to its origin on the baseline, in
// whole pixels that cover it.
TRect Ink(const TFace& face, PangoGlyphString* glyphs) {
  PangoRectangle ink;
  pango_glyph_string_extents(glyphs, face.Font, &ink, nullptr);
  if (ink.width <= 0 || ink.height <= 0) return TRect{};
  return TRect{PANGO_PIXELS_FLOOR(ink.x), PANGO_PIXELS_FLOOR(ink.y), PANGO_PIXELS_CEIL(ink.x + ink.width),
               PANGO_PIXELS_CEIL(ink.y + ink.height)};
}

}  // namespace

TResolvedFace ResolvedFace(const TFont& font) {
  const TFace& face = Face(font);
  TResolvedFace resolved;
  FcPattern* pattern = pango_fc_font_get_pattern(PANGO_FC_FONT(face.Font));
  FcChar8* family = nullptr;
  resolved.Family = pattern && FcPatternGetString(pattern, FC_FAMILY, 0, &family) == FcResultMatch
                        ? reinterpret_cast<const char*>(family)
                        : WindowFontFamily();
  double pixels = 0;
  resolved.PixelSize = pattern && FcPatternGetDouble(pattern, FC_PIXEL_SIZE, 0, &pixels) == FcResultMatch
                           ? pixels
                           : font.PixelSize();
  return resolved;
}

namespace wayland {

int LayoutTextHeight() {
  const int dpi = FontDpi();
  if (dpi == 96) return 13;
  const TFace& base = FaceAt(11, false, false);
  const TFace& scaled = FaceAt(static_cast<int>(std::lround(11.0 * dpi / 96.0)), false, false);
  return static_cast<int>(std::lround(13.0 * (scaled.Ascent + scaled.Descent) / (base.Ascent + base.Descent)));
}

}  // namespace wayland

int detail::ScaleLayout(int value) {
  const int text_height = wayland::LayoutTextHeight();
  if (text_height == 13) return value;
  return static_cast<int>(std::lround(static_cast<double>(value) * text_height / 13.0));
}

int AdvanceWidth(const TFont& font, const AnsiString& text) {
  if (text.IsEmpty()) return 0;
  return Advance(Shape(Face(font), text));
}

int InkWidth(const TFont& font, const AnsiString& text) {
  if (text.IsEmpty()) return 0;
  TFace& face = Face(font);
  PangoGlyphString* glyphs = Shape(face, text);
  return std::max(Advance(glyphs), Ink(face, glyphs).Right);
}

// ---- The canvas -----------------------------------------------------------

namespace {

// What a canvas keeps bound to its drawable (behind TCanvas::gc_).
struct TBinding {
  cairo_t* Cr = nullptr;
  std::uint64_t Serial = 0;
  const TFace* Face = nullptr;  // the face set on Cr
};

TBinding* BindingOf(void* state) { return static_cast<TBinding*>(state); }

bool SameRect(const TRect& a, const TRect& b) {
  return a.Left == b.Left && a.Top == b.Top && a.Right == b.Right && a.Bottom == b.Bottom;
}

void SetColor(cairo_t* cr, TColor color) {
  cairo_set_source_rgb(cr, ((color >> 16) & 0xFF) / 255.0, ((color >> 8) & 0xFF) / 255.0, (color & 0xFF) / 255.0);
}

// Damage for what was drawn at `rect` (drawable coordinates) under the clip.
void Damage(const TSurface& s, const TRect& rect) {
  wayland::DrawableOf(s.Drawable)->AddDamage(Intersect(rect, s.Clip));
}

}  // namespace

TCanvas::TCanvas() = default;

TCanvas::~TCanvas() {
  Detach();
  delete BindingOf(gc_);
}

void TCanvas::Detach() {
  if (TBinding* binding = BindingOf(gc_)) {
    if (binding->Cr) cairo_destroy(binding->Cr);
    *binding = TBinding{};
  }
  bound_drawable_ = 0;
  foreground_set_ = false;
}

bool TCanvas::Begin(TSurface& surface) {
  if (!Target(surface) || surface.Drawable == 0 || surface.Clip.IsEmpty()) return false;
  wayland::TDrawable* drawable = wayland::DrawableOf(surface.Drawable);
  if (!drawable->Surface()) return false;
  if (!gc_) gc_ = new TBinding;
  TBinding* binding = BindingOf(gc_);
  if (surface.Drawable == bound_drawable_ && binding->Serial == drawable->Serial() && SameRect(surface.Clip, bound_clip_))
    return true;

  if (!binding->Cr || surface.Drawable != bound_drawable_ || binding->Serial != drawable->Serial()) {
    if (binding->Cr) cairo_destroy(binding->Cr);
    binding->Cr = cairo_create(drawable->Surface());
    binding->Face = nullptr;
    foreground_set_ = false;
  }
  cairo_t* cr = binding->Cr;
  cairo_reset_clip(cr);
  cairo_rectangle(cr, surface.Clip.Left, surface.Clip.Top, surface.Clip.Width(), surface.Clip.Height());
  cairo_clip(cr);
  binding->Serial = drawable->Serial();
  bound_drawable_ = surface.Drawable;
  bound_clip_ = surface.Clip;
  return true;
}

void TCanvas::SetForeground(TColor color) {
  if (foreground_set_ && foreground_ == color) return;
  SetColor(BindingOf(gc_)->Cr, color);
  foreground_ = color;
  foreground_set_ = true;
}

void TCanvas::FillRect(const TRect& rect) {
  TSurface s;
  if (rect.IsEmpty() || !Begin(s)) return;
  cairo_t* cr = BindingOf(gc_)->Cr;
  SetForeground(Brush->Color);
  const TRect r{s.OriginX + rect.Left, s.OriginY + rect.Top, s.OriginX + rect.Right, s.OriginY + rect.Bottom};
  cairo_rectangle(cr, r.Left, r.Top, r.Width(), r.Height());
  cairo_fill(cr);
  Damage(s, r);
}

void TCanvas::TextOut(int x, int y, const AnsiString& text, int width) {
  TSurface s;
  if (text.IsEmpty() || !Begin(s)) return;
  TBinding* binding = BindingOf(gc_);
  cairo_t* cr = binding->Cr;
  TFace& face = Face(*Font);
  const int left = s.OriginX + x;
  const int top = s.OriginY + y;
  const int baseline = top + face.Ascent;
  TRect changed{left, top, left + std::max(width, 0), top + face.Ascent + face.Descent};
  if (Brush->Style == bsSolid && width > 0) {
    SetForeground(Brush->Color);
    cairo_rectangle(cr, changed.Left, changed.Top, changed.Width(), changed.Height());
    cairo_fill(cr);
  } else {
    changed = TRect{};
  }

  PangoGlyphString* glyphs = Shape(face, text);
  // The glyphs straight to cairo at the whole-pixel positions shaping gave;
  // a short line needs no allocation.
  constexpr int kStackGlyphs = 64;
  cairo_glyph_t stack[kStackGlyphs];
  static std::vector<cairo_glyph_t> heap;
  cairo_glyph_t* out = stack;
  if (glyphs->num_glyphs > kStackGlyphs) {
    heap.resize(static_cast<size_t>(glyphs->num_glyphs));
    out = heap.data();
  }
  int n = 0;
  int pen = 0;
  for (int i = 0; i < glyphs->num_glyphs; ++i) {
    const PangoGlyphInfo& g = glyphs->glyphs[i];
    if (!(g.glyph & PANGO_GLYPH_UNKNOWN_FLAG) && g.glyph != PANGO_GLYPH_EMPTY) {
      out[n].index = g.glyph;
      out[n].x = left + (pen + g.geometry.x_offset) / static_cast<double>(PANGO_SCALE);
      out[n].y = baseline + g.geometry.y_offset / static_cast<double>(PANGO_SCALE);
      ++n;
    }
    pen += g.geometry.width;
  }
  if (binding->Face != &face) {
    cairo_set_scaled_font(cr, face.Scaled);
    binding->Face = &face;
  }
  SetForeground(Font->Color);
  cairo_show_glyphs(cr, out, n);

  // Glyphs ink past their cell (a bold "4", a "j" left of its origin): the
  // ink's box, whole pixels around the hinted outlines, counts as changed.
  TRect ink = Ink(face, glyphs);
  if (!ink.IsEmpty()) {
    ink = TRect{left + ink.Left, baseline + ink.Top, left + ink.Right, baseline + ink.Bottom};
    if (!changed.IsEmpty())
      changed = TRect{std::min(changed.Left, ink.Left), std::min(changed.Top, ink.Top), std::max(changed.Right, ink.Right),
                      std::max(changed.Bottom, ink.Bottom)};
    else
      changed = ink;
  }
  Damage(s, changed);
}

void TCanvas::Draw(int x, int y, const TBitmap* bitmap) {
  TSurface s;
  if (!bitmap || bitmap->Handle() == 0 || !Begin(s)) return;
  cairo_t* cr = BindingOf(gc_)->Cr;
  const TRect r{s.OriginX + x, s.OriginY + y, s.OriginX + x + bitmap->Width(), s.OriginY + y + bitmap->Height()};
  cairo_set_source_surface(cr, wayland::DrawableOf(bitmap->Handle())->Surface(), r.Left, r.Top);
  // Pixel for pixel, also onto a buffer of scale 2.
  cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_NEAREST);
  cairo_rectangle(cr, r.Left, r.Top, r.Width(), r.Height());
  cairo_fill(cr);
  foreground_set_ = false;  // the source is the bitmap now
  Damage(s, r);
}

int FontHeight(const TFont& font) {
  const TFace& face = Face(font);
  return face.Ascent + face.Descent;
}

// ---- Bitmaps --------------------------------------------------------------

TBitmap::~TBitmap() {
  delete Canvas;
  delete wayland::DrawableOf(pixmap_);
}

void TBitmap::Resize(int width, int height) {
  if (width == width_ && height == height_) return;
  width = std::max(width, 0);
  height = std::max(height, 0);
  wayland::TDrawable* fresh = nullptr;
  if (width > 0 && height > 0) {
    fresh = new wayland::TDrawable;
    try {
      fresh->Allocate(width, height);  // white
    } catch (...) {
      delete fresh;
      throw;
    }
    // What the old picture covered is kept.
    if (wayland::TDrawable* old = wayland::DrawableOf(pixmap_)) {
      cairo_t* cr = cairo_create(fresh->Surface());
      cairo_set_source_surface(cr, old->Surface(), 0, 0);
      cairo_rectangle(cr, 0, 0, std::min(width, width_), std::min(height, height_));
      cairo_fill(cr);
      cairo_destroy(cr);
    }
  }
  // The canvas is bound to the old drawable, which goes now.
  Canvas->Detach();
  delete wayland::DrawableOf(pixmap_);
  pixmap_ = wayland::HandleOf(fresh);
  width_ = width;
  height_ = height;
}

}  // namespace ui
