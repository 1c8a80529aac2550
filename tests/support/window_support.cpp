/*
 * Reads pixels back from the X server, draws the pictures they are compared with, and feeds real
 * input to the form. Window, bitmap and expected text all pass through ReadDrawable, so their
 * images share one pixel format and compare directly. Input goes out through XTest in root
 * coordinates, is pushed to the server with XSync and then gets time in the event loop through
 * Pump. The reference functions open the display first, then share a cache of faces that lasts
 * until exit.
 */
#include "window_support.h"

#include <X11/Xft/Xft.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <fontconfig/fontconfig.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <map>
#include <stdexcept>
#include <utility>

namespace support {

void Pump(int ms) { ui::PumpEvents(ms); }

// The condition is tested before the clock, so one that already holds succeeds even with ms at 0.
// Events run in slices of 5, so the wait can pass the deadline by about one slice.
bool PumpUntil(const std::function<bool()>& done, int ms) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (!done()) {
    if (std::chrono::steady_clock::now() >= end) return false;
    ui::PumpEvents(5);
  }
  return true;
}

int Image::Differences(const Image& other) const {
  // Without equal sizes the pixels cannot be paired, so the larger count is the answer: a 10x10
  // image against an empty one gives 100.
  if (Width != other.Width || Height != other.Height) return static_cast<int>(std::max(Pixels.size(), other.Pixels.size()));
  int n = 0;
  for (size_t i = 0; i < Pixels.size(); ++i) n += Pixels[i] != other.Pixels[i];
  return n;
}

bool Image::Uniform(uint32_t color) const {
  for (uint32_t p : Pixels)
    if (p != color) return false;
  // An empty image is uniform in no colour, so a failed read does not pass for a plain surface.
  return !Pixels.empty();
}

namespace {

// The reference pictures need the display before any form is made.
void OpenDisplay() {
  AnsiString why;
  if (!ui::OpenDisplay(why)) throw std::runtime_error(why.str());
}

// The rectangle must lie inside the drawable, and a window must be viewable, or XGetImage gives no
// pixels and the result is an empty image.
Image ReadDrawable(unsigned long drawable, int x, int y, int w, int h) {
  XSync(XDisplay(), False);
  Image image;
  XImage* xi = XGetImage(XDisplay(), drawable, x, y, static_cast<unsigned>(w), static_cast<unsigned>(h), AllPlanes, ZPixmap);
  if (!xi) return image;
  image.Width = w;
  image.Height = h;
  image.Pixels.reserve(static_cast<size_t>(w) * h);
  for (int row = 0; row < h; ++row)
    for (int col = 0; col < w; ++col) image.Pixels.push_back(static_cast<uint32_t>(XGetPixel(xi, col, row)) & 0xFFFFFF);
  XDestroyImage(xi);
  return image;
}

// Translates the window's own origin to the root, because under a window manager that reparents,
// the window's x and y are relative to its frame. Xlib requires the child argument; its value is
// not used.
Window RootPosition(const ui::TForm& form, int& x, int& y) {
  Window child;
  XTranslateCoordinates(XDisplay(), ui::x11::WindowOf(form), RootWindow(XDisplay(), XScreen()), 0, 0, &x, &y, &child);
  return ui::x11::WindowOf(form);
}

void MovePointerTo(const ui::TControl& control) {
  int wx, wy;
  RootPosition(*control.Form(), wx, wy);
  const ui::TRect at = control.WindowRect();
  // The control's rectangle is relative to the form's window, so the root origin is added. With
  // the window at x 100 and a control at left 20, 75 wide, the pointer goes to 100 + 20 + 37 =
  // 157.
  XTestFakeMotionEvent(XDisplay(), XScreen(), wx + at.Left + at.Width() / 2, wy + at.Top + at.Height() / 2,
                       CurrentTime);
  XSync(XDisplay(), False);
  Pump(20);
}

}  // namespace

Image Grab(const ui::TForm& form, const ui::TRect& rect) {
  return ReadDrawable(ui::x11::WindowOf(form), rect.Left, rect.Top, rect.Width(), rect.Height());
}

Image GrabControl(const ui::TControl& control) {
  const ui::TRect at = control.WindowRect();
  if (control.HasOwnWindow()) {
    // A control in a window of its own: read that X window.
    return ReadDrawable(ui::x11::WindowOf(control), 0, 0, at.Width(), at.Height());
  }
  return ReadDrawable(ui::x11::WindowOf(*control.Form()), at.Left, at.Top, at.Width(), at.Height());
}

