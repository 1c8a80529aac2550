// The overhead report on native Wayland: every test of the window is timed
// beside a bare client in the same process that makes the same requests on
// the same surfaces: it draws the same text with the same face and colours
// straight into shared-memory buffers of its own (three per surface, a wait
// only when the compositor holds all three) with cairo, attaches one,
// damages what changed, asks when it is shown and commits; a run ends with
// a round trip, as the window's does.
//
//   drawbench-overhead-wayland [--cycles N] [--repeat R] [TEST]...  (see --help)

#include "overhead_driver.h"
#include "wayland/wl_access.h"  // the reference commits to the form's own surfaces

#include <cairo.h>
#include <pango/pangocairo.h>
#include <sys/mman.h>
#include <unistd.h>
#include <wayland-client.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <deque>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "presentation-time-client-protocol.h"
#include "viewporter-client-protocol.h"

namespace {

using ui::TColor;
using ui::TRect;

void SetColor(cairo_t* cr, TColor c) {
  cairo_set_source_rgb(cr, ((c >> 16) & 0xFF) / 255.0, ((c >> 8) & 0xFF) / 255.0, (c & 0xFF) / 255.0);
}

// The window's face opened afresh through pango, as a bare client would:
// the family and size fontconfig resolved for the window's font, the same
// metric hinting; drawn and measured through cairo alone.
class Face {
 public:
  explicit Face(const ui::TFont& font) {
    const ui::TResolvedFace resolved = ui::ResolvedFace(font);
    PangoFontMap* map = pango_cairo_font_map_new_for_font_type(CAIRO_FONT_TYPE_FT);
    PangoContext* context = pango_font_map_create_context(map);
    cairo_font_options_t* options = cairo_font_options_create();
    cairo_font_options_set_hint_metrics(options, CAIRO_HINT_METRICS_ON);
    pango_cairo_context_set_font_options(context, options);
    cairo_font_options_destroy(options);
    PangoFontDescription* desc = pango_font_description_new();
    pango_font_description_set_family(desc, resolved.Family.c_str());
    pango_font_description_set_weight(desc, font.Style == ui::TFontStyle::Bold ? PANGO_WEIGHT_BOLD : PANGO_WEIGHT_MEDIUM);
    pango_font_description_set_absolute_size(desc, std::round(resolved.PixelSize * PANGO_SCALE));
    font_ = pango_font_map_load_font(map, context, desc);
    pango_font_description_free(desc);
    g_object_unref(context);
    g_object_unref(map);
    if (!font_) throw std::runtime_error("cannot open the window's face");
    scaled_ = pango_cairo_font_get_scaled_font(PANGO_CAIRO_FONT(font_));
    cairo_font_extents_t extents;
    cairo_scaled_font_extents(scaled_, &extents);
    ascent_ = static_cast<int>(std::lround(extents.ascent));
    height_ = ascent_ + static_cast<int>(std::lround(extents.descent));
  }
  ~Face() { g_object_unref(font_); }
  Face(const Face&) = delete;
  Face& operator=(const Face&) = delete;

  // Lays `text` out from (x, baseline) into glyphs_; returns its advance.
  int Layout(const char* text, int length, double x, double baseline) {
    cairo_glyph_t* glyphs = glyphs_;
    int count = kMaxGlyphs;
    cairo_scaled_font_text_to_glyphs(scaled_, x, baseline, text, length, &glyphs, &count, nullptr, nullptr, nullptr);
    count_ = glyphs == glyphs_ ? count : 0;  // never more than kMaxGlyphs here
    if (glyphs != glyphs_) cairo_glyph_free(glyphs);
    if (count_ == 0) return 0;
    cairo_text_extents_t extents;
    cairo_scaled_font_glyph_extents(scaled_, glyphs_, count_, &extents);
    return static_cast<int>(std::lround(extents.x_advance));
  }
  void Shift(double dx) {
    for (int i = 0; i < count_; ++i) glyphs_[i].x += dx;
  }
  void Show(cairo_t* cr) {
    cairo_set_scaled_font(cr, scaled_);
    cairo_show_glyphs(cr, glyphs_, count_);
  }
  int Ascent() const { return ascent_; }
  int Height() const { return height_; }  // the text cell's

