// Helpers for tests of the real window: a fixture that makes and shows
// TForm1, an event pump, pixel read-back, the expected look of a text drawn
// with plain Xft (never through the platform's canvas, so that a fault of the
// canvas cannot show on both sides of a comparison), real input events and a
// watcher for error boxes.
#pragma once

#include <gtest/gtest.h>  // before any Xlib header: Xlib defines None

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "Unit1.h"
#include "display.h"
#include "x11/x11_access.h"  // the X windows beneath, for reading back and drawing the expected picture

// Xlib names the mouse buttons Button1 to Button5; here they are controls.
#undef Button1
#undef Button2
#undef Button3
#undef Button4
#undef Button5

namespace support {

// The platform's X connection and screen, for the reference code.
inline Display* XDisplay() { return ui::x11::TheDisplay(); }
inline int XScreen() { return ui::x11::TheScreen(); }

// Runs the event loop for about `ms` milliseconds.
void Pump(int ms = 30);
// Runs the event loop until `done` holds or `ms` milliseconds have passed.
bool PumpUntil(const std::function<bool()>& done, int ms = 3000);

// Pixels as 0xRRGGBB, row by row.
struct Image {
  int Width = 0, Height = 0;
  std::vector<uint32_t> Pixels;
  uint32_t At(int x, int y) const { return Pixels[static_cast<size_t>(y) * Width + x]; }
  bool operator==(const Image& other) const = default;
  // How many pixels differ from `other` (all of them when sizes differ).
  int Differences(const Image& other) const;
  // Every pixel in `color`?
  bool Uniform(uint32_t color) const;
};

// What the window shows in the rectangle (window coordinates).
Image Grab(const ui::TForm& form, const ui::TRect& rect);
// What the window shows where the control lies.
Image GrabControl(const ui::TControl& control);
// The pixels of a bitmap.
Image GrabBitmap(const ui::TBitmap& bitmap);
// A text's look as the layout gives it: the height in pixels at 96 dpi
// (negative, character height, as the layout writes it), bold or not, and
// the ink. The default is the form's font: 11 pixels, regular, black.
struct TextLook {
  int Height = -11;
  bool Bold = false;
  uint32_t Ink = 0x000000;
};
// The look a control's font stands for, from its layout properties only.
TextLook LookOf(const ui::TFont& font);

// A width x height picture on `background` with `text` drawn at (x, y) (its
// cell's top-left corner) by plain Xft: what a label, a static text or a
// paint box showing that text should show.
Image ExpectedText(int width, int height, const AnsiString& text, int x = 1, int y = 1,
                   ui::TColor background = ui::clBtnFace, const TextLook& look = {});

// The advance of `text` and the height of its cell in the expected face.
struct TextSize {
  int Width, Height;
};
TextSize ExpectedSize(const AnsiString& text, const TextLook& look = {});

// The expected face's glyph for the character `c`: the number by which a
// text in that face travels to the X server.
uint32_t ExpectedGlyph(char c, const TextLook& look = {});

// The growing text worked out by hand: `count` + 1 cycles from `text`,
// each appending the counter and emptying the text once it passes 80
// characters.
std::string GrownText(std::string text, int count);

// Lays another window over the form and takes it away again, then waits
// until the window has repainted what it uncovered.
void CoverAndUncover(const ui::TForm& form);
// Asks the window manager to minimise the window, then restores it and waits
// for the repaint. False, with nothing done, when no window manager obliged.
bool MinimiseAndRestore(const ui::TForm& form);

// Real input events through the X server.
// A click of `button` (1 left, 2 middle, 3 right) in the control's middle.
void Click(const ui::TControl& control, unsigned button = 1);
// A left click at (x, y) in the form's window.
void ClickAt(const ui::TForm& form, int x, int y);
void TypeText(const std::string& text);
void PressKey(unsigned long keysym, bool shift = false);

// Closes every modal error box as soon as it appears and keeps its title and
// message. Lives for one test.
class ErrorBoxWatcher {
 public:
  ErrorBoxWatcher();
  ~ErrorBoxWatcher();
  struct Box {
    std::string Title, Message;
  };
  const std::vector<Box>& Boxes() const { return boxes_; }

 private:
  void Poll();
  std::vector<Box> boxes_;
  ui::TTimer poll_;
};

// Makes Form1 through the application object, shows it and waits until it
// has painted; destroys it the way the program does on exit.
class FormTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
  TForm1* form = nullptr;
};

}  // namespace support

// Reads TForm1's private drawing state.
struct TForm1Inspector {
  static const TBitmap* PaintBox1Bitmap(const TForm1& f) { return f.PaintBox1Bitmap; }
  static const TBitmap* PaintBox3Bitmap(const TForm1& f) { return f.PaintBox3Bitmap; }
  static AnsiString PaintBox2Text(const TForm1& f) { return f.PaintBox2Text; }
  static AnsiString PaintBox4Text(const TForm1& f) { return f.PaintBox4Text; }
  static int32_t StartTime(const TForm1& f) { return f.StartTime; }
  static int32_t StopTime(const TForm1& f) { return f.StopTime; }
};
