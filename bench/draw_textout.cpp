// The Wayland drawing layer's hot path: one TextOut of a 7-digit number on a
// 100x17 solid cell into a memory buffer, as the counter label draws it.
// Prints the median of several runs in µs per call, the heap allocations a
// call makes, the load average and the CPU the process ran on (the machines
// are shared).
//   drawbench-draw-textout [runs] [calls per run]
#include <sched.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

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

  std::vector<double> per_call;
  for (int r = 0; r < runs; ++r) {
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < calls; ++i) {
      canvas.TextOut(0, 0, texts[static_cast<size_t>(i) % texts.size()]);
      if ((i & 63) == 0) drawable.ClearDamage();  // as the window's commits would
    }
    const auto end = std::chrono::steady_clock::now();
    per_call.push_back(std::chrono::duration<double, std::micro>(end - start).count() / calls);
  }
  std::sort(per_call.begin(), per_call.end());
  std::string load;
  std::getline(std::ifstream("/proc/loadavg"), load);
  std::printf("TextOut 7 digits, 100x17 solid cell: median %.3f us/call (min %.3f, max %.3f; %d runs of %d)\n",
              per_call[per_call.size() / 2], per_call.front(), per_call.back(), runs, calls);
  std::printf("heap allocations per call: %.2f\n", allocations_per_call);
  std::printf("load average %s; ran on CPU %d\n", load.c_str(), sched_getcpu());
  return 0;
}