Image GrabBitmap(const ui::TBitmap& bitmap) {
  // A bitmap without a pixmap has nothing to read and gives an empty image.
  if (!ui::x11::PixmapOf(bitmap)) return Image{};
  return ReadDrawable(ui::x11::PixmapOf(bitmap), 0, 0, bitmap.Width(), bitmap.Height());
}

namespace {

// The window face: Liberation Sans where it is installed, else whatever
// fontconfig gives for "sans".
const char* ExpectedFamily() {
  // Asks fontconfig for the list of installed faces, since opening a missing family would quietly
  // give a substitute. The static makes the search run once per process.
  static const bool installed = [] {
    FcPattern* pattern = FcPatternBuild(nullptr, FC_FAMILY, FcTypeString, "Liberation Sans", nullptr);
    FcObjectSet* fields = FcObjectSetBuild(FC_FAMILY, nullptr);
    FcFontSet* fonts = FcFontList(nullptr, pattern, fields);
    const bool found = fonts && fonts->nfont > 0;
    if (fonts) FcFontSetDestroy(fonts);
    FcObjectSetDestroy(fields);
    FcPatternDestroy(pattern);
    return found;
  }();
  return installed ? "Liberation Sans" : "sans";
}

// The face for a look, opened here, once per look. The layout's pixel
// heights hold at 96 dpi and scale with the screen's density; the face is
// drawn at 21/22 of that height, because Liberation Sans runs wider than the
// face the layout was drawn for (at 11 pixels "čas v ms" would need 45
// pixels where its label has 42).
XftFont* ExpectedFace(const TextLook& look) {
  // Closed at exit, before the platform closes its own: Xft hands out one
  // face to both when they ask alike, and frees it when both have closed it.
  static struct Faces : std::map<std::pair<int, bool>, XftFont*> {
    ~Faces() {
      for (auto& [key, face] : *this) XftFontClose(XDisplay(), face);
    }
  } faces;
  // The sign is dropped, so heights -11 and 11 share one face.
  const auto key = std::make_pair(look.Height < 0 ? -look.Height : look.Height, look.Bold);
  auto it = faces.find(key);
  if (it != faces.end()) return it->second;
  const int mm = DisplayWidthMM(XDisplay(), XScreen());
  // A screen that reports no width in millimetres counts as 96 dpi. One of 1920 pixels over 508 mm
  // gives 1920 * 25.4 / 508 = 96.
  const int dpi = mm > 0 ? static_cast<int>(std::lround(DisplayWidth(XDisplay(), XScreen()) * 25.4 / mm)) : 96;
  const int pixels = dpi == 96 ? key.first : static_cast<int>(std::lround(key.first * dpi / 96.0));
  // At 96 dpi a height of 11 asks for 10.5 pixels; at 192 dpi it becomes 22 and asks for 21. The
  // size is passed as a double to keep the half pixel.
  XftFont* face = XftFontOpen(XDisplay(), XScreen(), XFT_FAMILY, XftTypeString, ExpectedFamily(), XFT_PIXEL_SIZE,
                              XftTypeDouble, pixels * 21.0 / 22.0, XFT_WEIGHT, XftTypeInteger,
                              look.Bold ? XFT_WEIGHT_BOLD : XFT_WEIGHT_MEDIUM, nullptr);
  if (!face) throw std::runtime_error("the expected face does not open");
  return faces.emplace(key, face).first->second;
}

// XRender channels have 16 bits; multiplying by 257 repeats the byte, so 0xFF becomes 0xFFFF and
// 0x80 becomes 0x8080. The caller frees the colour with XftColorFree.
XftColor Colour(Visual* visual, Colormap colormap, uint32_t rgb) {
  XRenderColor value;
  value.red = static_cast<unsigned short>(((rgb >> 16) & 0xFF) * 257);
  value.green = static_cast<unsigned short>(((rgb >> 8) & 0xFF) * 257);
  value.blue = static_cast<unsigned short>((rgb & 0xFF) * 257);
  value.alpha = 0xFFFF;
  XftColor colour;
  XftColorAllocValue(XDisplay(), visual, colormap, &value, &colour);
  return colour;
}

}  // namespace

