// How much our own layers add to each kind of cycle: every test of the
// window is timed beside a reference loop that sends the same display
// requests straight through Xlib/Xft into the same window, in the same
// process, alternating, so the ratio holds while the machine's speed drifts.
//
//   drawbench-overhead [--cycles N] [--repeat R] [TEST]...  (see --help)

#include "overhead_driver.h"  // before Xlib, whose Button1..Button5 macros would clash
#include "x11/x11_access.h"      // the reference loops draw into the form's own X windows

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <string>
#include <vector>


namespace {

// The raw requests, made with the same face and colours the window uses.
class Reference {
 public:
  explicit Reference(TForm1& form) : form_(form) {
    display_ = ui::x11::TheDisplay();
    XGCValues values;
    values.graphics_exposures = False;
    gc_ = XCreateGC(display_, ui::x11::WindowOf(form), GCGraphicsExposures, &values);
    copy_gc_ = XCreateGC(display_, ui::x11::WindowOf(form), GCGraphicsExposures, &values);
    face_ = ui::x11::Face(ui::TFont());
    ink_ = Color(0x000000);
    face_pixel_ = Color(ui::clBtnFace).pixel;
    highlight_pixel_ = Color(ui::clHighlight).pixel;
  }
  ~Reference() {
    for (auto* d : draws_) XftDrawDestroy(d);
    for (auto p : pixmaps_) XFreePixmap(display_, p);
    XFreeGC(display_, copy_gc_);
    XFreeGC(display_, gc_);
  }

  // Number on a right-aligned label that fits its text: measure, fill, draw.
  void LabelCounter(int32_t n) {
    const ui::TRect peer = form_.LabelTest->WindowRect();
    const int right = peer.Left + peer.Width();
    XftDraw* draw = DrawFor(ui::x11::WindowOf(form_));
    char text[12];
    int last_w = -1;
    for (int32_t i = 0; i <= n; ++i) {
      const int len = Format(i, text);
      const int w = Width(text, len);
      if (w != last_w) ClipTo(gc_, draw, right - w, peer.Top, w, Height());
      last_w = w;
      Fill(ui::x11::WindowOf(form_), right - w, peer.Top, w, Height());
      XftDrawStringUtf8(draw, &ink_, face_, right - w, peer.Top + face_->ascent, Bytes(text), len);
    }
    XSync(display_, False);
    Unclip();
  }

  // Number in a child window that fits its text: measure, resize when the
  // width changes, fill, draw.
  void StaticCounter(int32_t n) {
    const Window window = ui::x11::WindowOf(*form_.StaticText1);
    XftDraw* draw = DrawFor(window);
    char text[12];
    int last_w = -1;
    for (int32_t i = 0; i <= n; ++i) {
      const int len = Format(i, text);
      const int w = Width(text, len) + 4;
      if (w != last_w) XResizeWindow(display_, window, static_cast<unsigned>(w), static_cast<unsigned>(Height() + 4));
      last_w = w;
      Fill(window, 0, 0, w, Height() + 4);
      XftDrawStringUtf8(draw, &ink_, face_, 2, 2 + face_->ascent, Bytes(text), len);
    }
    XSync(display_, False);
  }

  // Number drawn into an off-screen picture (cell fill and text) and the
  // picture copied onto the window.
  void BitmapCounter(int32_t n) { Bitmap(*form_.PaintBox1, n, false); }
  // Number drawn straight onto the window: cell fill and text.
  void DirectCounter(int32_t n) { Direct(*form_.PaintBox2, n, false); }
  void BitmapGrowing(int32_t n) { Bitmap(*form_.PaintBox3, n, true); }
  void DirectGrowing(int32_t n) { Direct(*form_.PaintBox4, n, true); }

  // Growing text on a fixed-size label: fill its rectangle, draw the text.
  void LabelGrowing(int32_t n) {
    const ui::TRect peer = form_.LabelTest2->WindowRect();
    XftDraw* draw = DrawFor(ui::x11::WindowOf(form_));
    std::string text = "TestText..";
    ClipTo(gc_, draw, peer.Left, peer.Top, peer.Width(), peer.Height());
    for (int32_t i = 0; i <= n; ++i) {
      Grow(text, i);
      Fill(ui::x11::WindowOf(form_), peer.Left, peer.Top, peer.Width(), peer.Height());
      XftDrawStringUtf8(draw, &ink_, face_, peer.Left, peer.Top + face_->ascent, Bytes(text.c_str()),
                        static_cast<int>(text.size()));
    }
    XSync(display_, False);
    Unclip();
  }

