// The painted figure: under a compositing manager every timed run says when
// the screen showed its last picture, and how that was found out; without
// one it has no such figure. The display the tests run on says which to
// expect in DRAWBENCH_EXPECT_PAINT (frame-sync under mutter, observer under
// picom; unset means no compositing manager runs, as under plain openbox).
#include "window_support.h"

#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <X11/extensions/sync.h>

#include <signal.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>
#include <vector>


using namespace support;

namespace {

std::string ExpectedMethod() {
  const char* method = std::getenv("DRAWBENCH_EXPECT_PAINT");
  return method && *method ? method : "none";
}

// What the screen shows where the window's client area lies: the
// compositor's output, read from the root window.
Image OnScreen(const ui::TForm& form, const ui::TRect& rect) {
  XSync(XDisplay(), False);
  int x = 0, y = 0;
  Window child;
  XTranslateCoordinates(XDisplay(), ui::x11::WindowOf(form), RootWindow(XDisplay(), XScreen()), rect.Left, rect.Top, &x,
                        &y, &child);
  Image image;
  XImage* xi = XGetImage(XDisplay(), RootWindow(XDisplay(), XScreen()), x, y, static_cast<unsigned>(rect.Width()),
                         static_cast<unsigned>(rect.Height()), AllPlanes, ZPixmap);
  if (!xi) return image;
  image.Width = rect.Width();
  image.Height = rect.Height();
  for (int row = 0; row < image.Height; ++row)
    for (int col = 0; col < image.Width; ++col)
      image.Pixels.push_back(static_cast<uint32_t>(XGetPixel(xi, col, row)) & 0xFFFFFF);
  XDestroyImage(xi);
  return image;
}

// Blanks `rect` in `image`: the result label, changed after the painted
// reading, may be on its way to the screen when the test reads it.
void Blank(Image& image, const ui::TRect& rect) {
  for (int y = std::max(0, rect.Top); y < std::min(image.Height, rect.Bottom); ++y)
    for (int x = std::max(0, rect.Left); x < std::min(image.Width, rect.Right); ++x)
      image.Pixels[static_cast<size_t>(y) * image.Width + x] = 0;
}

ui::TRect Bounds(const ui::TControl& control) {
  return ui::Rect(control.Left, control.Top, control.Left + control.Width, control.Top + control.Height);
}

}  // namespace

using PaintedFigure = FormTest;

TEST_F(PaintedFigure, EveryTimedTestReportsTheMethodAndWhenTheScreenShowedItsLastPicture) {
  const std::string expected = ExpectedMethod();
  if (expected != "none") {
    // mutter opens a window with an animation, and frames drawn during it
    // come before the screen shows them (seen: the first run's label stale
    // on the screen when the frame came): begin once the screen shows the
    // window as it is, and the animation is surely over.
    ASSERT_TRUE(PumpUntil([&] { return OnScreen(*form, form->Viewport()) == Grab(*form, form->Viewport()); }, 10000))
        << "the screen never showed the window as it is";
    Pump(1000);
  }
  for (const timed::TestInfo& test : timed::kTests) {
    SCOPED_TRACE(std::string(test.name));
    const TimedTestControls controls = ControlsOf(*form, test);
    controls.Edit->Text = test.group == timed::Group::Bar ? "3000" : "300";
    Pump(20);
    const ui::TRect label_before = Bounds(*controls.Result);
    controls.Button->OnClick(form);
    // Read at once, before the event loop runs or anything is drawn anew.
    Image screen = OnScreen(*form, form->Viewport());
    Image window = Grab(*form, form->Viewport());
    const TForm1::TimedRunRecord run = form->LastRun();
    for (const ui::TRect& label : {label_before, Bounds(*controls.Result)}) {
      Blank(screen, label);
      Blank(window, label);
    }
    const ui::TPaintedReading& painted = run.Painted;
    EXPECT_EQ(ui::PaintMethodName(painted.Method), expected);
    EXPECT_TRUE(ui::IsBareNumber(controls.Result->Caption)) << "the result label shows the drawn time only";
    if (expected == "none") {
      EXPECT_FALSE(painted.HasFigure());
      EXPECT_EQ(painted.Ns, 0);
      continue;
    }
    ASSERT_FALSE(painted.TimedOut) << "not painted within " << ui::PaintedBoundMs << " ms";
    EXPECT_GE(painted.Ns, run.StopNs) << "painted before the drawing was done";
    EXPECT_LE(painted.Ns - run.StopNs, int64_t{ui::PaintedBoundMs} * 1000000);
    EXPECT_EQ(screen.Differences(window), 0) << "the screen does not show the run's last picture once painted";
    std::printf("%-9s %-10s painted - drawn = %.3f ms\n", std::string(test.name).c_str(),
                ui::PaintMethodName(painted.Method), static_cast<double>(painted.Ns - run.StopNs) / 1e6);
    Pump(20);
  }
}