TextLook LookOf(const ui::TFont& font) {
  // The colour's number is taken as 0xRRGGBB, the order in which Colour splits it.
  return TextLook{font.Height, font.Style == ui::TFontStyle::Bold, static_cast<uint32_t>(font.Color)};
}

Image ExpectedText(int width, int height, const AnsiString& text, int x, int y, ui::TColor background,
                   const TextLook& look) {
  OpenDisplay();
  XftFont* face = ExpectedFace(look);
  Visual* visual = DefaultVisual(XDisplay(), XScreen());
  const Colormap colormap = DefaultColormap(XDisplay(), XScreen());
  const Pixmap picture = XCreatePixmap(XDisplay(), RootWindow(XDisplay(), XScreen()), static_cast<unsigned>(width),
                                       static_cast<unsigned>(height),
                                       static_cast<unsigned>(DefaultDepth(XDisplay(), XScreen())));
  XftDraw* draw = XftDrawCreate(XDisplay(), picture, visual, colormap);
  XftColor paper = Colour(visual, colormap, static_cast<uint32_t>(background));
  XftColor ink = Colour(visual, colormap, look.Ink);
  // A new pixmap's contents are undefined, so the whole picture is painted before the text.
  XftDrawRect(draw, &paper, 0, 0, static_cast<unsigned>(width), static_cast<unsigned>(height));
  // Xft places text by its baseline; adding the ascent makes y the top of the cell.
  XftDrawStringUtf8(draw, &ink, face, x, y + face->ascent, reinterpret_cast<const FcChar8*>(text.c_str()),
                    text.Length());
  // The pixels are copied out before the pixmap is freed. The face stays open, as it belongs to
  // the cache.
  Image image = ReadDrawable(picture, 0, 0, width, height);
  XftColorFree(XDisplay(), visual, colormap, &paper);
  XftColorFree(XDisplay(), visual, colormap, &ink);
  XftDrawDestroy(draw);
  XFreePixmap(XDisplay(), picture);
  return image;
}

TextSize ExpectedSize(const AnsiString& text, const TextLook& look) {
  OpenDisplay();
  XftFont* face = ExpectedFace(look);
  XGlyphInfo extent;
  XftTextExtentsUtf8(XDisplay(), face, reinterpret_cast<const FcChar8*>(text.c_str()), text.Length(), &extent);
  // xOff is the distance to the next character, so trailing spaces count, unlike in the width of
  // the ink.
  return {extent.xOff, face->ascent + face->descent};
}

uint32_t ExpectedGlyph(char c, const TextLook& look) {
  OpenDisplay();
  // Going through unsigned char keeps a byte above 0x7F from turning negative and then into a huge
  // code point.
  return XftCharIndex(XDisplay(), ExpectedFace(look), static_cast<FcChar32>(static_cast<unsigned char>(c)));
}

std::string GrownText(std::string text, int count) {
  for (int i = 0; i <= count; ++i) {
    text += std::to_string(i);
    // From an empty text, 0 to 44 make exactly 80 characters and stay; 45 makes 82 and empties it,
    // so the next cycle starts with 46.
    if (text.size() > 80) text.clear();
  }
  return text;
}

void CoverAndUncover(const ui::TForm& form) {
  int x, y;
  RootPosition(form, x, y);
  XSetWindowAttributes attributes;
  // Keeps the window manager from framing or moving the cover, which must lie exactly over the
  // client area.
  attributes.override_redirect = True;
  attributes.background_pixel = BlackPixel(XDisplay(), XScreen());
  const Window cover = XCreateWindow(XDisplay(), RootWindow(XDisplay(), XScreen()), x, y,
                                     static_cast<unsigned>(form.ClientWidth()), static_cast<unsigned>(form.ClientHeight()), 0,
                                     CopyFromParent, InputOutput, CopyFromParent, CWOverrideRedirect | CWBackPixel,
                                     &attributes);
  XMapRaised(XDisplay(), cover);
  XSync(XDisplay(), False);
  Pump(50);
  XDestroyWindow(XDisplay(), cover);
  XSync(XDisplay(), False);
  // The window repaints from the expose events the uncovering sends.
  Pump(150);
}