 private:
  static constexpr int kMaxGlyphs = 128;
  PangoFont* font_ = nullptr;
  cairo_scaled_font_t* scaled_ = nullptr;  // the font's own
  int ascent_ = 0, height_ = 0;
  cairo_glyph_t glyphs_[kMaxGlyphs];
  int count_ = 0;
};

// One of the window's surfaces as the bare client draws it: three buffers in
// one shared-memory pool, the one shown last, and the damage of the last
// commits to catch a buffer up from it.
class Target {
 public:
  struct Buffer {
    Target* Owner = nullptr;
    wl_buffer* Proxy = nullptr;
    unsigned char* Pixels = nullptr;
    cairo_surface_t* Surface = nullptr;
    cairo_t* Cr = nullptr;
    bool Busy = false;
    uint64_t Serial = 0;  // the commit that showed it last
    TRect Clip{};
  };

  Target(const ui::wayland::TSurfaceAccess& access, int width, int height, TColor color)
      : access_(access), color_(color) {
    if (!access_.Surface) throw std::runtime_error("the window's surface is not there");
    Resize(width, height);
  }
  ~Target() { Drop(); }
  Target(const Target&) = delete;
  Target& operator=(const Target&) = delete;

  int Width() const { return width_; }
  int Height() const { return height_; }

  // A new logical size. Buffers as large as the window's: where a viewport
  // crops them, half as wide again as needed, made anew only when the
  // surface outgrows them; else exactly the surface's size.
  void Resize(int width, int height) {
    const int s = access_.Scale;
    const bool crop = access_.Viewport != nullptr;
    if (buffers_.empty() || (crop ? width * s > cap_w_ || height * s > cap_h_ : width * s != cap_w_ || height * s != cap_h_))
      Make(crop ? width * s * 3 / 2 : width * s, height * s);
    width_ = width;
    height_ = height;
    if (crop) {
      wp_viewport_set_source(access_.Viewport, 0, 0, wl_fixed_from_int(width), wl_fixed_from_int(height));
      wp_viewport_set_destination(access_.Viewport, width, height);
    }
  }

  // A buffer the compositor does not hold, holding the picture as shown
  // last outside `fresh` (logical coordinates), which the caller redraws.
  Buffer& Acquire(const TRect& fresh) {
    Buffer* b = Free();
    while (!b) {
      if (wl_display_dispatch(display_) < 0) throw std::runtime_error("lost the Wayland display");
      b = Free();
    }
    if (front_ && b != front_ && b->Serial != serial_) {
      const TRect skip = Scaled(fresh);
      if (b->Serial == 0 || past_.empty() || past_.front().Serial > b->Serial + 1) {
        CopyFromFront(*b, TRect{0, 0, width_ * access_.Scale, height_ * access_.Scale}, skip);
      } else {
        for (const Past& past : past_)
          if (past.Serial > b->Serial)
            for (const TRect& r : past.Rects) CopyFromFront(*b, r, skip);
      }
    }
    return *b;
  }

  // Clips the buffer's drawing to `clip` (logical), when it is not already.
  static void ClipTo(Buffer& b, const TRect& clip) {
    if (b.Clip.Left == clip.Left && b.Clip.Top == clip.Top && b.Clip.Right == clip.Right && b.Clip.Bottom == clip.Bottom)
      return;
    cairo_reset_clip(b.Cr);
    cairo_rectangle(b.Cr, clip.Left, clip.Top, clip.Width(), clip.Height());
    cairo_clip(b.Cr);
    b.Clip = clip;
  }

