// Escape during a runaway test: a real key press through the X server ends
// the running test (and a run-all's later tests) at once, the result label
// shows the time so far marked as stopped, the busy cursor shows only while
// the run lasts, and Escape with no test running does nothing. Then pasted
// cycle counts: kept as pasted, trailing spaces and the length limit included.
#include "window_support.h"

#include <X11/extensions/XTest.h>
#include <X11/extensions/Xfixes.h>
#include <X11/keysym.h>

#undef Button1  // Xlib's, not the form's

#include <chrono>
#include <cstring>
#include <regex>
#include <string>
#include <thread>
#include <vector>

using namespace support;

namespace {

constexpr const char* kTime = "čas v ms";
constexpr const char* kRunaway = "$7FFFFFFF";  // hours of cycles in every group

// The cursor image's pixels; what the pointer looks like where it is.
std::vector<unsigned long> CursorImage(Display* display) {
  std::vector<unsigned long> pixels;
  if (XFixesCursorImage* image = XFixesGetCursorImage(display)) {
    pixels.assign(image->pixels, image->pixels + static_cast<size_t>(image->width) * image->height);
    XFree(image);
  }
  return pixels;
}

// Another client: after `delay` it looks at the cursor over the form and
// presses Escape through the server, as the user would, to whatever has the
// focus. The handler under test blocks the form's thread meanwhile.
class DelayedEscape {
 public:
  DelayedEscape(std::chrono::milliseconds delay) : name_(DisplayString(XDisplay())) {
    thread_ = std::thread([this, delay] {
      Display* display = XOpenDisplay(name_.c_str());
      if (!display) return;
      std::this_thread::sleep_for(delay);
      CursorDuringRun = CursorImage(display);
      const KeyCode escape = XKeysymToKeycode(display, XK_Escape);
      XTestFakeKeyEvent(display, escape, True, CurrentTime);
      XTestFakeKeyEvent(display, escape, False, CurrentTime);
      XSync(display, False);
      Pressed = std::chrono::steady_clock::now();
      XCloseDisplay(display);
    });
  }
  ~DelayedEscape() { Join(); }
  void Join() {
    if (thread_.joinable()) thread_.join();
  }
  std::vector<unsigned long> CursorDuringRun;
  std::chrono::steady_clock::time_point Pressed;

 private:
  std::string name_;
  std::thread thread_;
};

struct EscapeCase {
  const char* Name;
  ui::TButton* TForm1::*Button;
  ui::TEdit* TForm1::*Edit;
  ui::TLabel* TForm1::*Stopped;                  // the result of the test that runs when Escape comes
  std::vector<ui::TLabel* TForm1::*> NeverRun;  // a run-all's later results
};

const EscapeCase kCases[] = {
    {"Button70 counter run-all",
     &TForm1::Button70,
     &TForm1::Edit1,
     &TForm1::Label1,
     {&TForm1::Label2, &TForm1::Label3, &TForm1::Label4, &TForm1::Label10, &TForm1::Label20, &TForm1::Label30,
      &TForm1::Label40}},
    {"Button14 growing run-all",
     &TForm1::Button14,
     &TForm1::Edit2,
     &TForm1::Label100,
     {&TForm1::Label101, &TForm1::Label102, &TForm1::Label103, &TForm1::Label104}},
    {"Button15 bar step 1", &TForm1::Button15, &TForm1::Edit3, &TForm1::Label110, {}},
    {"Button16 bar step H/to", &TForm1::Button16, &TForm1::Edit3, &TForm1::Label111, {}},
};

// The pointer on the form, off every control, so the form's own cursor shows.
void PointerOnForm(const TForm1& form) {
  int x = 0, y = 0;
  Window child;
  XTranslateCoordinates(XDisplay(), ui::x11::WindowOf(form), RootWindow(XDisplay(), XScreen()), 0, 0, &x, &y, &child);
  const ui::TControl& below = *form.Bevel1;
  XTestFakeMotionEvent(XDisplay(), XScreen(), x + below.WindowRect().Left + 30, y + below.WindowRect().Top + 4, CurrentTime);
  XSync(XDisplay(), False);
  Pump(50);
}

}  // namespace

