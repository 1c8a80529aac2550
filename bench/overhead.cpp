// How much our own layers add to each kind of cycle: every test of the
// window is timed beside a reference loop that sends the same display
// requests straight through Xlib/Xft into the same window, in the same
// process, alternating, so the ratio holds while the machine's speed drifts.
//
//   drawbench-overhead [--cycles N] [--repeat R] [TEST]...  (see --help)

#include "Unit1.h"  // before Xlib, whose Button1..Button5 macros would clash
#include "display.h"
#include "drawbench_version.h"
#include "x11/x11_access.h"  // the reference loops draw into the form's own X windows

#include <getopt.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <string_view>
#include <vector>


namespace {

int64_t NowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

void Pump(int ms) { ui::PumpEvents(ms); }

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

// The reference loop beside each test of the window's table, by id.
struct ReferenceLoop {
  std::string_view id;
  void (Reference::*loop)(int32_t);
};
constexpr ReferenceLoop kReferences[] = {
    {"counter.label.inttostr", &Reference::LabelCounter},
    {"counter.statictext.inttostr", &Reference::StaticCounter},
    {"counter.paintbox_bitmap.inttostr", &Reference::BitmapCounter},
    {"counter.paintbox.inttostr", &Reference::DirectCounter},
    {"counter.label.itoa", &Reference::LabelCounter},
    {"counter.statictext.itoa", &Reference::StaticCounter},
    {"counter.paintbox_bitmap.itoa", &Reference::BitmapCounter},
    {"counter.paintbox.itoa", &Reference::DirectCounter},
    {"growing.label.inttostr", &Reference::LabelGrowing},
    {"growing.statictext.inttostr", &Reference::StaticGrowing},
    {"growing.paintbox_bitmap.inttostr", &Reference::BitmapGrowing},
    {"growing.paintbox.inttostr", &Reference::DirectGrowing},
    {"growing.paintbox.itoa_strcat", &Reference::DirectGrowing},
    {"bar.step1", &Reference::BarOverCount},
    {"bar.step_height", &Reference::BarOverHeight},
};
static_assert(std::size(kReferences) == timed::kTests.size());
static_assert([] {
  for (const ReferenceLoop& r : kReferences)
    if (!timed::FindById(r.id)) return false;
  return true;
}());

auto ReferenceFor(const timed::TestInfo& test) {
  for (const ReferenceLoop& r : kReferences)
    if (r.id == test.id) return r.loop;
  return kReferences[0].loop;  // not reached: every id has a loop (checked above)
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const size_t m = v.size() / 2;
  return v.size() % 2 ? v[m] : (v[m - 1] + v[m]) / 2;
}


constexpr const char* kUsage = R"(Usage: drawbench-overhead [OPTION]... [TEST]...
Times each of the window's tests beside a reference loop that sends the same
display requests straight through Xlib/Xft into the same window, and prints
both costs per cycle and their ratio (ours / reference).

Tests: Button1..Button13, Button15, Button16, their ids or the groups
counter, growing, bar (default: all fifteen).

Options:
  -c, --cycles N    cycles per run, 1..100000000 (default 5000; the progress
                    bars run 20 times as many)
  -r, --repeat R    timed pairs per test, 1..1000 (default 7), after one
                    untimed pair
      --only TEST   the same as naming TEST
  -V, --version     show the version and exit
  -h, --help        show this help and exit

Exit status: 0 when done, 2 on bad input or without an X display.
)";

int Refuse(const std::string& message) {
  std::fprintf(stderr, "drawbench-overhead: %s\n", message.c_str());
  return 2;
}

std::string Quoted(std::string_view text) { return "'" + std::string(text) + "'"; }

bool SameIgnoringCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

// A whole decimal number (an optional sign, then digits only) in low..high.
bool ParseCount(const char* option, const std::string& text, int64_t low, int64_t high, int64_t& out,
                std::string& why) {
  const std::string_view digits =
      !text.empty() && (text[0] == '-' || text[0] == '+') ? std::string_view(text).substr(1) : text;
  if (!ui::IsBareNumber(digits)) {
    why = std::string(option) + ": " + Quoted(text) + " is not a decimal number";
    return false;
  }
  int64_t value = 0;
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  const bool fits = ec == std::errc() && end == digits.data() + digits.size();
  if (fits && text[0] == '-') value = -value;
  if (!fits || value < low || value > high) {
    why = std::string(option) + ": " + text + " is out of range (" + std::to_string(low) + ".." +
          std::to_string(high) + ")";
    return false;
  }
  out = value;
  return true;
}

// The tests a name stands for: a button, an id or a group, in any case.
std::vector<size_t> FindTests(std::string_view name) {
  std::vector<size_t> found;
  for (size_t t = 0; t < timed::kTests.size(); ++t)
    if (SameIgnoringCase(name, timed::kTests[t].name) || SameIgnoringCase(name, timed::kTests[t].id) ||
        SameIgnoringCase(name, timed::GroupName(timed::kTests[t].group)))
      found.push_back(t);
  return found;
}

}  // namespace

