// The Wayland drawing layer's hot path: one TextOut of a 7-digit number on a
// solid cell clipped to 100x17 into a memory buffer, as the counter label
// draws it. Where an X display answers, the same cell drawn by bare Xft into
// a pixmap runs beside it, run for run interleaved, each X run ended by a
// round trip so that the server's drawing counts. Prints the medians in µs
// per call and their ratio, the heap allocations a cairo call makes, the
// load average and the CPU the process ran on (the machines are shared).
//   drawbench-draw-textout [runs] [calls per run]
#include <sched.h>
// clang-format off
#include <X11/Xlib.h>
#include <X11/Xft/Xft.h>
// clang-format on

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "display.h"
#include "draw.h"
#include "graphics.h"

// Every allocation of the process, cairo's and pango's included, counted
// on its way to glibc's allocator.
extern "C" {
void* __libc_malloc(size_t size);
void* __libc_calloc(size_t count, size_t size);
void* __libc_realloc(void* block, size_t size);
}
namespace {
unsigned long allocations = 0;
}  // namespace
extern "C" void* malloc(size_t size) {
  ++allocations;
  return __libc_malloc(size);
}
extern "C" void* calloc(size_t count, size_t size) {
  ++allocations;
  return __libc_calloc(count, size);
}
extern "C" void* realloc(void* block, size_t size) {
  ++allocations;
  return __libc_realloc(block, size);
}

namespace {

class BufferCanvas : public ui::TCanvas {
 public:
  explicit BufferCanvas(ui::wayland::TDrawable* drawable) : drawable_(drawable) {}

 protected:
  bool Target(ui::TSurface& surface) const override {
    surface.Drawable = ui::wayland::HandleOf(drawable_);
    surface.OriginX = 20;
    surface.OriginY = 30;
    surface.Clip = ui::Rect(20, 30, 120, 47);
    return true;
  }

 private:
  ui::wayland::TDrawable* drawable_;
};

// The X11 backend's TextOut in bare Xft: the cell, then the text on it.
class XftCell {
 public:
  explicit XftCell(int width, int height) : display_(XOpenDisplay(nullptr)) {
    if (!display_) return;
    const int screen = DefaultScreen(display_);
    pixmap_ = XCreatePixmap(display_, RootWindow(display_, screen), width, height, DefaultDepth(display_, screen));
    draw_ = XftDrawCreate(display_, pixmap_, DefaultVisual(display_, screen), DefaultColormap(display_, screen));
    face_ = XftFontOpen(display_, screen, XFT_FAMILY, XftTypeString, ui::WindowFontFamily(), XFT_PIXEL_SIZE, XftTypeDouble,
                        11 * 21.0 / 22.0, XFT_WEIGHT, XftTypeInteger, XFT_WEIGHT_MEDIUM, nullptr);
    XRenderColor cell{0xD4D4, 0xD0D0, 0xC8C8, 0xFFFF}, ink{0, 0, 0, 0xFFFF};
    XftColorAllocValue(display_, DefaultVisual(display_, screen), DefaultColormap(display_, screen), &cell, &cell_);
    XftColorAllocValue(display_, DefaultVisual(display_, screen), DefaultColormap(display_, screen), &ink, &ink_);
    XRectangle clip{20, 30, 100, 17};
    XftDrawSetClipRectangles(draw_, 0, 0, &clip, 1);
  }
  ~XftCell() {
    if (!display_) return;
    XftFontClose(display_, face_);
    XftDrawDestroy(draw_);
    XFreePixmap(display_, pixmap_);
    XCloseDisplay(display_);
  }
  bool Open() const { return display_ && face_; }
  void TextOut(const ui::AnsiString& text) {
    const auto* bytes = reinterpret_cast<const FcChar8*>(text.c_str());
    XGlyphInfo extent;
    XftTextExtentsUtf8(display_, face_, bytes, text.Length(), &extent);
    XftDrawRect(draw_, &cell_, 20, 30, extent.xOff, face_->ascent + face_->descent);
    XftDrawStringUtf8(draw_, &ink_, face_, 20, 30 + face_->ascent, bytes, text.Length());
  }
  void Sync() { XSync(display_, False); }

