// The time a test shows must include the display's carrying out of the
// drawing, not only its queueing. Another client holds the X server for a
// known time from the test's first paint on: the server carries out none of
// the test's later requests before the hold ends, so an honest time spans
// the hold. The hold starts inside the run, not before the click: the run
// waits for the display before its first clock reading (the busy cursor is
// shown by then), so a hold already in force then is no part of its time.
#include "window_support.h"


#include <chrono>
#include <thread>

using namespace support;

namespace {

// One test of each group; all share one timed-run frame.
struct TimedCase {
  const char* Name;
  void (TForm1::*Click)(TObject*);
  ui::TEdit* TForm1::*Edit;
  ui::TLabel* TForm1::*Result;
  ui::TControl* (*Target)(const TForm1&);  // what the test paints
};

const TimedCase kCases[] = {
    {"Button1: label", &TForm1::Button1Click, &TForm1::Edit1, &TForm1::Label1,
     [](const TForm1& f) -> ui::TControl* { return f.LabelTest; }},
    {"Button9: growing label", &TForm1::Button9Click, &TForm1::Edit2, &TForm1::Label100,
     [](const TForm1& f) -> ui::TControl* { return f.LabelTest2; }},
    {"Button15: progress bar", &TForm1::Button15Click, &TForm1::Edit3, &TForm1::Label110,
     [](const TForm1& f) -> ui::TControl* { return f.ProgressBar1; }},
};

constexpr auto kHold = std::chrono::milliseconds(300);

}  // namespace

using HonestTiming = FormTest;

TEST_F(HonestTiming, TheTimeShownIncludesTheDisplaysWork) {
  Display* other = XOpenDisplay(DisplayString(XDisplay()));
  ASSERT_NE(other, nullptr);
  for (const TimedCase& c : kCases) {
    SCOPED_TRACE(c.Name);
    (form->*c.Edit)->Text = "5";
    XSync(XDisplay(), False);  // nothing of ours is waiting before the run

    std::chrono::steady_clock::time_point grabbed, released;
    std::thread holder;
    ui::TControl* target = c.Target(*form);
    target->AfterPaint = [&](ui::TControl*) {
      if (holder.joinable()) return;
      XGrabServer(other);
      XSync(other, False);  // the hold is in force
      grabbed = std::chrono::steady_clock::now();
      holder = std::thread([&] {
        std::this_thread::sleep_for(kHold);
        released = std::chrono::steady_clock::now();
        XUngrabServer(other);
        XFlush(other);
      });
    };
    TForm1* const window = form;  // gcc's vptr check misfires on (form->*h)(form)
    (window->*c.Click)(window);
    target->AfterPaint = nullptr;
    ASSERT_TRUE(holder.joinable()) << "the test painted nothing";
    holder.join();

    const AnsiString shown = (form->*c.Result)->Caption;
    ASSERT_TRUE(ui::IsBareNumber(shown)) << shown.c_str();
    const auto held = std::chrono::duration_cast<std::chrono::milliseconds>(released - grabbed).count();
    // Half the hold as the bound: a busy machine may delay the thread that
    // ends it; a time taken without waiting for the display is close to zero.
    EXPECT_GE(ui::StrToIntDef(shown, -1), held / 2) << "the time was read before the display had drawn";
    Pump(20);
  }
  XCloseDisplay(other);
}
