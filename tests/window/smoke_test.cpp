#include "window_support.h"

using namespace support;

using Smoke = FormTest;

TEST_F(Smoke, LabelMatchesCanvasRendering) {
  // Labels draw through FLTK, paint boxes through the canvas: both must give
  // the same pixels for the same text, or pixel checks would be meaningless.
  form->Edit1->Text = "7";
  form->Button4Click(form);
  Image box = GrabControl(*form->PaintBox2);
  EXPECT_EQ(box.Differences(ExpectedText(81, 17, "8")), 0);
  Image label = GrabControl(*form->LabelTest);
  EXPECT_EQ(label.Differences(ExpectedText(label.Width, label.Height, "LabelTest", 0, 0)), 0);
}