 private:
  Display* display_;
  Pixmap pixmap_ = 0;
  XftDraw* draw_ = nullptr;
  XftFont* face_ = nullptr;
  XftColor cell_{}, ink_{};
};

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::atoi(argv[1]) : 15;
  const int calls = argc > 2 ? std::atoi(argv[2]) : 20000;
  if (runs < 1 || calls < 1) {
    std::fprintf(stderr, "usage: %s [runs] [calls per run]\n", argv[0]);
    return 2;
  }
  constexpr int kWidth = 320, kHeight = 240;
  std::vector<std::uint32_t> pixels(kWidth * kHeight, 0xFFFFFFFF);
  ui::wayland::TDrawable drawable;
  drawable.Attach(reinterpret_cast<unsigned char*>(pixels.data()), CAIRO_FORMAT_RGB24, kWidth, kHeight, kWidth * 4, 1);
  BufferCanvas canvas(&drawable);
  canvas.Brush->Color = ui::clBtnFace;

  // The counter's texts, made before the clock starts: the drawing is timed.
  std::vector<ui::AnsiString> texts;
  for (int i = 0; i < 1000; ++i) texts.emplace_back(std::to_string(1000000 + i * 7919));
  canvas.TextOut(0, 0, texts[0]);  // faces opened outside the timing

  // Warm (glyphs rendered and cached), then counted.
  for (size_t i = 0; i < texts.size(); ++i) canvas.TextOut(0, 0, texts[i]);
  drawable.ClearDamage();
  const unsigned long allocations_before = allocations;
  for (size_t i = 0; i < texts.size(); ++i) canvas.TextOut(0, 0, texts[i]);
  const double allocations_per_call = static_cast<double>(allocations - allocations_before) / texts.size();

  XftCell xft(kWidth, kHeight);
  if (xft.Open()) {
    for (const ui::AnsiString& text : texts) xft.TextOut(text);
    xft.Sync();
  }

  std::vector<double> cairo_runs, xft_runs;
  for (int r = 0; r < runs; ++r) {
    auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < calls; ++i) {
      canvas.TextOut(0, 0, texts[static_cast<size_t>(i) % texts.size()]);
      if ((i & 63) == 0) drawable.ClearDamage();  // as the window's commits would
    }
    auto end = std::chrono::steady_clock::now();
    cairo_runs.push_back(std::chrono::duration<double, std::micro>(end - start).count() / calls);
    if (!xft.Open()) continue;
    start = std::chrono::steady_clock::now();
    for (int i = 0; i < calls; ++i) xft.TextOut(texts[static_cast<size_t>(i) % texts.size()]);
    xft.Sync();
    end = std::chrono::steady_clock::now();
    xft_runs.push_back(std::chrono::duration<double, std::micro>(end - start).count() / calls);
  }
  std::string load;
  std::getline(std::ifstream("/proc/loadavg"), load);
  const double cairo_median = Median(cairo_runs);
  std::printf("cairo TextOut, 7 digits on a solid cell: median %.3f us/call (%d runs of %d)\n", cairo_median, runs, calls);
  if (xft.Open()) {
    const double xft_median = Median(xft_runs);
    std::printf("bare Xft, the same cell into a pixmap:   median %.3f us/call; cairo / Xft %.2f\n", xft_median,
                cairo_median / xft_median);
  } else {
    std::printf("no X display: the Xft side was left out\n");
  }
  std::printf("heap allocations per call: %.2f\n", allocations_per_call);
  std::printf("load average %s; ran on CPU %d\n", load.c_str(), sched_getcpu());
  return 0;
}
