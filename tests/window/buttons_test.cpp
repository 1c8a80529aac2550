// The push buttons as a user meets them: every caption readable inside its
// border at the screen's density, and only the left mouse button presses.

#include <cstdlib>
#include <initializer_list>

#include "window_support.h"

using namespace support;

namespace {

// The classic raised border is two pixels wide on every side.
constexpr int kBorder = 2;

bool IsInk(uint32_t pixel) {
  // Anything clearly off the face colour; anti-aliased edges included.
  const auto channel = [](uint32_t p, int shift) { return static_cast<int>((p >> shift) & 0xFF); };
  const uint32_t face = 0xD4D0C8;
  for (int shift : {16, 8, 0})
    if (std::abs(channel(pixel, shift) - channel(face, shift)) > 40) return true;
  return false;
}

// The leftmost and rightmost columns inside the border that hold ink.
struct InkColumns {
  int Left = -1, Right = -1;
};

InkColumns CaptionInk(const Image& button) {
  InkColumns ink;
  for (int x = kBorder; x < button.Width - kBorder; ++x)
    for (int y = kBorder; y < button.Height - kBorder; ++y)
      if (IsInk(button.At(x, y))) {
        if (ink.Left < 0) ink.Left = x;
        ink.Right = x;
        break;
      }
  return ink;
}

}  // namespace

using Buttons = FormTest;

TEST_F(Buttons, EveryCaptionKeepsAMarginInsideItsBorder) {
  // The focus frame is drawn inside a focused button's border: give the
  // focus to an edit, which draws none on the buttons.
  form->Edit1->SetFocus();
  Pump(50);
  for (const ui::TButton* button :
       {form->Button1, form->Button2, form->Button3, form->Button4, form->Button5, form->Button6, form->Button7,
        form->Button8, form->Button70, form->Button9, form->Button10, form->Button11, form->Button12, form->Button13,
        form->Button14, form->Button15, form->Button16}) {
    SCOPED_TRACE(button->Name.c_str());
    const Image picture = GrabControl(*button);
    const InkColumns ink = CaptionInk(picture);
    ASSERT_GE(ink.Left, 0) << "no caption on the screen";
    // At least one column of face between the ink and the border.
    EXPECT_GE(ink.Left, kBorder + 1) << AnsiString(button->Caption).c_str() << " touches the left border";
    EXPECT_LE(ink.Right, picture.Width - 1 - kBorder - 1) << AnsiString(button->Caption).c_str() << " touches the right border";
  }
}

TEST_F(Buttons, OnlyTheLeftMouseButtonStartsATest) {
  const AnsiString before = form->Label1->Caption;
  form->Edit1->Text = "3";
  for (unsigned other : {2u, 3u}) {
    Click(*form->Button1, other);
    EXPECT_EQ(form->Label1->Caption, before) << "mouse button " << other << " started the test";
  }
  Click(*form->Button1, 1);
  EXPECT_NE(form->Label1->Caption, before) << "the left button did not start the test";
}