  // Attaches `b`, damages `rects` (logical), asks for the presentation
  // feedback in place of the one asked before, and commits.
  void Commit(Buffer& b, std::initializer_list<TRect> rects, struct wp_presentation_feedback*& feedback) {
    cairo_surface_flush(b.Surface);
    wl_surface_attach(access_.Surface, b.Proxy, 0, 0);
    Past past{++serial_, {}};
    for (auto r = rects.begin(); r != rects.end(); ++r) {
      // Like the window's damage list: a rectangle an earlier one covers adds nothing.
      if (r->IsEmpty() || std::any_of(rects.begin(), r, [&](const TRect& e) { return Covers(e, *r); })) continue;
      const TRect d = Scaled(*r);
      wl_surface_damage_buffer(access_.Surface, d.Left, d.Top, d.Width(), d.Height());
      past.Rects.push_back(d);
    }
    if (wp_presentation* presentation = ui::wayland::Presentation()) {
      if (feedback) wp_presentation_feedback_destroy(feedback);
      feedback = wp_presentation_feedback(presentation, access_.Surface);
    }
    wl_surface_commit(access_.Surface);
    b.Busy = true;
    b.Serial = serial_;
    front_ = &b;
    past_.push_back(std::move(past));
    while (past_.size() > buffers_.size() + 1) past_.pop_front();
  }

 private:
  static void OnRelease(void* data, wl_buffer*) { static_cast<Buffer*>(data)->Busy = false; }

  Buffer* Free() {
    for (auto& b : buffers_)
      if (!b->Busy) return b.get();
    return nullptr;
  }
  static bool Covers(const TRect& a, const TRect& b) {
    return a.Left <= b.Left && a.Top <= b.Top && a.Right >= b.Right && a.Bottom >= b.Bottom;
  }
  TRect Scaled(const TRect& r) const {
    const int s = access_.Scale;
    return TRect{r.Left * s, r.Top * s, r.Right * s, r.Bottom * s};
  }
  // Copies `r` (buffer pixels) from the buffer shown last, leaving out the
  // rows and columns of `skip` when it covers `r` across.
  void CopyFromFront(Buffer& to, TRect r, const TRect& skip) {
    r = ui::Intersect(r, TRect{0, 0, width_ * access_.Scale, height_ * access_.Scale});
    if (r.IsEmpty()) return;
    if (Covers(skip, r)) return;
    const size_t stride = static_cast<size_t>(cap_w_) * 4;
    for (int y = r.Top; y < r.Bottom; ++y)
      std::memcpy(to.Pixels + y * stride + static_cast<size_t>(r.Left) * 4,
                  front_->Pixels + y * stride + static_cast<size_t>(r.Left) * 4, static_cast<size_t>(r.Width()) * 4);
  }
  void Make(int cap_w, int cap_h) {
    Drop();
    cap_w_ = cap_w;
    cap_h_ = cap_h;
    const size_t one = static_cast<size_t>(cap_w) * 4 * static_cast<size_t>(cap_h);
    size_ = one * kBuffers;
    const int fd = memfd_create("drawbench-overhead", MFD_CLOEXEC);
    if (fd < 0 || ftruncate(fd, static_cast<off_t>(size_)) < 0) throw std::runtime_error("no shared memory");
    void* mapped = mmap(nullptr, size_, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (mapped == MAP_FAILED) throw std::runtime_error("no shared memory");
    memory_ = static_cast<unsigned char*>(mapped);
    wl_shm_pool* pool = wl_shm_create_pool(ui::wayland::Shm(), fd, static_cast<int32_t>(size_));
    close(fd);
    static const wl_buffer_listener listener = {OnRelease};
    for (int i = 0; i < kBuffers; ++i) {
      auto b = std::make_unique<Buffer>();
      b->Owner = this;
      b->Pixels = memory_ + one * static_cast<size_t>(i);
      b->Proxy = wl_shm_pool_create_buffer(pool, static_cast<int32_t>(one * static_cast<size_t>(i)), cap_w, cap_h,
                                           cap_w * 4, WL_SHM_FORMAT_ARGB8888);
      wl_buffer_add_listener(b->Proxy, &listener, b.get());
      b->Surface = cairo_image_surface_create_for_data(b->Pixels, CAIRO_FORMAT_ARGB32, cap_w, cap_h, cap_w * 4);
      cairo_surface_set_device_scale(b->Surface, access_.Scale, access_.Scale);
      b->Cr = cairo_create(b->Surface);
      // Every buffer starts as the surface's plain colour.
      SetColor(b->Cr, color_);
      cairo_paint(b->Cr);
      buffers_.push_back(std::move(b));
    }
    wl_shm_pool_destroy(pool);
    front_ = nullptr;
    past_.clear();
  }
  void Drop() {
    for (auto& b : buffers_) {
      cairo_destroy(b->Cr);
      cairo_surface_destroy(b->Surface);
      wl_buffer_destroy(b->Proxy);
    }
    buffers_.clear();
    if (memory_) munmap(memory_, size_);
    memory_ = nullptr;
  }

  static constexpr int kBuffers = 3;
  struct Past {
    uint64_t Serial;
    std::vector<TRect> Rects;  // buffer pixels
  };
  ui::wayland::TSurfaceAccess access_;
  wl_display* display_ = ui::wayland::Display();
  TColor color_;
  int width_ = 0, height_ = 0;
  int cap_w_ = 0, cap_h_ = 0;  // buffer pixels
  unsigned char* memory_ = nullptr;
  size_t size_ = 0;
  std::vector<std::unique_ptr<Buffer>> buffers_;
  Buffer* front_ = nullptr;
  uint64_t serial_ = 0;
  std::deque<Past> past_;
};

// The bare client's loops, one per kind of test.
class Reference {
 public:
  explicit Reference(TForm1& form)
      : form_(form),
        face_(*form.LabelTest->Font),
        ink_(form.LabelTest->Font->Color),
        face_color_(form.Color),
        display_(ui::wayland::Display()) {
    const ui::wayland::TSurfaceAccess main = ui::wayland::FormSurface(form);
    window_ = std::make_unique<Target>(main, form.ClientWidth(), form.ClientHeight(), face_color_);
    const auto own = [&](const ui::TControl& control) {
      const TRect r = control.WindowRect();
      return std::make_unique<Target>(ui::wayland::OwnSurface(control), r.Width(), r.Height(), control.Color);
    };
    static_text_ = own(*form.StaticText1);
    static_test2_ = own(*form.StaticTest2);
    bar1_ = own(*form.ProgressBar1);
    bar2_ = own(*form.ProgressBar2);
  }
  ~Reference() {
    if (feedback_) wp_presentation_feedback_destroy(feedback_);
    if (bitmap_cr_) cairo_destroy(bitmap_cr_);
    if (bitmap_) cairo_surface_destroy(bitmap_);
  }
  Reference(const Reference&) = delete;
  Reference& operator=(const Reference&) = delete;