bool MinimiseAndRestore(const ui::TForm& form) {
  const Window window = ui::x11::WindowOf(form);
  // Asks the server each time, so the waits below see the real state and not what the form
  // believes.
  const auto map_state = [&] {
    XWindowAttributes attributes;
    XGetWindowAttributes(XDisplay(), window, &attributes);
    return attributes.map_state;
  };
  XIconifyWindow(XDisplay(), window, XScreen());
  XSync(XDisplay(), False);
  // Iconifying is only a request to the window manager; if the window is still mapped after 2
  // seconds, the test learns that nobody carried it out.
  if (!PumpUntil([&] { return map_state() == IsUnmapped; }, 2000)) return false;
  Pump(50);
  // An unmapped window keeps no pixels; everything comes back by repainting.
  XMapRaised(XDisplay(), window);
  XSync(XDisplay(), False);
  PumpUntil([&] { return map_state() == IsViewable; }, 2000);
  Pump(150);
  return true;
}

void Click(const ui::TControl& control, unsigned button) {
  // XTest buttons act wherever the pointer is, so it has to be moved first.
  MovePointerTo(control);
  XTestFakeButtonEvent(XDisplay(), button, True, CurrentTime);
  XTestFakeButtonEvent(XDisplay(), button, False, CurrentTime);
  XSync(XDisplay(), False);
  Pump(50);
}

void ClickAt(const ui::TForm& form, int x, int y) {
  int wx, wy;
  RootPosition(form, wx, wy);
  XTestFakeMotionEvent(XDisplay(), XScreen(), wx + x, wy + y, CurrentTime);
  XTestFakeButtonEvent(XDisplay(), 1, True, CurrentTime);
  XTestFakeButtonEvent(XDisplay(), 1, False, CurrentTime);
  XSync(XDisplay(), False);
  Pump(50);
}

// A keysym is turned into a bare keycode, which loses the Shift level; the caller says whether
// Shift is needed. Shift goes down before the key and up after it, so it neither misses this key
// nor stays on for the next.
void PressKey(unsigned long keysym, bool shift) {
  const KeyCode shift_code = XKeysymToKeycode(XDisplay(), XK_Shift_L);
  const KeyCode code = XKeysymToKeycode(XDisplay(), keysym);
  if (shift) XTestFakeKeyEvent(XDisplay(), shift_code, True, CurrentTime);
  XTestFakeKeyEvent(XDisplay(), code, True, CurrentTime);
  XTestFakeKeyEvent(XDisplay(), code, False, CurrentTime);
  if (shift) XTestFakeKeyEvent(XDisplay(), shift_code, False, CurrentTime);
  XSync(XDisplay(), False);
  Pump(20);
}

void TypeText(const std::string& text) {
  for (char c : text) {
    const bool upper = c >= 'A' && c <= 'Z';
    char name[2] = {c, 0};
    // Letters and digits are their own keysym names, but '-', '$' and the space have names in
    // words and are set below. Other punctuation has no mapping here.
    unsigned long keysym = XStringToKeysym(name);
    if (c == '-') keysym = XK_minus;
    if (c == '$') keysym = XK_dollar;
    if (c == ' ') keysym = XK_space;
    // '$' is sent with Shift, which fits a layout such as the US one, where it is Shift+4.
    PressKey(keysym, upper || c == '$');
  }
}

// The timer is declared after the list of boxes, so it is built last and destroyed first, and Poll
// does not meet a list that is gone.
ErrorBoxWatcher::ErrorBoxWatcher() : poll_(20, [this] { Poll(); }) {}

ErrorBoxWatcher::~ErrorBoxWatcher() = default;

void ErrorBoxWatcher::Poll() {
  // Takes one box per tick, copying its texts before closing it.
  if (const auto box = ui::Application->ModalBox()) {
    boxes_.push_back(Box{box->Title, box->Message});
    ui::Application->CloseModalBox();
  }
}

void FormTest::SetUp() {
  ui::Application->CreateForm(Form1);
  form = Form1;
  ASSERT_NE(form, nullptr);
  form->Show();
  // A paint of Label1 proves that the window is shown and drawn; a failed assertion here skips the
  // test's body.
  ASSERT_TRUE(PumpUntil([&] { return form->Visible() && form->Label1->PaintCount() > 0; }))
      << "the window never painted";
  Pump(50);
}

void FormTest::TearDown() {
  // TearDown also runs after a failed SetUp, when there may be no form to destroy.
  if (form) ui::Application->DestroyForm(form);
  Form1 = nullptr;
  form = nullptr;
  Pump(20);
}

}  // namespace support
