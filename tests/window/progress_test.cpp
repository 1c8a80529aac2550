// The two progress-bar tests: what each leaves in its bar, what the bar shows
// on screen, how often it repaints during a run, and the range error that
// "Step 1" raises for a negative count.
#include "window_support.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <random>
#include <string>

using namespace support;

namespace {

constexpr uint32_t kFillColor = 0x0A246A;  // the classic selection blue
constexpr uint32_t kFaceColor = 0xD4D0C8;  // the window's face grey

// n / h rounded to the nearest integer, halves up, in exact integer
// arithmetic: floor((2n + h) / 2h) for h > 0.
int64_t NearestHalfUp(int64_t n, int64_t h) {
  const int64_t num = 2 * n + h, den = 2 * h;
  return num >= 0 ? num / den : -((-num + den - 1) / den);
}

// Filled length of a vertical bar `height` pixels high (1-pixel frame) for
// the range 0..max; a position at or above Max fills it, also when Max is 0.
int ModelFill(int64_t max, int64_t position, int height) {
  if (position >= max) return height - 2;
  if (position <= 0) return 0;
  return static_cast<int>(position * (height - 2) / max);
}

// The bar as a model: what it holds and the fill it last showed. Every
// change of the shown fill is one paint; anything else paints nothing.
struct BarModel {
  int64_t max, position;
  int height;
  int shown;
  unsigned paints = 0;
  BarModel(int64_t m, int64_t p, int h) : max(m), position(p), height(h), shown(ModelFill(m, p, h)) {}
  void Show() {
    const int fill = ModelFill(max, position, height);
    if (fill != shown) ++paints;
    shown = fill;
  }
  void SetMax(int64_t value) {
    max = value;
    Show();
  }
  void SetPosition(int64_t value) {
    position = value;
    Show();
  }
  // What a test body does: Max, then the positions 0 to n.
  void Run(int64_t new_max, int64_t n) {
    SetMax(new_max);
    SetPosition(0);
    for (int64_t i = 1; i <= n; ++i) SetPosition(i);
  }
};

// The bar's own window shows `fill` rows of the fill colour at the bottom of
// its inside and the face colour above them. The frame is not looked at.
::testing::AssertionResult ShowsFill(const ui::TProgressBar& bar, int fill) {
  const Image image = GrabControl(bar);
  if (image.Width != bar.Width || image.Height != bar.Height)
    return ::testing::AssertionFailure() << "grabbed " << image.Width << "x" << image.Height;
  const int inner = image.Height - 2;
  int wrong = 0;
  std::string first;
  for (int y = 1; y <= inner; ++y)
    for (int x = 1; x < image.Width - 1; ++x) {
      const uint32_t want = y > inner - fill ? kFillColor : kFaceColor;
      if (image.At(x, y) == want) continue;
      if (wrong++ == 0) {
        char where[80];
        std::snprintf(where, sizeof where, "first at (%d,%d): %06X, expected %06X", x, y, image.At(x, y), want);
        first = where;
      }
    }
  if (wrong == 0) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << wrong << " pixels differ from a fill of " << fill << "; " << first;
}

}  // namespace

TEST(ProgressStep, NearestIntegerOfCountOverHeightHalvesUp) {
  constexpr int32_t kMax = std::numeric_limits<int32_t>::max();
  constexpr int32_t kMin = std::numeric_limits<int32_t>::min();
  struct Case {
    int32_t count;
    int height;
    int32_t step;
  };
  const Case cases[] = {
      {8000, 337, 24}, {1000, 337, 3},  {168, 337, 0},   {169, 337, 1}, {0, 337, 0},
      {-1, 337, 0},    {-168, 337, 0},  {-169, 337, -1}, {-1000, 337, -3},
      // Exact halves (an even height) go up, also below zero: not away from zero.
      {1, 2, 1}, {-1, 2, 0}, {-3, 2, -1},
      // 337 * 6372355 = 2147483635: the limits lie 12 above and 13 below a multiple.
      {kMax, 337, 6372355}, {kMin, 337, -6372355},
  };
  for (const Case& c : cases)
    EXPECT_EQ(StepForHeight(c.count, c.height), c.step) << c.count << " / " << c.height;

  // Every count near zero and near both limits, against exact integer rounding.
  auto sweep = [](int64_t from, int64_t to, int height) {
    for (int64_t count = from; count <= to; ++count)
      ASSERT_EQ(StepForHeight(static_cast<int32_t>(count), height), NearestHalfUp(count, height))
          << count << " / " << height;
  };
  for (int height : {337, 2}) {
    sweep(-3000, 3000, height);
    sweep(kMin, int64_t{kMin} + 3000, height);
    sweep(int64_t{kMax} - 3000, kMax, height);
  }
}

using ProgressBars = FormTest;

