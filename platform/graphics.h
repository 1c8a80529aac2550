// Colours, fonts, drawing surfaces and off-screen bitmaps.
#pragma once

#include <cstdint>

#include "property.h"
#include "rtl.h"

namespace ui {

// The backend's own id for something the display holds for us (a window,
// an off-screen image): opaque here, 0 for none. Only the backend and the
// reference code that speaks to the display directly read it.
using TNativeHandle = std::uintptr_t;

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
  // The face at its whole pixel size, not the narrower one the layout's
  // texts use: what the X11 toolkit draws its buttons' captions and its
  // edits' text in, so what the Wayland build draws them in.
  bool FullSize = false;

  // Pixel size after the screen's dpi scaling.
  int PixelSize() const;
  void Assign(const TFont& other) {
    Height = other.Height;
    Style = other.Style;
    Color = other.Color;
    FullSize = other.FullSize;
  }
};

// Two widths of one line of text, for two purposes. The advance is where
// the next text would start: what TCanvas::TextWidth gives and what an
// opaque text cell spans. The ink width also covers a glyph that inks past
// its advance (a bold "4" at 15 px): what a control sized to its text needs
// so that it never cuts a column off.
int AdvanceWidth(const TFont& font, const AnsiString& text);
int InkWidth(const TFont& font, const AnsiString& text);
// The height of a line of text in the font (ascent + descent): what an
// opaque text cell spans, what a label sized to its text is high.
int FontHeight(const TFont& font);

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

// Where a canvas draws: a drawable of the backend's (a window or a bitmap),
// the canvas origin in it, and the clip rectangle in drawable coordinates.
struct TSurface {
  TNativeHandle Drawable = 0;
  int OriginX = 0, OriginY = 0;
  TRect Clip;
};

// A drawing surface. Everything is drawn at once (not deferred to a paint),
// in the surface's coordinates and clipped to it. What the backend draws
// with (graphics contexts, text draws) is made on first use and kept.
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
  int TextHeight() const { return FontHeight(font_); }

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
  // The backend's drawing state, opaque here.
  void* gc_ = nullptr;
  void* xft_ = nullptr;
  TNativeHandle bound_drawable_ = 0;  // what gc_ clip and xft_ are set up for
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

  TNativeHandle Handle() const { return pixmap_; }  // 0 while empty

 private:
  void Resize(int width, int height);

  class BitmapCanvas;
  int width_ = 0;
  int height_ = 0;
  TNativeHandle pixmap_ = 0;
};

// Waits until the display has carried out every request sent so far (on
// X11, one round trip to the server). A timed run calls it before its closing clock
// reading, so that the time includes the showing, not only the queueing.
void WaitForDisplay();

}  // namespace ui