namespace {

// The window's frame counter (the second of _NET_WM_SYNC_REQUEST_COUNTER),
// as the X server holds it; nullopt without frame sync.
std::optional<int64_t> FrameCounter(Display* display, Window window) {
  const std::vector<long> counters = ui::xwm::Property32(display, window, "_NET_WM_SYNC_REQUEST_COUNTER", XA_CARDINAL, 2);
  if (counters.size() != 2) return std::nullopt;
  XSyncValue value;
  if (!XSyncQueryCounter(display, static_cast<XSyncCounter>(counters[1]), &value)) return std::nullopt;
  return (static_cast<int64_t>(XSyncValueHigh32(value)) << 32) | XSyncValueLow32(value);
}

// What the window manager sends before it resizes a window: "set your
// frame counter to `value` once you have caught up".
void SendSyncRequest(Display* display, Window window, int64_t value) {
  // The last item asks for the extended (frame) counter.
  ui::xwm::SendClientMessage(display, window, "WM_PROTOCOLS",
                             {static_cast<long>(XInternAtom(display, "_NET_WM_SYNC_REQUEST", False)), CurrentTime,
                              static_cast<long>(value & 0xFFFFFFFF), static_cast<long>(value >> 32), 1},
                             ui::xwm::Recipient::Owner);
  XSync(display, False);
}

}  // namespace

// The window manager's sync requests are answered between runs, from the
// event loop, and during a run's wait for the frame, where nothing else of
// the window's may be dispatched: an event queued beside the request stays
// queued for the event loop.
TEST_F(PaintedFigure, SyncRequestsAreAnsweredAndNothingElseIsDispatchedDuringARun) {
  if (ExpectedMethod() != "frame-sync") GTEST_SKIP() << "frame sync only";
  Display* wm = XOpenDisplay(DisplayString(XDisplay()));
  ASSERT_NE(wm, nullptr);
  const Window window = ui::x11::WindowOf(*form);
  ASSERT_TRUE(FrameCounter(wm, window).has_value()) << "the window has no frame counter";

  SendSyncRequest(wm, window, 4800);
  ASSERT_TRUE(PumpUntil([&] { return FrameCounter(wm, window) == 4800; }, 3000))
      << "the event loop left a sync request unanswered";

  // A run: the request and another message (one the event loop would take)
  // arrive before it starts.
  ui::xwm::SendClientMessage(wm, window, "DRAWBENCH_TEST_MARK", {}, ui::xwm::Recipient::Owner);
  SendSyncRequest(wm, window, 9600);
  XSync(XDisplay(), False);  // both are in our queue now
  const TimedTestControls label = ControlsOf(*form, timed::kTests[0]);
  label.Edit->Text = "50";
  label.Button->OnClick(form);
  EXPECT_FALSE(form->LastRun().Painted.TimedOut);
  // The run's frame came after the answer: the counter went on from 9600.
  EXPECT_GE(FrameCounter(wm, window).value_or(0), 9600) << "the run left the sync request unanswered";
  Atom mark = XInternAtom(wm, "DRAWBENCH_TEST_MARK", False);
  const auto is_mark = [](Display*, XEvent* event, XPointer arg) -> Bool {
    return event->type == ClientMessage && event->xclient.message_type == *reinterpret_cast<Atom*>(arg);
  };
  XEvent left;
  EXPECT_TRUE(XCheckIfEvent(XDisplay(), &left, is_mark, reinterpret_cast<XPointer>(&mark)))
      << "the run took or dispatched an event that was not its own";
  XCloseDisplay(wm);
}

// With the compositing manager held (stopped) for a known time while a test
// runs, nothing can reach the screen before it goes on: an honest painted
// figure ends after the hold, whichever method found it.
TEST_F(PaintedFigure, AHeldCompositorHoldsThePaintedFigure) {
  const char* pid_text = std::getenv("WITH_DISPLAY_CM_PID");
  if (ExpectedMethod() == "none" || !pid_text || !ui::IsBareNumber(std::string_view(pid_text)))
    GTEST_SKIP() << "needs a compositing manager whose process the display script names";
  const pid_t compositor = static_cast<pid_t>(std::atol(pid_text));
  ASSERT_TRUE(PumpUntil([&] { return OnScreen(*form, form->Viewport()) == Grab(*form, form->Viewport()); }, 10000));
  Pump(1000);
  struct Resume {  // the compositor goes on, whatever the test does
    pid_t pid;
    ~Resume() { kill(pid, SIGCONT); }
  } resume{compositor};
  for (const size_t t : {size_t{0}, size_t{13}}) {  // a label and a bar: windowless and windowed
    const timed::TestInfo& test = timed::kTests[t];
    SCOPED_TRACE(std::string(test.name));
    const TimedTestControls controls = ControlsOf(*form, test);
    controls.Edit->Text = "200";
    Pump(100);
    ASSERT_EQ(kill(compositor, SIGSTOP), 0);
    std::atomic<int64_t> resumed{0};
    std::thread holder([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      resumed = ui::ReadClock().Ns;
      kill(compositor, SIGCONT);
    });
    controls.Button->OnClick(form);
    holder.join();
    const TForm1::TimedRunRecord run = form->LastRun();
    EXPECT_LT(run.StopNs, resumed.load()) << "the drawn figure waited for the compositor";
    ASSERT_FALSE(run.Painted.TimedOut);
    EXPECT_GE(run.Painted.Ns, resumed.load()) << "painted while the compositor was stopped";
  }
}