  // Number on a right-aligned label that fits its text: the area it left
  // and its new cell repainted, one commit of the form's surface.
  void LabelCounter(int32_t n) {
    const TRect peer = form_.LabelTest->WindowRect();
    const int right = peer.Right;
    const int h = peer.Height();
    char text[12];
    for (int32_t i = 0; i <= n; ++i) {
      const int len = Format(i, text);
      const int w = face_.Layout(text, len, 0, peer.Top + face_.Ascent());
      const TRect cell{right - w, peer.Top, right, peer.Top + h};
      const bool moved = cell.Left != label_.Left;
      const TRect left = moved ? label_ : TRect{};
      Target::Buffer& b = window_->Acquire(cell);
      if (moved) {
        Target::ClipTo(b, left);
        Fill(b, left);
      }
      Target::ClipTo(b, cell);
      Fill(b, cell);
      face_.Shift(cell.Left);
      Ink(b);
      window_->Commit(b, {left, cell}, feedback_);
      label_ = cell;
    }
    End();
  }

  // Number in a surface of its own that fits its text: a new size when the
  // width changes, the whole surface repainted and committed.
  void StaticCounter(int32_t n) {
    Target& target = *static_text_;
    const int h = target.Height();
    char text[12];
    for (int32_t i = 0; i <= n; ++i) {
      const int len = Format(i, text);
      const int w = face_.Layout(text, len, 2, 2 + face_.Ascent()) + 4;
      if (w != target.Width()) target.Resize(w, h);
      const TRect all{0, 0, w, h};
      Target::Buffer& b = target.Acquire(all);
      Target::ClipTo(b, all);
      Fill(b, all);
      Ink(b);
      target.Commit(b, {all}, feedback_);
    }
    End();
  }