int main(int argc, char** argv) {
  int32_t cycles = 5000;
  int repeat = 7;
  std::vector<size_t> tests;  // indices into timed::kTests; empty: all
  // getopt_long: the GNU rules (abbreviations, "-r3", "--cycles=N", "--");
  // operands come back in place, so test names keep their order.
  enum : int { kOnly = 256 };
  const option longs[] = {{"cycles", required_argument, nullptr, 'c'}, {"repeat", required_argument, nullptr, 'r'},
                          {"only", required_argument, nullptr, kOnly},  {"version", no_argument, nullptr, 'V'},
                          {"help", no_argument, nullptr, 'h'},          {nullptr, 0, nullptr, 0}};
  std::vector<std::pair<int, std::string>> given;  // option (1 for a name) and its value, in order
  opterr = 0;  // the messages are ours
  for (int code; (code = getopt_long(argc, argv, "-:c:r:Vh", longs, nullptr)) != -1;) {
    if (code == ':') {
      const char* name = optopt == 'c' ? "--cycles" : optopt == 'r' ? "--repeat" : "--only";
      return Refuse("option " + Quoted(name) + " needs a value");
    }
    if (code == '?' && (optopt == 'V' || optopt == 'h'))  // a long form given a value
      return Refuse("option " + Quoted(optopt == 'V' ? "--version" : "--help") + " takes no value");
    if (code == '?') {
      const std::string what = optopt ? std::string("-") + char(optopt) : std::string(argv[optind - 1]);
      return Refuse("unknown option " + Quoted(what.substr(0, what.find('='))) + " (see --help)");
    }
    if (code == 'h') {
      std::fputs(kUsage, stdout);
      return 0;
    }
    if (code == 'V') {
      std::printf("drawbench-overhead %s\n", DRAWBENCH_VERSION);
      return 0;
    }
    given.emplace_back(code, optarg ? optarg : "");
  }
  for (int i = optind; i < argc; ++i) given.emplace_back(1, argv[i]);
  for (const auto& [code, value] : given) {
    if (code == 'c' || code == 'r') {
      const bool is_cycles = code == 'c';
      int64_t number = 0;
      std::string why;
      if (!ParseCount(is_cycles ? "--cycles" : "--repeat", value, 1, is_cycles ? 100000000 : 1000, number, why))
        return Refuse(why);
      (is_cycles ? cycles : repeat) = static_cast<int32_t>(number);
      continue;
    }
    const std::vector<size_t> found = FindTests(value);
    if (found.empty())
      return Refuse("unknown test " + Quoted(value) +
                    " (tests: Button1..Button13, Button15, Button16 or their ids; groups: counter, growing, bar)");
    for (size_t t : found)
      if (std::find(tests.begin(), tests.end(), t) == tests.end()) tests.push_back(t);
  }
  if (tests.empty())
    for (size_t t = 0; t < timed::kTests.size(); ++t) tests.push_back(t);

  try {
    ui::Application->Initialize();
  } catch (const ui::ENoDisplay& no_display) {
    return Refuse(no_display.Message.str());
  }
  ui::Application->CreateForm(Form1);
  Form1->Show();
  Pump(400);
  Reference reference(*Form1);

  std::printf("%-48s %12s %12s %8s\n", "test", "ours us/cyc", "ref us/cyc", "ratio");
  for (size_t t : tests) {
    const timed::TestInfo& test = timed::kTests[t];
    const TimedTestControls controls = ControlsOf(*Form1, test);
    const auto loop = ReferenceFor(test);
    // A bar cycle mostly changes no pixel and costs a few nanoseconds: give
    // it enough cycles to rise above the clock's noise.
    const int32_t n = test.group == timed::Group::Bar ? cycles * 20 : cycles;
    controls.Edit->Text = ui::IntToStr(n);
    std::vector<double> ours, refs, ratios;
    for (int r = 0; r <= repeat; ++r) {  // the first pair warms up and is not counted
      controls.Button->OnClick(Form1);
      const TForm1::TimedRunRecord& run = Form1->LastRun();
      const double our_us = static_cast<double>(run.StopNs - run.StartNs) / 1000.0 / (n + 1);
      Pump(5);
      const int64_t start = NowNs();
      (reference.*loop)(n);
      const double ref_us = static_cast<double>(NowNs() - start) / 1000.0 / (n + 1);
      Pump(5);
      if (r == 0) continue;
      ours.push_back(our_us);
      refs.push_back(ref_us);
      ratios.push_back(our_us / ref_us);
    }
    const std::string label = std::string(test.name) + " " + std::string(timed::GroupName(test.group)) + ": " + std::string(test.kind);
    std::printf("%-48s %12.3f %12.3f %8.2f\n", label.c_str(), Median(ours), Median(refs), Median(ratios));
    std::fflush(stdout);
  }
  ui::Application->DestroyForm(Form1);
  Form1 = nullptr;
  return 0;
}