  // A static text shows every caption it is given: the over-long one too,
  // then the emptied one.
  void StaticGrowing(int32_t n) {
    const ui::TRect peer = form_.StaticTest2->WindowRect();
    const Window window = ui::x11::WindowOf(*form_.StaticTest2);
    XftDraw* draw = DrawFor(window);
    const auto show = [&](const std::string& text) {
      Fill(window, 0, 0, peer.Width(), peer.Height());
      if (!text.empty())
        XftDrawStringUtf8(draw, &ink_, face_, 2, 2 + face_->ascent, Bytes(text.c_str()), static_cast<int>(text.size()));
    };
    std::string text = "StaticTest";
    char digits[12];
    for (int32_t i = 0; i <= n; ++i) {
      text.append(digits, static_cast<size_t>(Format(i, digits)));
      show(text);
      if (text.size() > 80) {
        text.clear();
        show(text);
      }
    }
    XSync(display_, False);
  }

  // A vertical bar that repaints only when its fill height changes: "Step 1"
  // runs over a range of N, "Step=H/to" over a range of the bar's height,
  // so most of its positions lie past the end.
  void BarOverCount(int32_t n) { Bar(*form_.ProgressBar1, n, n); }
  void BarOverHeight(int32_t n) { Bar(*form_.ProgressBar2, n, form_.ProgressBar2->Height); }