  // Number drawn into an off-screen picture (cell fill and text) and the
  // picture copied onto the window's; one commit at the end.
  void BitmapCounter(int32_t n) { Bitmap(*form_.PaintBox1, n, false); }
  // Number drawn straight onto the window's picture: cell fill and text.
  void DirectCounter(int32_t n) { Direct(*form_.PaintBox2, n, false); }
  void BitmapGrowing(int32_t n) { Bitmap(*form_.PaintBox3, n, true); }
  void DirectGrowing(int32_t n) { Direct(*form_.PaintBox4, n, true); }

  // Growing text on a fixed-size label: fill its rectangle, draw the text,
  // commit.
  void LabelGrowing(int32_t n) {
    const TRect peer = form_.LabelTest2->WindowRect();
    std::string text = "TestText..";
    for (int32_t i = 0; i <= n; ++i) {
      Grow(text, i);
      Target::Buffer& b = window_->Acquire(peer);
      Target::ClipTo(b, peer);
      Fill(b, peer);
      if (!text.empty()) {
        face_.Layout(text.c_str(), static_cast<int>(text.size()), peer.Left, peer.Top + face_.Ascent());
        Ink(b);
      }
      window_->Commit(b, {peer}, feedback_);
    }
    End();
  }

  // A static text shows every caption it is given: the over-long one too,
  // then the emptied one.
  void StaticGrowing(int32_t n) {
    Target& target = *static_test2_;
    const TRect all{0, 0, target.Width(), target.Height()};
    const auto show = [&](const std::string& text) {
      Target::Buffer& b = target.Acquire(all);
      Target::ClipTo(b, all);
      Fill(b, all);
      if (!text.empty()) {
        face_.Layout(text.c_str(), static_cast<int>(text.size()), 2, 2 + face_.Ascent());
        Ink(b);
      }
      target.Commit(b, {all}, feedback_);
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
    End();
  }

  // A vertical bar that repaints only when its fill height changes: "Step 1"
  // runs over a range of N, "Step=H/to" over a range of the bar's height,
  // so most of its positions lie past the end.
  void BarOverCount(int32_t n) { Bar(*bar1_, n, n); }
  void BarOverHeight(int32_t n) { Bar(*bar2_, n, form_.ProgressBar2->Height); }

 private:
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
  void Fill(cairo_t* cr, const TRect& r, TColor color) {
    SetColor(cr, color);
    cairo_rectangle(cr, r.Left, r.Top, r.Width(), r.Height());
    cairo_fill(cr);
  }
  void Fill(Target::Buffer& b, const TRect& r) { Fill(b.Cr, r, face_color_); }
  void Ink(Target::Buffer& b) {
    SetColor(b.Cr, ink_);
    face_.Show(b.Cr);
  }
  // The end of a run: the compositor has carried out every request.
  void End() { wl_display_roundtrip(display_); }

  void Bitmap(const TPaintBox& box, int32_t n, bool growing) {
    const TRect peer = box.WindowRect();
    const int w = peer.Width(), h = peer.Height();
    if (!bitmap_ || cairo_image_surface_get_width(bitmap_) != w || cairo_image_surface_get_height(bitmap_) != h) {
      if (bitmap_cr_) cairo_destroy(bitmap_cr_);
      if (bitmap_) cairo_surface_destroy(bitmap_);
      bitmap_ = cairo_image_surface_create(CAIRO_FORMAT_RGB24, w, h);
      bitmap_cr_ = cairo_create(bitmap_);
    }
    std::string text = "TestTest..";
    char digits[12];
    Target::Buffer& b = window_->Acquire(peer);
    Target::ClipTo(b, peer);
    Fill(bitmap_cr_, TRect{0, 0, w, h}, face_color_);
    for (int32_t i = 0; i <= n; ++i) {
      if (growing) Fill(bitmap_cr_, TRect{0, 0, w, h}, face_color_);
      int len;
      const char* s = NextText(growing, i, text, digits, len);
      if (len) {
        const int advance = face_.Layout(s, len, 1, 1 + face_.Ascent());
        Fill(bitmap_cr_, TRect{1, 1, 1 + advance, 1 + face_.Height()}, face_color_);
        SetColor(bitmap_cr_, ink_);
        face_.Show(bitmap_cr_);
      }
      cairo_set_source_surface(b.Cr, bitmap_, peer.Left, peer.Top);
      cairo_rectangle(b.Cr, peer.Left, peer.Top, w, h);
      cairo_fill(b.Cr);
    }
    window_->Commit(b, {peer}, feedback_);
    End();
  }
  void Direct(const TPaintBox& box, int32_t n, bool growing) {
    const TRect peer = box.WindowRect();
    std::string text = "TestTest..";
    char digits[12];
    Target::Buffer& b = window_->Acquire(peer);
    Target::ClipTo(b, peer);
    Fill(b, peer);
    for (int32_t i = 0; i <= n; ++i) {
      if (growing) Fill(b, peer);
      int len;
      const char* s = NextText(growing, i, text, digits, len);
      if (len) {
        const int advance = face_.Layout(s, len, peer.Left + 1, peer.Top + 1 + face_.Ascent());
        Fill(b, TRect{peer.Left + 1, peer.Top + 1, peer.Left + 1 + advance, peer.Top + 1 + face_.Height()});
        Ink(b);
      }
    }
    window_->Commit(b, {peer}, feedback_);
    End();
  }
  // Positions rise, so the loop knows where the next fill begins and does no
  // arithmetic until it gets there.
  void Bar(Target& target, int32_t n, int32_t max) {
    const int inner_w = target.Width() - 2, inner_h = target.Height() - 2;
    const TRect all{0, 0, target.Width(), target.Height()};
    int last = -1;
    int64_t next = 0;  // the first position whose fill has not been painted
    for (int32_t i = 0; i <= n; ++i) {
      if (i < next) continue;
      const int fill = i >= max ? inner_h : static_cast<int>(int64_t{i} * inner_h / max);
      next = fill == inner_h ? INT64_MAX : std::min<int64_t>(max, ((fill + 1) * int64_t{max} + inner_h - 1) / inner_h);
      if (fill == last) continue;
      last = fill;
      const TRect empty{1, 1, 1 + inner_w, 1 + inner_h - fill};
      const TRect full{1, 1 + inner_h - fill, 1 + inner_w, 1 + inner_h};
      const TRect inside{1, 1, 1 + inner_w, 1 + inner_h};
      Target::Buffer& b = target.Acquire(inside);
      Target::ClipTo(b, all);
      Fill(b.Cr, empty, face_color_);
      Fill(b.Cr, full, ui::clHighlight);
      target.Commit(b, {inside}, feedback_);  // both parts painted: one rectangle, as the window damages
    }
    End();
  }

  TForm1& form_;
  Face face_;
  TColor ink_, face_color_;
  wl_display* display_;
  std::unique_ptr<Target> window_, static_text_, static_test2_, bar1_, bar2_;
  TRect label_{};  // where the counter label stood after the last cycle
  cairo_surface_t* bitmap_ = nullptr;
  cairo_t* bitmap_cr_ = nullptr;
  struct wp_presentation_feedback* feedback_ = nullptr;  // of the reference's last commit
};

}  // namespace

int main(int argc, char** argv) {
  const overhead::Tool tool{"drawbench-overhead-wayland",
                            "requests straight through libwayland-client and cairo onto the same surfaces",
                            "a Wayland display"};
  return overhead::Run<Reference>(tool, argc, argv);
}
