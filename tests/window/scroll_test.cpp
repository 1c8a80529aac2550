// A window smaller than its layout scrolls, and its scroll bars stay in
// sight and in reach above the controls that have windows of their own.
#include "window_support.h"  // first: it brings GoogleTest in before Xlib


using namespace support;

using Scrolling = FormTest;

TEST_F(Scrolling, AtASmallSizeTheDownArrowScrollsTheView) {
  form->SetClientSize(600, 300);
  ASSERT_TRUE(PumpUntil([&] {
    const ui::TRect view = form->Viewport();
    return view.Width() < form->ClientWidth() && view.Height() < form->ClientHeight();
  })) << "no scroll bars at 600x300";
  Pump(100);

  // The vertical bar is right of the view, its down arrow at the bottom,
  // just above the horizontal bar. The progress bars' windows lie under it.
  const ui::TRect view = form->Viewport();
  const int bar = form->ClientWidth() - view.Right;
  const int arrow_x = view.Right + bar / 2, arrow_y = view.Bottom - bar / 2;
  const ui::TControl& bar_control = *form->ProgressBar2;
  ASSERT_GT(bar_control.WindowRect().Left + bar_control.WindowRect().Width(), view.Right) << "the test needs a windowed control under the bar";

  // Nothing lies over the bar: at its arrows and its middle, the X server
  // finds the form's own window, not a control's window above it.
  for (const int y : {view.Top + bar / 2, (view.Top + view.Bottom) / 2, arrow_y}) {
    Window child = 0;
    int rx, ry;
    XTranslateCoordinates(XDisplay(), ui::x11::WindowOf(*form), ui::x11::WindowOf(*form), arrow_x, y, &rx, &ry, &child);
    EXPECT_EQ(child, 0UL) << "a control's window covers the scroll bar at y " << y;
  }

  const int top_before = form->Label1->WindowRect().Top;
  const Image before = Grab(*form, view);
  ClickAt(*form, arrow_x, arrow_y);
  ClickAt(*form, arrow_x, arrow_y);
  Pump(100);
  EXPECT_LT(form->Label1->WindowRect().Top, top_before) << "the view did not scroll";
  EXPECT_GT(Grab(*form, view).Differences(before), 0) << "the screen did not change";
}

// Shrunk, scrolled to the far corner, then given back a size that holds the
// whole layout: the view shows the layout from its origin again, with no
// scroll bars, whatever was scrolled before.
TEST_F(Scrolling, ASizeThatHoldsTheLayoutShowsItFromItsOrigin) {
  const int full_w = form->ClientWidth(), full_h = form->ClientHeight();
  const ui::TRect full_view = form->Viewport();
  ASSERT_EQ(full_view.Width(), full_w) << "the test needs a form shown without scroll bars";
  ASSERT_EQ(full_view.Height(), full_h) << "the test needs a form shown without scroll bars";
  const ui::TControl& label = *form->Label1;
  const ui::TControl& far_bar = *form->ProgressBar2;  // in the right panel
  const int label_x = label.WindowRect().Left, label_y = label.WindowRect().Top, far_x = far_bar.WindowRect().Left;
  const Image at_start = Grab(*form, full_view);

  struct Size {
    int Width, Height;
  };
  for (const Size size : {Size{full_w, full_h}, Size{full_w + 80, full_h + 60}}) {
    SCOPED_TRACE(testing::Message() << "given back " << size.Width << "x" << size.Height);
    form->SetClientSize(300, 200);
    ASSERT_TRUE(PumpUntil([&] {
      const ui::TRect view = form->Viewport();
      return view.Width() < form->ClientWidth() && view.Height() < form->ClientHeight();
    })) << "no scroll bars at 300x200";
    Pump(100);
    // The arrows at the far ends of both bars, through the X server.
    const ui::TRect view = form->Viewport();
    const int bar = form->ClientWidth() - view.Right;
    for (int i = 0; i < 6; ++i) {
      ClickAt(*form, view.Right + bar / 2, view.Bottom - bar / 2);  // down
      ClickAt(*form, view.Right - bar / 2, view.Bottom + bar / 2);  // right
    }
    ASSERT_TRUE(PumpUntil([&] { return label.WindowRect().Left < label_x && label.WindowRect().Top < label_y; })) << "the view did not scroll";

    form->SetClientSize(size.Width, size.Height);
    Pump(200);
    const ui::TRect back = form->Viewport();
    EXPECT_EQ(back.Width(), size.Width) << "a vertical scroll bar is still shown";
    EXPECT_EQ(back.Height(), size.Height) << "a horizontal scroll bar is still shown";
    EXPECT_EQ(label.WindowRect().Left, label_x) << "the layout is still shifted across";
    EXPECT_EQ(label.WindowRect().Top, label_y) << "the layout is still shifted down";
    EXPECT_EQ(far_bar.WindowRect().Left, far_x) << "the right panel is not where it was";
    if (size.Width == full_w && size.Height == full_h) {
      EXPECT_EQ(Grab(*form, back).Differences(at_start), 0) << "the window does not look as it did at the start";
    }
  }
}