 private:
  static const FcChar8* Bytes(const char* s) { return reinterpret_cast<const FcChar8*>(s); }
  static int Format(int32_t i, char* text) {
    char* end = std::to_chars(text, text + 11, i).ptr;
    *end = '\0';
    return static_cast<int>(end - text);
  }
  static void Grow(std::string& text, int32_t i) {
    char digits[12];
    text.append(digits, static_cast<size_t>(Format(i, digits)));
    if (text.size() > 80) text.clear();
  }
  // A cycle's text: the growing text with i appended, or i alone.
  static const char* NextText(bool growing, int32_t i, std::string& text, char* digits, int& len) {
    if (!growing) {
      len = Format(i, digits);
      return digits;
    }
    Grow(text, i);
    len = static_cast<int>(text.size());
    return text.c_str();
  }
  int Width(const char* text, int len) const {
    XGlyphInfo extent;
    XftTextExtentsUtf8(display_, face_, Bytes(text), len, &extent);
    return extent.xOff;
  }
  int Height() const { return face_->ascent + face_->descent; }
  // Like ours, draw on the main window only inside the control. One clip
  // rectangle also spares the server cutting every request to the window's
  // visible region, which the child windows break into many rectangles.
  void ClipTo(GC gc, XftDraw* draw, int x, int y, int w, int h) {
    XRectangle r{static_cast<short>(x), static_cast<short>(y), static_cast<unsigned short>(w),
                 static_cast<unsigned short>(h)};
    XSetClipRectangles(display_, gc, 0, 0, &r, 1, Unsorted);
    if (draw) XftDrawSetClipRectangles(draw, 0, 0, &r, 1);
  }
  void Unclip() { XSetClipMask(display_, gc_, None); }
  // Like ours, the reference sends a colour only when it changes.
  void Foreground(unsigned long pixel) {
    if (pixel == foreground_) return;
    XSetForeground(display_, gc_, pixel);
    foreground_ = pixel;
  }
  void Fill(Drawable d, int x, int y, int w, int h) {
    Foreground(face_pixel_);
    XFillRectangle(display_, d, gc_, x, y, static_cast<unsigned>(w), static_cast<unsigned>(h));
  }
  XftColor Color(ui::TColor c) const {
    XftColor color;
    color.pixel = ui::x11::PixelOf(c);
    color.color.red = static_cast<unsigned short>(((c >> 16) & 0xFF) * 257);
    color.color.green = static_cast<unsigned short>(((c >> 8) & 0xFF) * 257);
    color.color.blue = static_cast<unsigned short>((c & 0xFF) * 257);
    color.color.alpha = 0xFFFF;
    return color;
  }
  XftDraw* DrawFor(Drawable d) {
    XftDraw* draw = XftDrawCreate(display_, d, ui::x11::TheVisual(), ui::x11::TheColormap());
    draws_.push_back(draw);
    return draw;
  }
  void Bitmap(const TPaintBox& box, int32_t n, bool growing) {
    const ui::TRect peer = box.WindowRect();
    const Pixmap pixmap = XCreatePixmap(display_, ui::x11::WindowOf(form_), static_cast<unsigned>(peer.Width()),
                                        static_cast<unsigned>(peer.Height()), static_cast<unsigned>(ui::x11::TheDepth()));
    pixmaps_.push_back(pixmap);
    XftDraw* draw = DrawFor(pixmap);
    std::string text = "TestTest..";
    char digits[12];
    ClipTo(copy_gc_, nullptr, peer.Left, peer.Top, peer.Width(), peer.Height());
    Fill(pixmap, 0, 0, peer.Width(), peer.Height());
    for (int32_t i = 0; i <= n; ++i) {
      if (growing) Fill(pixmap, 0, 0, peer.Width(), peer.Height());
      int len;
      const char* s = NextText(growing, i, text, digits, len);
      if (len) {
        Fill(pixmap, 1, 1, Width(s, len), Height());
        XftDrawStringUtf8(draw, &ink_, face_, 1, 1 + face_->ascent, Bytes(s), len);
      }
      XCopyArea(display_, pixmap, ui::x11::WindowOf(form_), copy_gc_, 0, 0, static_cast<unsigned>(peer.Width()),
                static_cast<unsigned>(peer.Height()), peer.Left, peer.Top);
    }
    XSync(display_, False);
  }
  // Positions rise, so the loop knows where the next fill begins and does no
  // arithmetic until it gets there.
  void Bar(const TProgressBar& bar, int32_t n, int32_t max) {
    const ui::TRect peer = bar.WindowRect();
    const Window window = ui::x11::WindowOf(bar);
    const int inner_w = peer.Width() - 2, inner_h = peer.Height() - 2;
    int last = -1;
    int64_t next = 0;  // the first position whose fill has not been painted
    for (int32_t i = 0; i <= n; ++i) {
      if (i < next) continue;
      const int fill = i >= max ? inner_h : static_cast<int>(int64_t{i} * inner_h / max);
      next = fill == inner_h ? INT64_MAX : std::min<int64_t>(max, ((fill + 1) * int64_t{max} + inner_h - 1) / inner_h);
      if (fill == last) continue;
      last = fill;
      Foreground(face_pixel_);
      XFillRectangle(display_, window, gc_, 1, 1, static_cast<unsigned>(inner_w), static_cast<unsigned>(inner_h - fill));
      Foreground(highlight_pixel_);
      XFillRectangle(display_, window, gc_, 1, 1 + inner_h - fill, static_cast<unsigned>(inner_w),
                     static_cast<unsigned>(fill));
    }
    XSync(display_, False);
  }
  void Direct(const TPaintBox& box, int32_t n, bool growing) {
    const ui::TRect peer = box.WindowRect();
    XftDraw* draw = DrawFor(ui::x11::WindowOf(form_));
    std::string text = "TestTest..";
    char digits[12];
    ClipTo(gc_, draw, peer.Left, peer.Top, peer.Width(), peer.Height());
    Fill(ui::x11::WindowOf(form_), peer.Left, peer.Top, peer.Width(), peer.Height());
    for (int32_t i = 0; i <= n; ++i) {
      if (growing) Fill(ui::x11::WindowOf(form_), peer.Left, peer.Top, peer.Width(), peer.Height());
      int len;
      const char* s = NextText(growing, i, text, digits, len);
      if (len) {
        Fill(ui::x11::WindowOf(form_), peer.Left + 1, peer.Top + 1, Width(s, len), Height());
        XftDrawStringUtf8(draw, &ink_, face_, peer.Left + 1, peer.Top + 1 + face_->ascent, Bytes(s), len);
      }
    }
    XSync(display_, False);
    Unclip();
  }

  TForm1& form_;
  Display* display_;
  GC gc_;
  GC copy_gc_;  // clipped for copies onto the window while gc_ fills the pixmap
  XftFont* face_;
  XftColor ink_;
  unsigned long face_pixel_, highlight_pixel_;
  unsigned long foreground_ = ~0UL;
  std::vector<XftDraw*> draws_;
  std::vector<Pixmap> pixmaps_;
};

}  // namespace

int main(int argc, char** argv) {
  const overhead::Tool tool{"drawbench-overhead", "display requests straight through Xlib/Xft into the same window",
                            "an X display"};
  return overhead::Run<Reference>(tool, argc, argv);
}
