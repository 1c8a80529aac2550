// Minimising loses every pixel of the window: restoring must repaint each
// control from what the window keeps, exactly as a cover-and-uncover does.
#include "window_support.h"

using namespace support;

using RestoreTest = FormTest;

TEST_F(RestoreTest, MinimiseAndRestoreShowsWhatTheWindowKeeps) {
  form->Edit1->Text = "30";
  form->Edit2->Text = "30";
  form->Edit3->Text = "300";
  TForm1* const window = form;  // gcc's vptr check misfires on (form->*h)(form)
  for (auto handler : {&TForm1::Button70Click, &TForm1::Button14Click, &TForm1::Button15Click, &TForm1::Button16Click})
    (window->*handler)(window);
  // Afterwards the screen shows the state (Button3 leaves the bitmap one ahead).
  CoverAndUncover(*form);
  const Image before = Grab(*form, form->Viewport());
  ASSERT_FALSE(before.Uniform(ui::clBtnFace));

  if (!MinimiseAndRestore(*form)) GTEST_SKIP() << "no window manager minimises windows here";
  const Image after = Grab(*form, form->Viewport());
  EXPECT_EQ(after.Differences(before), 0);
  // Spot checks that name the culprit when the whole picture differs.
  for (const ui::TControl* c : std::initializer_list<const ui::TControl*>{
           form->LabelTest, form->StaticText1, form->PaintBox1, form->PaintBox2, form->LabelTest2, form->StaticTest2,
           form->PaintBox3, form->PaintBox4, form->ProgressBar1, form->ProgressBar2})
    EXPECT_FALSE(GrabControl(*c).Uniform(ui::clBtnFace)) << c->Name.c_str() << " was not repainted";
}
