// What the platform says about the display and about whether the window
// was shown, checked against plain Xlib and against real disturbances.
#include "window_support.h"

#include <cstring>

using namespace support;

using DisplayCalls = FormTest;

TEST_F(DisplayCalls, FactsAreThoseOfTheConnection) {
  Display* const x = XDisplay();
  const ui::TDisplayFacts facts = ui::DisplayFacts();
  EXPECT_EQ(facts.Name, DisplayString(x));
  EXPECT_EQ(facts.Vendor, ServerVendor(x));
  EXPECT_EQ(facts.Release, VendorRelease(x));
  EXPECT_EQ(facts.ScreenWidth, DisplayWidth(x, XScreen()));
  EXPECT_EQ(facts.ScreenHeight, DisplayHeight(x, XScreen()));
  EXPECT_EQ(facts.Depth, DefaultDepth(x, XScreen()));
  EXPECT_EQ(facts.ConnectionFd, ConnectionNumber(x));
  // A compositing manager is known by its selection, whichever window
  // manager runs.
  char selection[32];
  std::snprintf(selection, sizeof selection, "_NET_WM_CM_S%d", XScreen());
  const bool cm = XGetSelectionOwner(x, XInternAtom(x, selection, False)) != None;
  EXPECT_EQ(ui::CompositingManagerRunning(), cm);
  EXPECT_EQ(facts.CompositingManager.has_value(), cm);
}

TEST_F(DisplayCalls, TheRendererProbeAnswersFromItsChild) {
  ui::TRendererProbe probe(ui::DisplayFacts().Name);
  const ui::TRendererProbe::TAnswer answer = probe.Result();
  EXPECT_TRUE(answer.Answered) << answer.How;
  EXPECT_FALSE(answer.How.empty());
}

// A run that was disturbed says how; one that was not says nothing.
struct Disturbance {
  const char* Name;
  bool (*Do)(const ui::TForm& form);  // false: this display cannot do it
  const char* Says;                   // part of what Disturbance() says; "" for nothing
};

const Disturbance kDisturbances[] = {
    {"nothing", [](const ui::TForm&) { return true; }, ""},
    {"covered", [](const ui::TForm& f) { return CoverAndUncover(f), true; }, "covered"},
    {"minimised", [](const ui::TForm& f) { return MinimiseAndRestore(f); }, "minimised"},
};

TEST_F(DisplayCalls, TheShownWatchSeesWhatHidTheWindow) {
  ui::TShownWatch watch(*form);
  Pump(100);
  ASSERT_EQ(watch.NotShownNow(), "") << "the test needs the window shown in full";
  for (const Disturbance& d : kDisturbances) {
    SCOPED_TRACE(d.Name);
    watch.Arm();
    if (!d.Do(*form)) continue;  // no window manager minimises here
    const std::string said = watch.Disturbance();
    if (!*d.Says)
      EXPECT_EQ(said, "");
    else
      EXPECT_NE(said.find(d.Says), std::string::npos) << said;
  }
}
