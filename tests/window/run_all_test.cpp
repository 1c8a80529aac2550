// The two "Test vše" buttons: each runs its group's tests one after the
// other with the group's count, and every result label gets its time in
// button order; afterwards every target shows what its last test left.
#include "window_support.h"

#include <functional>
#include <string>
#include <vector>

using namespace support;

namespace {

constexpr const char* kTime = "čas v ms";

struct RunAllCase {
  const char* Name;
  void (TForm1::*Click)(TObject*);
  ui::TEdit* TForm1::*Edit;
  std::vector<ui::TLabel* TForm1::*> Results;  // in the order the tests run
  // What the group's targets show after a run of 50 cycles.
  std::function<void(const TForm1&)> Shows;
};

const RunAllCase kCases[] = {
    {"Button70: counter group",
     &TForm1::Button70Click,
     &TForm1::Edit1,
     {&TForm1::Label1, &TForm1::Label2, &TForm1::Label3, &TForm1::Label4, &TForm1::Label10, &TForm1::Label20,
      &TForm1::Label30, &TForm1::Label40},
     [](const TForm1& form) {
       EXPECT_EQ(form.LabelTest->Caption(), "50");
       EXPECT_EQ(form.StaticText1->Caption(), "50");
       const Image label = GrabControl(*form.LabelTest);
       EXPECT_EQ(label.Differences(ExpectedText(label.Width, label.Height, "50", 0, 0)), 0);
       const Image static_text = GrabControl(*form.StaticText1);
       EXPECT_EQ(static_text.Differences(ExpectedText(static_text.Width, static_text.Height, "50", 2, 2)), 0);
       // Button7 ran last in column 3 (its bitmap is one ahead), Button8 in column 4.
       EXPECT_EQ(GrabControl(*form.PaintBox1).Differences(ExpectedText(89, 17, "51")), 0);
       EXPECT_EQ(GrabControl(*form.PaintBox2).Differences(ExpectedText(81, 17, "50")), 0);
       EXPECT_EQ(TForm1Inspector::PaintBox2Text(form), "50");
     }},
    {"Button14: growing group",
     &TForm1::Button14Click,
     &TForm1::Edit2,
     {&TForm1::Label100, &TForm1::Label101, &TForm1::Label102, &TForm1::Label103, &TForm1::Label104},
     [](const TForm1& form) {
       // Every test ran with the same count, each from its own start.
       EXPECT_EQ(form.LabelTest2->Caption().str(), GrownText("TestText..", 50));
       EXPECT_EQ(form.StaticTest2->Caption().str(), GrownText("StaticTest", 50));
       const std::string text = GrownText("TestTest..", 50);
       EXPECT_EQ(TForm1Inspector::PaintBox4Text(form).str(), text);
       EXPECT_EQ(GrabControl(*form.PaintBox3).Differences(ExpectedText(481, 17, text.c_str())), 0);
       EXPECT_EQ(GrabControl(*form.PaintBox4).Differences(ExpectedText(481, 17, text.c_str())), 0);
     }},
};

}  // namespace

using RunAll = FormTest;

TEST_F(RunAll, WritesEveryResultOfTheGroupInOrderAndLeavesTheLastPictures) {
  for (const RunAllCase& c : kCases) {
    SCOPED_TRACE(c.Name);
    std::vector<std::string> expected, written;
    for (auto member : c.Results) {
      TLabel* label = form->*member;
      expected.push_back(label->Name.c_str());
      label->AfterPaint = [&written, label, seen = false](ui::TControl*) mutable {
        if (!seen && !(label->Caption() == kTime)) {
          seen = true;
          written.push_back(label->Name.c_str());
        }
      };
    }

    (form->*c.Edit)->Text = "50";
    TForm1* const window = form;  // gcc's vptr check misfires on (form->*h)(form)
    (window->*c.Click)(window);

    EXPECT_EQ(written, expected);
    for (auto member : c.Results) {
      TLabel& label = *(form->*member);
      label.AfterPaint = nullptr;  // it refers to this row's list
      EXPECT_TRUE(ui::IsBareNumber(label.Caption)) << label.Name.c_str() << ": " << label.Caption().c_str();
    }
    c.Shows(*form);
  }
}
