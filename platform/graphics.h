// Colours, fonts, drawing surfaces and off-screen bitmaps.
#pragma once

#include <cstdint>

#include "property.h"
#include "rtl.h"

struct _XGC;
struct _XftDraw;
struct _XftFont;

namespace ui {

// 0xRRGGBB.
using TColor = uint32_t;
constexpr TColor clBlack = 0x000000;
constexpr TColor clWhite = 0xFFFFFF;
constexpr TColor clBtnFace = 0xD4D0C8;       // the classic face grey
constexpr TColor clBtnShadow = 0x808080;
constexpr TColor clBtnHighlight = 0xFFFFFF;
constexpr TColor clWindow = 0xFFFFFF;
constexpr TColor clWindowText = 0x000000;
constexpr TColor clHighlight = 0x0A246A;     // classic selection blue

struct TRect {
  int Left = 0, Top = 0, Right = 0, Bottom = 0;  // right and bottom exclusive
  int Width() const { return Right - Left; }
  int Height() const { return Bottom - Top; }
  bool IsEmpty() const { return Right <= Left || Bottom <= Top; }
};
inline TRect Rect(int left, int top, int right, int bottom) { return TRect{left, top, right, bottom}; }
TRect Intersect(const TRect& a, const TRect& b);

enum class TFontStyle : uint8_t { Regular, Bold };

// A font as the layout names it: a height in pixels at 96 dpi (negative, as
// character height) and a style. The face is the window face of the platform.
class TFont {
 public:
  int Height = -11;
  TFontStyle Style = TFontStyle::Regular;
  TColor Color = clWindowText;

  // Pixel size after the screen's dpi scaling.
  int PixelSize() const;
  void Assign(const TFont& other) { Height = other.Height; Style = other.Style; Color = other.Color; }

 private:
  friend class TCanvas;
  friend struct Internals;
  friend int AdvanceWidth(const TFont& font, const AnsiString& text);
  friend int InkWidth(const TFont& font, const AnsiString& text);
  // The Xft face for this font, opened once per size and style and kept.
  _XftFont* Face() const;
};

// Two widths of one line of text, for two purposes. The advance is where
// the next text would start: what TCanvas::TextWidth gives and what an
// opaque text cell spans. The ink width also covers a glyph that inks past
// its advance (a bold "4" at 15 px): what a control sized to its text needs
// so that it never cuts a column off.
int AdvanceWidth(const TFont& font, const AnsiString& text);
int InkWidth(const TFont& font, const AnsiString& text);

enum TBrushStyle { bsSolid, bsClear };

class TBrush {
 public:
  TColor Color = clWhite;
  TBrushStyle Style = bsSolid;  // bsClear: text is drawn without its cell background
};

class TPen {
 public:
  TColor Color = clBlack;
  int Width = 1;
};

class TBitmap;

// Where a canvas draws: an X drawable, the canvas origin in it, and the clip
// rectangle in drawable coordinates.
struct TSurface {
  unsigned long Drawable = 0;
  int OriginX = 0, OriginY = 0;
  TRect Clip;
};

// A drawing surface. Everything is drawn at once (not deferred to a paint),
// in the surface's coordinates and clipped to it. Graphics contexts and Xft
// draws are made on first use and kept.
class TCanvas {
 public:
  TCanvas();
  virtual ~TCanvas();
  TCanvas(const TCanvas&) = delete;
  TCanvas& operator=(const TCanvas&) = delete;

  TFont* const Font = &font_;
  TBrush* const Brush = &brush_;
  TPen* const Pen = &pen_;

  // Fills the rectangle (right and bottom exclusive) with the brush colour.
  void FillRect(const TRect& rect);
  // One line of text with its cell's top-left at (x, y), the cells on the
  // brush colour when the brush is solid; an empty text draws nothing.
  void TextOut(int x, int y, const AnsiString& text);
  // The same for text whose width the caller has measured already.
  void TextOut(int x, int y, const AnsiString& text, int width);
  // One copy of the whole bitmap with its top-left at (x, y); a null or empty
  // bitmap draws nothing.
  void Draw(int x, int y, const TBitmap* bitmap);
  int TextWidth(const AnsiString& text) const { return AdvanceWidth(font_, text); }  // the advance
  int TextHeight() const;

  // Frees what is bound to the current drawable; call it before that
  // drawable goes away. The next drawing binds afresh.
  void Detach();

 protected:
  // False when there is nowhere to draw (the window not shown yet).
  virtual bool Target(TSurface& surface) const = 0;

 private:
  bool Begin(TSurface& surface);
  void SetForeground(TColor color);

  TFont font_;
  TBrush brush_;
  TPen pen_;
  _XGC* gc_ = nullptr;
  _XftDraw* xft_ = nullptr;
  unsigned long bound_drawable_ = 0;  // what gc_ clip and xft_ are set up for
  TRect bound_clip_;
  TColor foreground_ = 0;
  bool foreground_set_ = false;
};

// An off-screen image in the screen's pixel format. Starts empty (0x0, draws
// nothing); the first sizing gives white pixels; setting the size it already
// has keeps the picture.
class TBitmap {
  // Accessors come first: the properties below name them.
  int GetWidth() const { return width_; }
  int GetHeight() const { return height_; }
  void SetWidth(int width) { Resize(width, height_); }
  void SetHeight(int height) { Resize(width_, height); }

 public:
  TBitmap();
  ~TBitmap();
  TBitmap(const TBitmap&) = delete;
  TBitmap& operator=(const TBitmap&) = delete;

  Property<int, TBitmap, &TBitmap::GetWidth, &TBitmap::SetWidth> Width{this};
  Property<int, TBitmap, &TBitmap::GetHeight, &TBitmap::SetHeight> Height{this};
  TCanvas* const Canvas;

  unsigned long Handle() const { return pixmap_; }  // 0 while empty

 private:
  void Resize(int width, int height);

  class BitmapCanvas;
  int width_ = 0;
  int height_ = 0;
  unsigned long pixmap_ = 0;
};

// Waits until the display has carried out every request sent so far: one
// round trip to the X server. A timed run calls it before its closing clock
// reading, so that the time includes the showing, not only the queueing.
void WaitForDisplay();

namespace detail {
// Screen facts the layout scales by: font pixels = round(11 * dpi / 96), and
// every position and size by TextHeight / 13 when that differs from 13.
struct ScreenMetrics {
  int Dpi = 96;  // Xft.dpi when the X resources set it, else the screen's physical size
  int TextHeight = 13;  // of the window font at this dpi
};
const ScreenMetrics& Metrics();
int ScaleLayout(int value);
// The family the window font uses: Liberation Sans when installed.
const char* WindowFontFamily();
// Starts fontconfig (reading its whole configuration, the largest part of
// the start) and the choice of family on a thread of their own, to run
// while the display is opened; WindowFontFamily, which every font use goes
// through first, waits for them.
void StartFonts();
// Xft's own set-up for the open display (its render formats and X
// resources), done while the font thread is still busy, so that the first
// face opened after it pays only for its match.
void PrepareFontDisplay();
// Closes every face the platform opened, at exit, after the last form is
// gone: what the program kept for its life is given back, so that a leak
// check at exit sees only real leaks.
void ReleaseFonts();
}  // namespace detail

}  // namespace ui
