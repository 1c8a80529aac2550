// The counter tests on a label and on a static text (Button1, Button5 on
// LabelTest; Button2, Button6 on StaticText1): the caption a run leaves,
// that every cycle really showed its number, how the targets grow, and the
// time in the result label.
#include "window_support.h"


#include <string>
#include <vector>

using namespace support;

namespace {

struct CounterTest {
  const char* Id;  // its row in the window's table of timed tests
  bool OnLabel;    // LabelTest; otherwise StaticText1
};

const CounterTest kTests[] = {
    {"counter.label.inttostr", true},
    {"counter.label.itoa", true},
    {"counter.statictext.inttostr", false},
    {"counter.statictext.itoa", false},
};

const timed::TestInfo& Info(const CounterTest& t) { return timed::kTests[timed::FindById(t.Id).value()]; }
std::string Name(const CounterTest& t) { return std::string(Info(t).name) + ": " + std::string(Info(t).kind); }

class CounterText : public FormTest {
 protected:
  ui::TControl& Target(const CounterTest& t) const {
    return t.OnLabel ? static_cast<ui::TControl&>(*form->LabelTest) : *form->StaticText1;
  }
  std::string Caption(const CounterTest& t) const {
    return t.OnLabel ? AnsiString(form->LabelTest->Caption).str() : AnsiString(form->StaticText1->Caption).str();
  }
  static std::string Text(const TLabel* label) { return AnsiString(label->Caption).str(); }
  TimedTestControls Controls(const CounterTest& t) const { return ControlsOf(*form, Info(t)); }
  // The handler itself, as the run-all button calls it: nothing else runs
  // between the paints of the run and the checks.
  void Run(const CounterTest& t, const char* count) {
    form->Edit1->Text = count;
    Controls(t).Button->OnClick(form);
  }
  // Records the caption each time the target paints during one run.
  std::vector<std::string> PaintsDuring(const CounterTest& t, const char* count) {
    std::vector<std::string> paints;
    Target(t).AfterPaint = [&](ui::TControl*) { paints.push_back(Caption(t)); };
    Run(t, count);
    Target(t).AfterPaint = nullptr;
    return paints;
  }
};

}  // namespace

TEST_F(CounterText, RunLeavesTheCountInTheTargetAndATimeInItsResultLabel) {
  struct Count {
    const char* Text;
    int Cycles;  // the count the text stands for
  };
  const Count counts[] = {{"0", 0}, {"7", 7}, {"5000", 5000}, {"-5", -5}, {"abc", 1000}};
  ErrorBoxWatcher watcher;
  for (const CounterTest& t : kTests) {
    for (const Count& c : counts) {
      SCOPED_TRACE(Name(t) + ", Edit1 \"" + c.Text + "\"");
      const std::string before = Caption(t);
      std::vector<std::string> others;
      for (const CounterTest& o : kTests) others.push_back(Text(Controls(o).Result));

      form->Edit1->Text = c.Text;
      Controls(t).Button->Click();  // through the button's wiring, as a press does

      EXPECT_EQ(Caption(t), c.Cycles >= 0 ? std::to_string(c.Cycles) : before);
      const TLabel& result = *Controls(t).Result;
      EXPECT_TRUE(ui::IsBareNumber(std::string_view(Text(&result)))) << Text(&result);
      EXPECT_LE(TForm1Inspector::StartTime(*form), TForm1Inspector::StopTime(*form));
      for (size_t i = 0; i < std::size(kTests); ++i) {
        if (&kTests[i] == &t) continue;
        EXPECT_EQ(Text(Controls(kTests[i]).Result), others[i]) << "wrote another test's label";
      }
      // The result is on screen at once, right-aligned at the label's fixed
      // right edge, with nothing left of the wider text it replaced.
      const int right = result.Left + result.Width;
      const Image shown = Grab(*form, ui::Rect(right - 42, result.Top, right, result.Top + 13));
      EXPECT_EQ(shown.Differences(ExpectedText(42, 13, Text(&result).c_str(), 42 - result.Width, 0)), 0);
    }
  }
  EXPECT_TRUE(watcher.Boxes().empty()) << watcher.Boxes().front().Message;
}