// Runs one after another on the same window: each starts from what the
// previous one left in the bar.
TEST_F(ProgressBars, StepOneMakesTheRangeTheCountAndEndsFull) {
  struct Run {
    const char* text;
    int32_t count;
  };
  TProgressBar& bar = *form->ProgressBar1;
  BarModel model(bar.Max, bar.Position, bar.Height);
  for (const Run run : {Run{"8000", 8000}, Run{"100", 100}, Run{"8000", 8000}}) {
    SCOPED_TRACE(run.text);
    form->Label110->Caption = "none";
    form->Edit3->Text = run.text;
    const unsigned before = bar.PaintCount();
    form->Button15Click(form);
    model.Run(run.count, run.count);
    EXPECT_EQ(int(bar.Max), run.count);
    EXPECT_EQ(int(bar.Position), run.count);
    EXPECT_TRUE(ShowsFill(bar, bar.Height - 2));
    EXPECT_EQ(bar.PaintCount() - before, model.paints) << "one paint per change of the filled length";
    model.paints = 0;
    EXPECT_TRUE(ui::IsBareNumber(form->Label110->Caption())) << form->Label110->Caption().c_str();
  }

  // A count of 0: an empty range, position 0, and still a time.
  form->Label110->Caption = "none";
  form->Edit3->Text = "0";
  form->Button15Click(form);
  EXPECT_EQ(int(bar.Max), 0);
  EXPECT_EQ(int(bar.Position), 0);
  EXPECT_TRUE(ShowsFill(bar, bar.Height - 2)) << "a position at Max is a full bar, also in an empty range";
  EXPECT_TRUE(ui::IsBareNumber(form->Label110->Caption())) << form->Label110->Caption().c_str();

  // "Step 1" leaves the other bar and its label alone.
  EXPECT_EQ(int(form->ProgressBar2->Max), 100);
  EXPECT_EQ(int(form->ProgressBar2->Position), 0);
  EXPECT_EQ(int(form->ProgressBar2->Step), 1);
  EXPECT_EQ(form->Label111->Caption().str(), "čas v ms");
}

TEST_F(ProgressBars, StepHeightUsesTheBarHeightAsRange) {
  struct Run {
    const char* text;
    int32_t count;  // what the text reads as
    int step;
    int fill;  // expected filled length; the bar is 337 high
  };
  TProgressBar& bar = *form->ProgressBar2;
  ASSERT_EQ(int(form->ProgressBar1->Height), 337);
  BarModel model(bar.Max, bar.Position, bar.Height);
  const Run runs[] = {
      {"8000", 8000, 24, 335},  // positions 338 to 8000 lie above the range: full
      {"abc", 1000, 3, 335},    // not a number: 1000 cycles
      {"-1", -1, 0, 0},         // no cycle, only position 0
      {"-1000", -1000, -3, 0},  // position 0 again: nothing to repaint
  };
  for (const Run& run : runs) {
    SCOPED_TRACE(run.text);
    form->Label111->Caption = "none";
    form->Edit3->Text = run.text;
    const unsigned before = bar.PaintCount();
    form->Button16Click(form);
    model.Run(337, run.count);
    EXPECT_EQ(int(bar.Max), 337);
    EXPECT_EQ(int(bar.Step), run.step);
    EXPECT_EQ(int(bar.Position), std::max(run.count, 0));
    EXPECT_TRUE(ShowsFill(bar, run.fill));
    EXPECT_EQ(bar.PaintCount() - before, model.paints) << "one paint per change of the filled length";
    model.paints = 0;
    EXPECT_TRUE(ui::IsBareNumber(form->Label111->Caption())) << form->Label111->Caption().c_str();
  }

  // "Step=H/to" reads the first bar but never changes it.
  EXPECT_EQ(int(form->ProgressBar1->Max), 100);
  EXPECT_EQ(int(form->ProgressBar1->Position), 0);
  EXPECT_EQ(form->Label110->Caption().str(), "čas v ms");
}

TEST_F(ProgressBars, StepHeightTakesTheHeightOfTheFirstBar) {
  form->ProgressBar1->SetBounds(528, 8, 33, 200);
  form->Edit3->Text = "8000";
  form->Button16Click(form);
  EXPECT_EQ(int(form->ProgressBar2->Max), 200);
  EXPECT_EQ(int(form->ProgressBar2->Step), 40);
}

// The bar itself: every write shows at once, within the call, and paints
// only when the filled length changes.
TEST_F(ProgressBars, BarRepaintsOnlyWhenTheFillChanges) {
  struct Write {
    bool max;  // else Position
    int value;
  };
  const Write writes[] = {
      {true, 1000},  {false, 1},    {false, 2},     {false, 3},    {false, 500}, {false, 500},
      {true, 1000},  {false, 999},  {false, 1000},  {false, 5000}, {true, 2000}, {true, 10000},
      {false, -5},   {true, 300},   {false, 150},
  };
  TProgressBar& bar = *form->ProgressBar1;
  BarModel model(bar.Max, bar.Position, bar.Height);
  for (const Write& w : writes) {
    SCOPED_TRACE((w.max ? "Max = " : "Position = ") + std::to_string(w.value));
    const unsigned before = bar.PaintCount();
    const unsigned expected_before = model.paints;
    if (w.max) {
      bar.Max = w.value;
      model.SetMax(w.value);
    } else {
      bar.Position = w.value;
      model.SetPosition(w.value);
    }
    EXPECT_EQ(bar.PaintCount() - before, model.paints - expected_before);
    EXPECT_TRUE(ShowsFill(bar, model.shown));  // no event processed since the write
  }
  // The last picture survives being covered.
  CoverAndUncover(*form);
  EXPECT_TRUE(ShowsFill(bar, model.shown));
}

