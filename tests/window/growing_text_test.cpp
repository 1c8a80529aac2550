// The growing text tests: a text that grows by the loop counter every cycle
// and is emptied once it passes 80 characters, shown in LabelTest2 (Button9),
// StaticTest2 (Button10), PaintBox3 through its bitmap (Button11) and
// PaintBox4 (Button12, Button13). The group's run-all is in run_all_test.cpp.
#include "window_support.h"

#include <string>
#include <vector>

using namespace support;

namespace {

constexpr const char* kPaintBoxStart = "TestTest..";

using Handler = void (TForm1::*)(TObject*);

void RunGrowing(TForm1& form, Handler handler, int count) {
  form.Edit2->Text = ui::IntToStr(count);
  (form.*handler)(&form);
}

// The numbers first..last written one after the other.
std::string RunTogether(int first, int last) {
  std::string text;
  for (int i = first; i <= last; ++i) text += std::to_string(i);
  return text;
}


}  // namespace

using GrowingTextTest = FormTest;

// Button9 and Button10 keep their text in the control; every row starts from
// a 10-character caption.
TEST_F(GrowingTextTest, CaptionAfterCountFromTenCharacters) {
  struct Row {
    int count;
    std::string tail;  // what the run leaves behind the start text, or instead of it
    bool keeps_start;
  };
  const Row rows[] = {
      {0, "0", true},
      {9, RunTogether(0, 9), true},
      {39, RunTogether(0, 39), true},  // exactly 80 characters stay
      {40, "", false},
      {41, "41", false},
      {80, RunTogether(41, 80), false},  // 80 again
      {81, "", false},
      {114, "", false},
      {141, "", false},
      {168, "", false},
      {195, "", false},
      {5000, "499549964997499849995000", false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE("count " + std::to_string(row.count));
    form->LabelTest2->Caption = "TestText..";
    RunGrowing(*form, &TForm1::Button9Click, row.count);
    EXPECT_EQ(form->LabelTest2->Caption().str(), (row.keeps_start ? "TestText.." : "") + row.tail);

    form->StaticTest2->Caption = "StaticTest";
    RunGrowing(*form, &TForm1::Button10Click, row.count);
    EXPECT_EQ(form->StaticTest2->Caption().str(), (row.keeps_start ? "StaticTest" : "") + row.tail);
  }
}

TEST_F(GrowingTextTest, SecondRunContinuesTheFirstRunsText) {
  const std::string first = GrownText("TestText..", 5000);
  const std::string second = GrownText(first, 5000);
  ASSERT_EQ(second.size(), 36u);

  RunGrowing(*form, &TForm1::Button9Click, 5000);
  RunGrowing(*form, &TForm1::Button10Click, 5000);
  EXPECT_EQ(form->LabelTest2->Caption().str(), first);
  EXPECT_EQ(form->StaticTest2->Caption().str(), first);
  RunGrowing(*form, &TForm1::Button9Click, 5000);
  RunGrowing(*form, &TForm1::Button10Click, 5000);
  EXPECT_EQ(form->LabelTest2->Caption().str(), second);
  EXPECT_EQ(form->StaticTest2->Caption().str(), second);
  // Each test works on its own control only.
  EXPECT_EQ(form->LabelTest->Caption(), "LabelTest");
  EXPECT_EQ(form->StaticText1->Caption(), "StaticTest");
}

// The forced repaint comes after the length check: the label shows each
// cycle's text once, never more than 80 characters, and the empty text in a
// cycle that empties it.
TEST_F(GrowingTextTest, LabelPaintsEveryCycleAndNeverPastEighty) {
  std::vector<std::string> painted;
  form->LabelTest2->AfterPaint = [&](ui::TControl*) { painted.push_back(form->LabelTest2->Caption().str()); };
  RunGrowing(*form, &TForm1::Button9Click, 1000);
  form->LabelTest2->AfterPaint = nullptr;

  ASSERT_EQ(painted.size(), 1001u) << "one paint per cycle";
  std::vector<int> emptied;
  size_t longest = 0;
  std::string text = "TestText..";
  for (int i = 0; i <= 1000; ++i) {
    text += std::to_string(i);
    if (text.size() > 80) text.clear();
    EXPECT_EQ(painted[i], text) << "cycle " << i;
    longest = std::max(longest, painted[i].size());
    if (painted[i].empty() && emptied.size() < 6) emptied.push_back(i);
  }
  EXPECT_EQ(longest, 80u);
  EXPECT_EQ(painted[39], "TestText.." + RunTogether(0, 39));
  EXPECT_EQ(emptied, (std::vector<int>{40, 81, 114, 141, 168, 195}));
  const Image shown = GrabControl(*form->LabelTest2);
  EXPECT_EQ(shown.Differences(ExpectedText(shown.Width, shown.Height, painted.back().c_str(), 0, 0)), 0);
}

// Tests 3 to 5 start every run from "TestTest..": one count, one text, on
// screen as it ends and after a repaint.
TEST_F(GrowingTextTest, PaintBoxesShowTheTextOfTheCount) {
  struct Row {
    int count;
    std::string text;
  };
  const Row rows[] = {
      {0, std::string(kPaintBoxStart) + "0"},
      {39, kPaintBoxStart + RunTogether(0, 39)},
      {40, ""},
      {1000, RunTogether(979, 1000)},
  };
  ASSERT_EQ(rows[1].text.size(), 80u);
  ASSERT_EQ(rows[3].text.size(), 67u);
  for (const Row& row : rows) {
    SCOPED_TRACE("count " + std::to_string(row.count));
    const Image expected = ExpectedText(481, 17, row.text.c_str());

    RunGrowing(*form, &TForm1::Button11Click, row.count);
    EXPECT_EQ(GrabControl(*form->PaintBox3).Differences(expected), 0);
    EXPECT_EQ(GrabBitmap(*TForm1Inspector::PaintBox3Bitmap(*form)).Differences(expected), 0);

    RunGrowing(*form, &TForm1::Button12Click, row.count);
    EXPECT_EQ(TForm1Inspector::PaintBox4Text(*form).str(), row.text);
    EXPECT_EQ(GrabControl(*form->PaintBox4).Differences(expected), 0) << "Button12";

    CoverAndUncover(*form);
    EXPECT_EQ(GrabControl(*form->PaintBox3).Differences(expected), 0) << "PaintBox3 repainted";
    EXPECT_EQ(GrabControl(*form->PaintBox4).Differences(expected), 0) << "PaintBox4 repainted";

    RunGrowing(*form, &TForm1::Button13Click, row.count);
    EXPECT_EQ(TForm1Inspector::PaintBox4Text(*form).str(), row.text);
    EXPECT_EQ(GrabControl(*form->PaintBox4).Differences(expected), 0) << "Button13";

    CoverAndUncover(*form);
    EXPECT_EQ(GrabControl(*form->PaintBox4).Differences(expected), 0) << "PaintBox4 repainted after Button13";
  }
}

TEST_F(GrowingTextTest, PaintBox4KeepsTheTextOfWhicheverRanLast) {
  RunGrowing(*form, &TForm1::Button12Click, 1000);
  RunGrowing(*form, &TForm1::Button13Click, 0);
  EXPECT_EQ(TForm1Inspector::PaintBox4Text(*form), "TestTest..0");
  const std::string eighty = kPaintBoxStart + RunTogether(0, 39);
  RunGrowing(*form, &TForm1::Button12Click, 39);
  EXPECT_EQ(TForm1Inspector::PaintBox4Text(*form).str(), eighty);
  CoverAndUncover(*form);
  EXPECT_EQ(GrabControl(*form->PaintBox4).Differences(ExpectedText(481, 17, eighty.c_str())), 0);
}

TEST_F(GrowingTextTest, NegativeCountRunsNoCycle) {
  RunGrowing(*form, &TForm1::Button9Click, -1);
  RunGrowing(*form, &TForm1::Button10Click, -1);
  EXPECT_EQ(form->LabelTest2->Caption(), "TestText..");
  EXPECT_EQ(form->StaticTest2->Caption(), "StaticTest");
  EXPECT_TRUE(ui::IsBareNumber(form->Label100->Caption));
  EXPECT_TRUE(ui::IsBareNumber(form->Label101->Caption));

  // Test 3 sizes the bitmap, which is white from its first sizing, and draws
  // nothing: the screen keeps the window colour until a repaint shows the white.
  RunGrowing(*form, &TForm1::Button11Click, -1);
  const TBitmap& bitmap = *TForm1Inspector::PaintBox3Bitmap(*form);
  EXPECT_EQ(bitmap.Width(), 481);
  EXPECT_EQ(bitmap.Height(), 17);
  EXPECT_TRUE(GrabBitmap(bitmap).Uniform(ui::clWhite));
  EXPECT_TRUE(GrabControl(*form->PaintBox3).Uniform(ui::clBtnFace));
  EXPECT_TRUE(ui::IsBareNumber(form->Label102->Caption));
  CoverAndUncover(*form);
  EXPECT_TRUE(GrabControl(*form->PaintBox3).Uniform(ui::clWhite));
}

// Tests 4 and 5 still wipe PaintBox4 once and keep the start text, which the
// next repaint shows.
TEST_F(GrowingTextTest, NegativeCountWipesPaintBox4AndKeepsTheStartText) {
  for (Handler handler : {&TForm1::Button12Click, &TForm1::Button13Click}) {
    SCOPED_TRACE(handler == &TForm1::Button12Click ? "Button12" : "Button13");
    RunGrowing(*form, handler, 5);
    ASSERT_FALSE(GrabControl(*form->PaintBox4).Uniform(ui::clBtnFace));
    RunGrowing(*form, handler, -1);
    EXPECT_TRUE(GrabControl(*form->PaintBox4).Uniform(ui::clBtnFace));
    EXPECT_EQ(TForm1Inspector::PaintBox4Text(*form), kPaintBoxStart);
    CoverAndUncover(*form);
    EXPECT_EQ(GrabControl(*form->PaintBox4).Differences(ExpectedText(481, 17, kPaintBoxStart)), 0);
  }
  EXPECT_TRUE(ui::IsBareNumber(form->Label103->Caption));
  EXPECT_TRUE(ui::IsBareNumber(form->Label104->Caption));
}
