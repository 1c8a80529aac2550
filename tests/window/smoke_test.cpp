#include "window_support.h"

using namespace support;

using Smoke = FormTest;

TEST_F(Smoke, LabelAndPaintBoxShowWhatPlainXftDraws) {
  // Labels and paint boxes draw through the platform, the expected pictures
  // through plain Xft: a wrong face, size, colour or base line on the
  // platform's side shows as a difference. The picture must show ink at
  // all, or comparing two empty boxes would pass.
  const Image eight = ExpectedText(81, 17, "8");
  ASSERT_FALSE(eight.Uniform(ui::clBtnFace)) << "the expected picture shows no text";
  EXPECT_FALSE(eight == ExpectedText(81, 17, "8", 2, 1)) << "the expected picture ignores the position";
  EXPECT_FALSE(eight == ExpectedText(81, 17, "8", 1, 1, ui::clBtnFace, TextLook{.Height = -16}))
      << "the expected picture ignores the size";

  form->Edit1->Text = "7";
  form->Button4Click(form);
  EXPECT_EQ(GrabControl(*form->PaintBox2).Differences(eight), 0);
  Image label = GrabControl(*form->LabelTest);
  EXPECT_EQ(label.Differences(ExpectedText(label.Width, label.Height, "LabelTest", 0, 0)), 0);
}
