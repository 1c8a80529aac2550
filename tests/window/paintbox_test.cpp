// The paint box counter tests: column 3 draws into PaintBox1Bitmap and copies
// it onto PaintBox1, column 4 draws straight onto PaintBox2. The counter
// group's run-all is in run_all_test.cpp.
#include "window_support.h"

#include <X11/Xproto.h>
#include <X11/extensions/record.h>
#include <X11/extensions/render.h>

#include <chrono>
#include <cstring>
#include <map>
#include <string>
#include <thread>
#include <vector>

using namespace support;

namespace {

using Handler = void (TForm1::*)(TObject*);


void RunCounter(TForm1& form, Handler handler, int count) {
  form.Edit1->Text = ui::IntToStr(count);
  (form.*handler)(&form);
}

// ---- what the program sends to the X server

// One drawing request as the server received it. A fill request with several
// rectangles gives one DrawOp per rectangle.
struct DrawOp {
  enum Kind { Fill, Copy, Glyphs } kind = Fill;
  unsigned long target = 0;  // drawable; for glyphs the destination picture
  unsigned long source = 0;  // copies only
  int x = 0, y = 0, w = 0, h = 0;  // glyphs: where the text's base line starts
  std::vector<uint32_t> glyphs;
};

template <typename T>
T ReadAt(const unsigned char* data, size_t offset) {
  T value;
  std::memcpy(&value, data + offset, sizeof value);
  return value;
}

// Records the drawing requests this program sends while it lives. Nothing is
// shown between the cycles of a test, so the requests are the only place
// where each cycle's drawing can be seen.
class DrawingRecorder {
 public:
  // `ours`: any resource of this program's connection; it names the client.
  explicit DrawingRecorder(unsigned long ours) {
    int first_event, first_error;
    XQueryExtension(XDisplay(), "RENDER", &render_, &first_event, &first_error);
    control_ = XOpenDisplay(DisplayString(XDisplay()));
    data_ = XOpenDisplay(DisplayString(XDisplay()));
    if (!control_ || !data_) return;
    XRecordRange* range = XRecordAllocRange();
    range->core_requests.first = X_CopyArea;
    range->core_requests.last = X_PolyFillRectangle;
    range->ext_requests.ext_major.first = range->ext_requests.ext_major.last = static_cast<unsigned char>(render_);
    range->ext_requests.ext_minor.first = X_RenderCompositeGlyphs8;
    range->ext_requests.ext_minor.last = X_RenderCompositeGlyphs32;
    XRecordClientSpec us = ours;
    context_ = XRecordCreateContext(control_, 0, &us, 1, &range, 1);
    XFree(range);
    XSync(control_, False);
    if (!context_ || !XRecordEnableContextAsync(data_, context_, Intercept, reinterpret_cast<XPointer>(this))) return;
    Drain([this] { return started_; });
  }

  ~DrawingRecorder() {
    if (context_ && !ended_) Stop();
    if (context_) XRecordFreeContext(control_, context_);
    if (data_) XCloseDisplay(data_);
    if (control_) XCloseDisplay(control_);
  }

  bool Recording() const { return started_; }

  std::vector<DrawOp> Stop() {
    XSync(XDisplay(), False);  // every request of ours has reached the server
    XRecordDisableContext(control_, context_);
    XSync(control_, False);
    Drain([this] { return ended_; });
    return ops_;
  }

