// A window smaller than its layout scrolls, and its scroll bars stay in
// sight and in reach above the controls that have windows of their own.
#include "window_support.h"  // first: it brings GoogleTest in before Xlib

#include <FL/Fl_Widget.H>
#include <FL/Fl_Window.H>
#include <FL/x.H>

using namespace support;

using Scrolling = FormTest;

TEST_F(Scrolling, AtASmallSizeTheDownArrowScrollsTheView) {
  Fl_Window* window = ui::Internals::Window(*form);
  window->resize(window->x(), window->y(), 600, 300);
  ASSERT_TRUE(PumpUntil([&] {
    const ui::TRect view = form->Viewport();
    return view.Width() < window->w() && view.Height() < window->h();
  })) << "no scroll bars at 600x300";
  Pump(100);

  // The vertical bar is right of the view, its down arrow at the bottom,
  // just above the horizontal bar. The progress bars' windows lie under it.
  const ui::TRect view = form->Viewport();
  const int bar = window->w() - view.Right;
  const int arrow_x = view.Right + bar / 2, arrow_y = view.Bottom - bar / 2;
  const Fl_Widget& bar_control = *ui::Internals::Peer(*form->ProgressBar2);
  ASSERT_GT(bar_control.x() + bar_control.w(), view.Right) << "the test needs a windowed control under the bar";

  // Nothing lies over the bar: at its arrows and its middle, the X server
  // finds the form's own window, not a control's window above it.
  for (const int y : {view.Top + bar / 2, (view.Top + view.Bottom) / 2, arrow_y}) {
    Window child = 0;
    int rx, ry;
    XTranslateCoordinates(fl_display, form->WindowHandle(), form->WindowHandle(), arrow_x, y, &rx, &ry, &child);
    EXPECT_EQ(child, 0UL) << "a control's window covers the scroll bar at y " << y;
  }

  const int top_before = ui::Internals::Peer(*form->Label1)->y();
  const Image before = Grab(*form, view);
  ClickAt(*form, arrow_x, arrow_y);
  ClickAt(*form, arrow_x, arrow_y);
  Pump(100);
  EXPECT_LT(ui::Internals::Peer(*form->Label1)->y(), top_before) << "the view did not scroll";
  EXPECT_GT(Grab(*form, view).Differences(before), 0) << "the screen did not change";
}