TEST_F(CounterText, EveryCycleShowsItsNumber) {
  const std::vector<std::string> expected = {"0", "1", "2", "3", "4", "5", "6", "7"};
  for (const CounterTest& t : kTests) {
    SCOPED_TRACE(Name(t));
    Pump(50);  // nothing of an earlier run still waiting to paint
    EXPECT_EQ(PaintsDuring(t, "7"), expected);
  }
}

TEST_F(CounterText, LabelGrowsToTheLeftAndStaticTextToTheRight) {
  for (const CounterTest& t : kTests) {
    SCOPED_TRACE(Name(t));
    const ui::TControl& target = Target(t);
    Run(t, "0");
    const ui::TRect one = ui::Rect(target.Left, target.Top, target.Left + target.Width, target.Top + target.Height);
    Run(t, "150");
    const ui::TRect three = ui::Rect(target.Left, target.Top, target.Left + target.Width, target.Top + target.Height);
    EXPECT_GT(three.Width(), one.Width());
    EXPECT_EQ(three.Top, one.Top);
    EXPECT_EQ(three.Height(), one.Height());
    if (t.OnLabel) {
      EXPECT_EQ(one.Right, 119);
      EXPECT_EQ(three.Right, 119);
      EXPECT_LT(three.Left, one.Left);
    } else {
      EXPECT_EQ(one.Left, 168);
      EXPECT_EQ(three.Left, 168);
      EXPECT_GT(three.Right, one.Right);
    }
    // The screen follows: the control's picture is the whole new text.
    const int inset = t.OnLabel ? 0 : 2;
    const Image shown = GrabControl(target);
    EXPECT_EQ(shown.Differences(ExpectedText(three.Width(), three.Height(), "150", inset, inset)), 0);
  }
}

TEST_F(CounterText, TargetShowsTheLastNumberAndNothingOfTheOldCaption) {
  for (const CounterTest& t : kTests) {
    SCOPED_TRACE(Name(t));
    form->LabelTest->Caption = "LabelTest";  // wide again, so the run narrows it
    form->StaticText1->Caption = "StaticTest";
    Pump(50);
    Run(t, "7");
    const ui::TControl& target = Target(t);
    const int w = target.Width, h = target.Height;
    if (t.OnLabel) {
      // Nothing pumped: the run's own Update calls put this on screen.
      EXPECT_EQ(GrabControl(target).Differences(ExpectedText(w, h, "7", 0, 0)), 0);
      EXPECT_TRUE(Grab(*form, ui::Rect(72, 48, 119 - w, 61)).Uniform(ui::clBtnFace)) << "old caption left behind";
    } else {
      EXPECT_EQ(GrabControl(target).Differences(ExpectedText(w, h, "7", 2, 2)), 0);
      // The area the static text gave up is the window's to paint, from its
      // next expose.
      Pump(100);
      EXPECT_TRUE(Grab(*form, ui::Rect(168 + w, 48, 220, 65)).Uniform(ui::clBtnFace)) << "old caption left behind";
    }
  }
}

TEST_F(CounterText, UnchangedCaptionStillGetsItsUpdate) {
  for (const CounterTest& t : kTests) {
    if (!t.OnLabel) continue;
    SCOPED_TRACE(Name(t));
    Run(t, "0");
    Pump(50);
    // "0" over "0" changes nothing, so there is nothing to paint.
    const unsigned paints = form->LabelTest->PaintCount();
    Run(t, "0");
    EXPECT_EQ(form->LabelTest->PaintCount(), paints) << "an unchanged caption was painted again";

    // With the label's area pending, the cycle's Update must paint it, before
    // the run shows its time (a skipped Update leaves it to the result label's).
    TLabel& result = *Controls(t).Result;
    result.Caption = "before";
    std::vector<std::string> result_at_paint;
    form->LabelTest->AfterPaint = [&](ui::TControl*) { result_at_paint.push_back(Text(&result)); };
    form->LabelTest->Invalidate();
    Run(t, "0");
    form->LabelTest->AfterPaint = nullptr;
    ASSERT_FALSE(result_at_paint.empty()) << "the pending area was never painted";
    EXPECT_EQ(result_at_paint.front(), "before") << "painted only after the loop";
  }
}