 private:
  template <typename Done>
  void Drain(Done done) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    while (!done() && std::chrono::steady_clock::now() < end) {
      XRecordProcessReplies(data_);
      if (!done()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }

  static void Intercept(XPointer self, XRecordInterceptData* d) {
    auto* me = reinterpret_cast<DrawingRecorder*>(self);
    if (d->category == XRecordStartOfData) me->started_ = true;
    if (d->category == XRecordEndOfData) me->ended_ = true;
    if (d->category == XRecordFromClient) me->Decode(d->data, d->data_len * 4);
    XRecordFreeData(d);
  }

  void Decode(const unsigned char* req, size_t size) {
    if (size < 4) return;
    if (req[0] == X_CopyArea && size >= 28) {
      DrawOp op;
      op.kind = DrawOp::Copy;
      op.source = ReadAt<uint32_t>(req, 4);
      op.target = ReadAt<uint32_t>(req, 8);
      op.x = ReadAt<int16_t>(req, 20);
      op.y = ReadAt<int16_t>(req, 22);
      op.w = ReadAt<uint16_t>(req, 24);
      op.h = ReadAt<uint16_t>(req, 26);
      ops_.push_back(op);
    } else if (req[0] == X_PolyFillRectangle) {
      for (size_t at = 12; at + 8 <= size; at += 8) {
        DrawOp op;
      op.kind = DrawOp::Fill;
        op.target = ReadAt<uint32_t>(req, 4);
        op.x = ReadAt<int16_t>(req, at);
        op.y = ReadAt<int16_t>(req, at + 2);
        op.w = ReadAt<uint16_t>(req, at + 4);
        op.h = ReadAt<uint16_t>(req, at + 6);
        ops_.push_back(op);
      }
    } else if (req[0] == render_ && req[1] >= X_RenderCompositeGlyphs8 && req[1] <= X_RenderCompositeGlyphs32) {
      const size_t width = req[1] == X_RenderCompositeGlyphs8 ? 1 : req[1] == X_RenderCompositeGlyphs16 ? 2 : 4;
      DrawOp op;
      op.kind = DrawOp::Glyphs;
      op.target = ReadAt<uint32_t>(req, 12);
      bool first = true;
      for (size_t at = 28; at + 8 <= size;) {
        const unsigned count = req[at];
        if (count == 0xFF) {  // a change of glyph set
          at += 12;
          continue;
        }
        if (at + 8 + count * width > size) break;
        if (first) {
          op.x = ReadAt<int16_t>(req, at + 4);
          op.y = ReadAt<int16_t>(req, at + 6);
          first = false;
        }
        for (unsigned i = 0; i < count; ++i) {
          const unsigned char* g = req + at + 8 + i * width;
          op.glyphs.push_back(width == 1 ? g[0] : width == 2 ? ReadAt<uint16_t>(g, 0) : ReadAt<uint32_t>(g, 0));
        }
        at += 8 + (count * width + 3) / 4 * 4;
      }
      ops_.push_back(op);
    }
  }

  int render_ = 0;
  Display* control_ = nullptr;
  Display* data_ = nullptr;
  XRecordContext context_ = 0;
  bool started_ = false, ended_ = false;
  std::vector<DrawOp> ops_;
};

// The glyph of each digit in the window font, as plain Xft numbers them.
std::map<uint32_t, char> DigitGlyphs() {
  std::map<uint32_t, char> digits;
  for (char c = '0'; c <= '9'; ++c) digits[ExpectedGlyph(c)] = c;
  return digits;
}

// Where a test draws: fills and texts on `drawable`, whose part `area` is the
// paint box (or the bitmap); and, for column 3, copies of `bitmap` into
// `window` at `box`.
struct Target {
  unsigned long drawable;
  ui::TRect area;
  unsigned long bitmap = 0;
  unsigned long window = 0;
  ui::TRect box;
};

ui::TRect WindowRect(const ui::TControl& control) { return control.WindowRect(); }

// The test's own drawing, step by step: "fill" for a fill of the whole area,
// "text N" for a text drawn at (1, 1), "copy" for a copy of the bitmap onto
// the paint box. Everything else (the result label, the cell behind a text)
// is left out.
std::vector<std::string> Steps(const std::vector<DrawOp>& ops, const Target& t,
                               const std::map<uint32_t, char>& digits) {
  std::vector<std::string> steps;
  for (const DrawOp& op : ops) {
    const bool whole = op.x == t.area.Left && op.y == t.area.Top && op.w == t.area.Width() && op.h == t.area.Height();
    if (op.kind == DrawOp::Fill && op.target == t.drawable && whole) {
      steps.push_back("fill");
    } else if (op.kind == DrawOp::Copy && t.bitmap && op.source == t.bitmap && op.target == t.window) {
      steps.push_back(op.x == t.box.Left && op.y == t.box.Top ? "copy" : "copy elsewhere");
    } else if (op.kind == DrawOp::Glyphs && op.x == t.area.Left + 1 && op.y > t.area.Top && op.y < t.area.Bottom) {
      std::string text;
      for (uint32_t g : op.glyphs) text += digits.count(g) ? digits.at(g) : '?';
      steps.push_back("text " + text);
    }
  }
  return steps;
}

// ---- the four tests as one table

struct CounterTest {
  const char* id;      // its row in the window's table of timed tests
  bool bitmap;         // column 3: through PaintBox1Bitmap
  bool closing_shown;  // the closing drawing reaches the paint box (column 3: one more copy)
  // The number the closing drawing shows, from the count: the counter after
  // the loop, or (Button8) what the digit buffer last received.
  std::string (*closing)(int count);
};

std::string After(int count) { return std::to_string(count < 0 ? 0 : count + 1); }
std::string LastCycle(int count) { return count < 0 ? "" : std::to_string(count); }

const CounterTest kButton3{"counter.paintbox_bitmap.inttostr", true, false, After};
const CounterTest kButton7{"counter.paintbox_bitmap.itoa", true, true, After};
const CounterTest kButton4{"counter.paintbox.inttostr", false, true, After};
const CounterTest kButton8{"counter.paintbox.itoa", false, true, LastCycle};

const timed::TestInfo& Info(const CounterTest& t) { return timed::kTests[timed::FindById(t.id).value()]; }

// The test's handler itself, as the run-all button calls it.
void RunCounter(TForm1& form, const CounterTest& t, int count) {
  form.Edit1->Text = ui::IntToStr(count);
  ControlsOf(form, Info(t)).Button->OnClick(&form);
}

struct EndCase {
  CounterTest test;
  int count;
};

std::string Name(const EndCase& c) {
  return std::string(Info(c.test).name) + "_" + (c.count < 0 ? "minus" + std::to_string(-c.count) : std::to_string(c.count));
}
void PrintTo(const EndCase& c, std::ostream* os) { *os << Name(c); }

}  // namespace

using PaintBoxCounterTest = FormTest;

TEST_F(PaintBoxCounterTest, BeforeAnyTestRepaintsShowOnlyTheWindowColour) {
  CoverAndUncover(*form);
  for (const ui::TPaintBox* box : {form->PaintBox1, form->PaintBox2, form->PaintBox3, form->PaintBox4})
    EXPECT_TRUE(GrabControl(*box).Uniform(ui::clBtnFace)) << box->Name.c_str();

  // The window makes both bitmaps empty; only a test gives them pixels.
  for (const TBitmap* empty : {TForm1Inspector::PaintBox1Bitmap(*form), TForm1Inspector::PaintBox3Bitmap(*form)}) {
    ASSERT_NE(empty, nullptr);
    EXPECT_EQ(empty->Handle(), 0u);
    EXPECT_EQ(empty->Width(), 0);
    EXPECT_EQ(empty->Height(), 0);
  }

  const TBitmap& bitmap = *TForm1Inspector::PaintBox1Bitmap(*form);
  RunCounter(*form, &TForm1::Button3Click, 0);
  EXPECT_NE(ui::x11::PixmapOf(bitmap), 0u);
  EXPECT_EQ(bitmap.Width(), 89);
  EXPECT_EQ(bitmap.Height(), 17);
}

// What the paint box shows when the test returns, what the window keeps, and
// what the next repaint shows.
class PaintBoxCounterEnd : public FormTest, public ::testing::WithParamInterface<EndCase> {};

TEST_P(PaintBoxCounterEnd, ScreenStateAndRepaint) {
  const CounterTest& t = GetParam().test;
  const int n = GetParam().count;
  const ui::TPaintBox& box = t.bitmap ? *form->PaintBox1 : *form->PaintBox2;
  const int w = box.Width, h = box.Height;
  const TLabel* result = ControlsOf(*form, Info(t)).Result;

  RunCounter(*form, t, n);

  // Button3 leaves the last cycle's copy on screen, or, with no cycle, what
  // the fresh window showed: the window colour alone.
  const std::string on_screen = t.closing_shown ? t.closing(n) : LastCycle(n);
  const std::string kept = t.closing(n);
  EXPECT_EQ(GrabControl(box).Differences(ExpectedText(w, h, on_screen.c_str())), 0) << "on screen: " << on_screen;
  if (t.bitmap) {
    EXPECT_EQ(GrabBitmap(*TForm1Inspector::PaintBox1Bitmap(*form)).Differences(ExpectedText(89, 17, kept.c_str())), 0)
        << "bitmap: " << kept;
  } else {
    EXPECT_EQ(TForm1Inspector::PaintBox2Text(*form).str(), kept);
  }
  EXPECT_TRUE(ui::IsBareNumber(result->Caption)) << result->Caption().c_str();

  CoverAndUncover(*form);
  EXPECT_EQ(GrabControl(box).Differences(ExpectedText(w, h, kept.c_str())), 0) << "after repaint: " << kept;
}

INSTANTIATE_TEST_SUITE_P(Counts, PaintBoxCounterEnd,
                         ::testing::Values(EndCase{kButton3, 0}, EndCase{kButton3, 5000}, EndCase{kButton3, -1},
                                           EndCase{kButton7, 0}, EndCase{kButton7, 5000}, EndCase{kButton7, -1},
                                           EndCase{kButton4, 0}, EndCase{kButton4, 5000}, EndCase{kButton4, -1},
                                           EndCase{kButton8, 0}, EndCase{kButton8, 5000}, EndCase{kButton8, -1}),
                         [](const auto& info) { return Name(info.param); });

// Every cycle draws its own number (and column 3 copies it onto the paint
// box) with no fill in between; the closing drawing follows the loop.
class PaintBoxCounterCycles : public FormTest, public ::testing::WithParamInterface<EndCase> {};

TEST_P(PaintBoxCounterCycles, DrawEveryCycleThenTheClosingPicture) {
  const CounterTest& t = GetParam().test;
  const int n = GetParam().count;
  const std::map<uint32_t, char> digits = DigitGlyphs();
  ASSERT_EQ(digits.size(), 10u);

  // A first run sizes the bitmap and binds the canvases, so the recorded run
  // holds the test's own steps only.
  RunCounter(*form, t, 0);
  Target target{ui::x11::WindowOf(*form), WindowRect(*form->PaintBox2), 0, 0, {}};
  if (t.bitmap) {
    target = Target{TForm1Inspector::PaintBox1Bitmap(*form)->Handle(), ui::Rect(0, 0, 89, 17),
                    TForm1Inspector::PaintBox1Bitmap(*form)->Handle(), ui::x11::WindowOf(*form),
                    WindowRect(*form->PaintBox1)};
  }

  DrawingRecorder recorder(ui::x11::WindowOf(*form));
  ASSERT_TRUE(recorder.Recording()) << "the X server does not record requests";
  RunCounter(*form, t, n);
  const std::vector<std::string> steps = Steps(recorder.Stop(), target, digits);

  std::vector<std::string> expected{"fill"};
  for (int i = 0; i <= n; ++i) {
    expected.push_back("text " + std::to_string(i));
    if (t.bitmap) expected.push_back("copy");
  }
  expected.push_back("fill");
  if (!t.closing(n).empty()) expected.push_back("text " + t.closing(n));
  if (t.bitmap && t.closing_shown) expected.push_back("copy");
  EXPECT_EQ(steps, expected);
}

INSTANTIATE_TEST_SUITE_P(Counts, PaintBoxCounterCycles,
                         ::testing::Values(EndCase{kButton3, 11}, EndCase{kButton3, -1}, EndCase{kButton7, 11},
                                           EndCase{kButton7, -1}, EndCase{kButton4, 11}, EndCase{kButton4, -1},
                                           EndCase{kButton8, 11}, EndCase{kButton8, -1}),
                         [](const auto& info) { return Name(info.param); });

namespace {
int BadDrawables = 0;
int CountBadDrawable(Display*, XErrorEvent* error) {
  if (error->error_code == BadDrawable) ++BadDrawables;
  return 0;
}
}  // namespace

TEST_F(PaintBoxCounterTest, ClosingTheWindowFreesTheDrawnBitmaps) {
  ErrorBoxWatcher boxes;
  form->Edit1->Text = "20";
  form->Button3Click(form);
  form->Button7Click(form);
  form->Button4Click(form);
  form->Button8Click(form);
  form->Edit2->Text = "20";
  form->Button11Click(form);
  const unsigned long pixmaps[] = {TForm1Inspector::PaintBox1Bitmap(*form)->Handle(),
                                   TForm1Inspector::PaintBox3Bitmap(*form)->Handle()};

  ui::Application->DestroyForm(form);
  form = nullptr;
  Form1 = nullptr;
  Pump(50);
  EXPECT_TRUE(boxes.Boxes().empty()) << boxes.Boxes().front().Message;

  // A freed bitmap's pixmap is gone from the server.
  BadDrawables = 0;
  XSync(XDisplay(), False);
  XErrorHandler previous = XSetErrorHandler(CountBadDrawable);
  for (unsigned long pixmap : pixmaps) {
    Window root;
    int x, y;
    unsigned width, height, border, depth;
    XGetGeometry(XDisplay(), pixmap, &root, &x, &y, &width, &height, &border, &depth);
  }
  XSync(XDisplay(), False);
  XSetErrorHandler(previous);
  EXPECT_EQ(BadDrawables, 2);
}