// Every position, upwards, downwards and in jumps, over ranges smaller than,
// equal to and far larger than the bar's inside: a paint exactly when the
// fill changes, never a stale picture.
TEST_F(ProgressBars, EveryPositionPaintsExactlyWhenItsFillDiffers) {
  constexpr int kTop = std::numeric_limits<int>::max();
  TProgressBar& bar = *form->ProgressBar1;
  BarModel model(bar.Max, bar.Position, bar.Height);
  // Writes the positions from..to (either way), each checked at once.
  const auto sweep = [&](int64_t from, int64_t to) {
    const int64_t step = from <= to ? 1 : -1;
    for (int64_t p = from;; p += step) {
      const unsigned before = bar.PaintCount(), expected_before = model.paints;
      bar.Position = static_cast<int>(p);
      model.SetPosition(p);
      ASSERT_EQ(bar.PaintCount() - before, model.paints - expected_before) << "Position = " << p;
      if (p == to) return;
    }
  };
  const int inner = bar.Height - 2;
  for (const int max : {0, 1, 2, inner - 1, inner, inner + 1, 1000, 99991, kTop}) {
    SCOPED_TRACE("Max = " + std::to_string(max));
    bar.Max = max;
    model.SetMax(max);
    // Every position of the smaller ranges and the ends of the largest, both ways.
    const int64_t low_end = max > 100000 ? 2000 : int64_t{max} + 3;
    sweep(-3, low_end);
    if (max > 100000) sweep(int64_t{max} - 2000, max);
    sweep(max > 100000 ? max : low_end, max > 100000 ? int64_t{max} - 2000 : -3);
    // And in jumps.
    std::mt19937 random(static_cast<unsigned>(max));
    std::uniform_int_distribution<int> anywhere(-10, max > kTop - 10 ? kTop : max + 10);
    for (int i = 0; i < 2000 && !HasFatalFailure(); ++i) {
      const int p = anywhere(random);
      sweep(p, p);
    }
    if (HasFatalFailure()) return;
    EXPECT_TRUE(ShowsFill(bar, model.shown));
  }
}

// Turning a bar on its side shows its share along the other axis at once.
TEST_F(ProgressBars, ChangingTheOrientationRepaintsTheFillAlongTheOtherAxis) {
  ui::TProgressBar& bar = *form->ProgressBar1;  // 33 x 337, upright
  bar.Max = 100;
  bar.Position = 50;
  const Image upright = GrabControl(bar);
  EXPECT_EQ(upright.At(16, upright.Height - 3), kFillColor);
  EXPECT_EQ(upright.At(16, 3), kFaceColor);

  bar.Orientation = ui::pbHorizontal;
  const Image lying = GrabControl(bar);
  EXPECT_EQ(lying.At(3, 3), kFillColor);  // from the left, half of the 31 inner pixels
  EXPECT_EQ(lying.At(lying.Width - 3, lying.Height - 3), kFaceColor);
  // And the new span holds: a position past the old fill's last one paints.
  bar.Position = 100;
  EXPECT_EQ(GrabControl(bar).At(lying.Width - 3, 3), kFillColor);
}

TEST_F(ProgressBars, StepOneRejectsANegativeCountAndRunsAgainAfter) {
  TProgressBar& bar = *form->ProgressBar1;
  bar.Max = 8000;
  bar.Position = 4000;
  const AnsiString caption = form->Label110->Caption;
  const int half = ModelFill(8000, 4000, bar.Height);

  ErrorBoxWatcher watcher;
  form->Edit3->Text = "-1";
  Click(*form->Button15);
  ASSERT_TRUE(PumpUntil([&] { return !watcher.Boxes().empty(); })) << "no error box";
  Pump(100);
  ASSERT_EQ(watcher.Boxes().size(), 1u);
  EXPECT_EQ(watcher.Boxes()[0].Message, "TProgressBar property out of range");
  EXPECT_EQ(int(bar.Max), 8000);
  EXPECT_EQ(int(bar.Position), 4000);
  EXPECT_TRUE(ShowsFill(bar, half));
  EXPECT_EQ(form->Label110->Caption().str(), caption.str());

  form->Edit3->Text = "5";
  Click(*form->Button15);
  EXPECT_TRUE(PumpUntil([&] { return ui::IsBareNumber(form->Label110->Caption()); })) << "the second click did not run";
  EXPECT_EQ(int(bar.Max), 5);
  EXPECT_EQ(int(bar.Position), 5);
  EXPECT_TRUE(ShowsFill(bar, bar.Height - 2));
  EXPECT_EQ(watcher.Boxes().size(), 1u);
}