using EscapeTest = FormTest;

TEST_F(EscapeTest, StopsTheRunningTestAndARunAllWithAMarkedTime) {
  for (const EscapeCase& c : kCases) {
    SCOPED_TRACE(c.Name);
    (form->*c.Edit)->Text = kRunaway;
    PointerOnForm(*form);
    const std::vector<unsigned long> idle_cursor = CursorImage(XDisplay());
    const AnsiString before = (form->*c.Stopped)->Caption;

    DelayedEscape escape(std::chrono::milliseconds(700));
    (form->*c.Button)->Click();  // what a click does: returns when the run ends
    const auto returned = std::chrono::steady_clock::now();
    escape.Join();
    // Loose, for shared machines: the run itself would take hours.
    EXPECT_LT(returned - escape.Pressed, std::chrono::seconds(1));

    const AnsiString shown = (form->*c.Stopped)->Caption;
    std::smatch parts;
    ASSERT_TRUE(std::regex_match(shown.str(), parts, std::regex("([0-9]+)…"))) << shown.str();
    // The time up to the stop: at least the wait before Escape, not the run's.
    EXPECT_GE(std::stoi(parts[1]), 500) << shown.str();
    EXPECT_FALSE(ui::IsBareNumber(shown));
    const Image label = GrabControl(*(form->*c.Stopped));
    EXPECT_EQ(label.Differences(ExpectedText(label.Width, label.Height, shown, 0, 0)), 0)
        << "the marked time is not drawn as its text";
    for (auto later : c.NeverRun) EXPECT_EQ((form->*later)->Caption(), kTime) << "a later test of the run-all ran";

    EXPECT_FALSE(escape.CursorDuringRun.empty());
    EXPECT_NE(escape.CursorDuringRun, idle_cursor) << "no busy cursor during the run";
    Pump(50);
    EXPECT_EQ(CursorImage(XDisplay()), idle_cursor) << "the busy cursor stayed after the run";

    // A second Escape, now with no test running, changes nothing.
    PressKey(XK_Escape);
    Pump(100);
    EXPECT_EQ((form->*c.Stopped)->Caption(), shown);
    EXPECT_TRUE(form->Visible());
    EXPECT_FALSE(ui::Application->Terminated());
    (void)before;
  }
}

TEST_F(EscapeTest, EscapeWhileIdleLeavesTheNextRunWhole) {
  PressKey(XK_Escape);
  PressKey(XK_Escape);
  Pump(100);
  EXPECT_TRUE(form->Visible());
  EXPECT_FALSE(ui::Application->Terminated());
  form->Edit3->Text = "20000";
  form->Button15->Click();
  EXPECT_TRUE(ui::IsBareNumber(form->Label110->Caption())) << form->Label110->Caption().str();
  EXPECT_EQ(form->ProgressBar1->Position, 20000);
}

namespace {

struct PasteCase {
  const char* Pasted;
  const char* Text;     // what the edit holds afterwards
  const char* Counted;  // what Test Label counts to with it; nullptr: not run
};

const PasteCase kPastes[] = {
    {"5000 ", "5000 ", "1000"},  // not a number with its space: the default count, as when typed
    {"  77", "  77", "77"},
    {"40\n", "40", "40"},                        // a copied line's end is no part of the count
    {"1234567890123", "123456789", nullptr},  // the edit's 9 characters, as for typing
};

}  // namespace

TEST_F(EscapeTest, PasteKeepsWhatWasPastedUpToTheLengthLimit) {
  for (const PasteCase& p : kPastes) {
    SCOPED_TRACE(p.Pasted);
    form->Edit1->Text = "";
    ui::CopyToClipboard(p.Pasted);
    form->Edit1->PasteFromClipboard();
    Pump(50);
    EXPECT_EQ(form->Edit1->Text().str(), p.Text);
    if (!p.Counted) continue;
    form->Button1->Click();
    EXPECT_EQ(form->LabelTest->Caption().str(), p.Counted);
  }
}
