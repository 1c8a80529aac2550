// The window on an output smaller than its layout (scroll bars), at the
// output's buffer scale and after it changes, and the clipboard shared with
// other programs. Run under scripts/with-display.sh --wayland weston with a
// 600x400 output (in surface coordinates) and the scale WITH_SCALE names.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "Unit1.h"
#include "display.h"
#include "wayland/wl_access.h"

namespace {

bool PumpUntil(const std::function<bool()>& done, int ms = 3000) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (!done() && std::chrono::steady_clock::now() < end) ui::PumpEvents(10);
  return done();
}

// Runs a shell command while the window's loop goes on (it may be the one
// that serves the command's request), and gives its output.
std::string RunWhilePumping(const std::string& command) {
  std::string out;
  bool done = false;
  std::thread runner([&] {
    if (FILE* pipe = popen(command.c_str(), "r")) {
      char chunk[256];
      size_t n;
      while ((n = fread(chunk, 1, sizeof chunk, pipe)) > 0) out.append(chunk, n);
      pclose(pipe);
    }
    __atomic_store_n(&done, true, __ATOMIC_RELEASE);
  });
  while (!__atomic_load_n(&done, __ATOMIC_ACQUIRE)) ui::PumpEvents(10);
  runner.join();
  return out;
}

// The client area sampled on a grid, as the compositor is given it.
std::vector<uint32_t> Sample(const ui::TForm& form) {
  std::vector<uint32_t> pixels;
  for (int y = 2; y < form.ClientHeight(); y += 13)
    for (int x = 2; x < form.ClientWidth(); x += 17) pixels.push_back(ui::wayland::FormPixel(form, x, y));
  return pixels;
}

// The share of samples that differ by more than antialiasing does.
double Differing(const std::vector<uint32_t>& a, const std::vector<uint32_t>& b) {
  if (a.size() != b.size() || a.empty()) return 1.0;
  int differ = 0;
  for (size_t i = 0; i < a.size(); ++i)
    for (int shift : {0, 8, 16})
      if (std::abs(static_cast<int>((a[i] >> shift) & 0xFF) - static_cast<int>((b[i] >> shift) & 0xFF)) > 0x40) {
        ++differ;
        break;
      }
  return static_cast<double>(differ) / static_cast<double>(a.size());
}

class OutputTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ui::Application->Initialize();
    ui::Application->CreateForm(Form1);
    Form1->Show();
    PumpUntil([] { return Form1->Visible(); });
  }
  static void TearDownTestSuite() { ui::Application->DestroyForms(); }
  static int Scale() {
    const char* scale = std::getenv("WITH_SCALE");
    return scale ? std::atoi(scale) : 1;
  }
};

// Larger than the output, the window fits it and shows both scroll bars,
// their arrows scroll the view, and a size that holds the layout shows it
// from its origin again without bars.
TEST_F(OutputTest, OnASmallOutputTheWindowFitsAndScrolls) {
  ASSERT_GT(Form1->OuterWidth(), 600) << "the test needs a layout wider than the output";
  ASSERT_GT(Form1->OuterHeight(), 400) << "the test needs a layout taller than the output";
  EXPECT_LE(Form1->ClientWidth(), 600);
  EXPECT_LE(Form1->ClientHeight(), 400);
  const ui::TRect view = Form1->Viewport();
  const int bar = Form1->ClientWidth() - view.Right;
  ASSERT_EQ(bar, 16) << "no vertical scroll bar";
  ASSERT_EQ(Form1->ClientHeight() - view.Bottom, 16) << "no horizontal scroll bar";

  // Drawn as the X11 build's bars are (pixels read from FLTK's scroll bars
  // under Xvfb): raised end boxes with a black arrow, the trough a darker grey.
  const ui::TRect up = ui::Rect(view.Right, 0, view.Right + bar, bar);
  const ui::TRect down = ui::Rect(view.Right, view.Bottom - bar, view.Right + bar, view.Bottom);
  const ui::TRect left = ui::Rect(0, view.Bottom, bar, view.Bottom + bar);
  const ui::TRect right = ui::Rect(view.Right - bar, view.Bottom, view.Right, view.Bottom + bar);
  struct Pixel {
    int X, Y;
    uint32_t Color;
  };
  struct Box {
    const char* Name;
    ui::TRect At;
    Pixel Point, Off;  // the arrow's point, and a pixel beside it
  };
  const Pixel edges[] = {{0, 0, 0xF8F7F6}, {15, 0, 0x000000}, {1, 1, 0xE3E0DB}, {14, 1, 0xABA497},
                         {1, 14, 0xABA497}, {0, 15, 0x000000}, {2, 2, ui::clBtnFace}};
  for (const Box& box : {Box{"up", up, {7, 5, 0}, {7, 4, ui::clBtnFace}}, Box{"down", down, {7, 9, 0}, {7, 10, ui::clBtnFace}},
                         Box{"left", left, {5, 7, 0}, {4, 7, ui::clBtnFace}}, Box{"right", right, {9, 7, 0}, {10, 7, ui::clBtnFace}}}) {
    SCOPED_TRACE(box.Name);
    for (const Pixel& p : edges)
      EXPECT_EQ(ui::wayland::FormPixel(*Form1, box.At.Left + p.X, box.At.Top + p.Y), p.Color) << "at " << p.X << "," << p.Y;
    for (const Pixel& p : {box.Point, box.Off})
      EXPECT_EQ(ui::wayland::FormPixel(*Form1, box.At.Left + p.X, box.At.Top + p.Y), p.Color) << "at " << p.X << "," << p.Y;
  }
  const uint32_t trough = ui::wayland::FormPixel(*Form1, view.Right + bar / 2, down.Top - 2);
  EXPECT_EQ(trough, 0xB4AEA1u);
  EXPECT_EQ(ui::wayland::FormPixel(*Form1, view.Right + 2, view.Bottom + 2), Form1->Color) << "the corner between the bars";
  // A windowed control that reaches under the bar is cut at the view: a
  // full progress bar's fill shows nowhere in the bar.
  const ui::TRect far_bar = Form1->ProgressBar2->WindowRect();
  ASSERT_GT(far_bar.Right, view.Right) << "the test needs a windowed control under the bar";
  Form1->ProgressBar2->Position = Form1->ProgressBar2->Max;
  ui::PumpEvents(50);
  ASSERT_EQ(ui::wayland::FormPixel(*Form1, view.Right - 2, (far_bar.Top + far_bar.Bottom) / 2), ui::clHighlight);
  for (int x = view.Right; x < view.Right + bar; ++x)
    EXPECT_NE(ui::wayland::FormPixel(*Form1, x, (far_bar.Top + far_bar.Bottom) / 2), ui::clHighlight) << "at x " << x;

  const ui::TRect label = Form1->Label1->WindowRect();
  const std::vector<uint32_t> before = Sample(*Form1);
  ui::wayland::SimulateClick(*Form1, down.Left + bar / 2, down.Top + bar / 2);
  ui::wayland::SimulateClick(*Form1, down.Left + bar / 2, down.Top + bar / 2);
  ui::wayland::SimulateClick(*Form1, right.Left + bar / 2, right.Top + bar / 2);
  ASSERT_TRUE(PumpUntil([&] { return Form1->Label1->WindowRect().Top < label.Top; })) << "the view did not scroll down";
  EXPECT_EQ(Form1->Label1->WindowRect().Left, label.Left - 16) << "the view did not scroll across";
  EXPECT_GT(Differing(Sample(*Form1), before), 0.05) << "the picture did not change";
  ui::WaitForDisplay();
  EXPECT_TRUE(ui::wayland::ShownMatchesPicture(*Form1));
  if (const char* dir = std::getenv("DRAWBENCH_SCREENSHOTS")) {
    EXPECT_TRUE(ui::wayland::WriteFormPng(*Form1, std::string(dir) + "/wayland-scrolled-scale" + std::to_string(Scale()) + ".png"));
  }

  // To the far corner: the layout's far edge meets the view's.
  Form1->ScrollTo(100000, 100000);
  int right_edge = 0, bottom_edge = 0;
  for (const auto& c : Form1->Controls()) {
    right_edge = std::max(right_edge, c->WindowRect().Right);
    bottom_edge = std::max(bottom_edge, c->WindowRect().Bottom);
  }
  EXPECT_EQ(right_edge, Form1->Viewport().Right);
  EXPECT_EQ(bottom_edge, Form1->Viewport().Bottom);
  ui::WaitForDisplay();  // throws if the compositor refused what the cut controls sent
  EXPECT_TRUE(ui::wayland::ShownMatchesPicture(*Form1));
}

// Scrolled to the far corner, then given the room of the whole layout: no
// bars, the layout from its origin. (mutter keeps a window within its
// output, so only where the compositor grants the size.)
TEST_F(OutputTest, RoomForTheLayoutShowsItFromItsOrigin) {
  Form1->ScrollTo(0, 0);
  const ui::TRect label = Form1->Label1->WindowRect();
  int layout_w = 0, layout_h = 0;
  for (const auto& c : Form1->Controls()) {
    layout_w = std::max(layout_w, c->WindowRect().Right);
    layout_h = std::max(layout_h, c->WindowRect().Bottom);
  }
  Form1->ScrollTo(100000, 100000);
  ASSERT_LT(Form1->Label1->WindowRect().Top, label.Top) << "the test needs a scrolled view";
  Form1->SetClientSize(layout_w + 40, layout_h + 40);
  ui::PumpEvents(100);
  EXPECT_EQ(Form1->ClientWidth(), layout_w + 40);
  EXPECT_EQ(Form1->Viewport().Width(), Form1->ClientWidth()) << "a vertical scroll bar is still shown";
  EXPECT_EQ(Form1->Viewport().Height(), Form1->ClientHeight()) << "a horizontal scroll bar is still shown";
  EXPECT_EQ(Form1->Label1->WindowRect().Left, label.Left);
  EXPECT_EQ(Form1->Label1->WindowRect().Top, label.Top);
  ui::WaitForDisplay();
  EXPECT_TRUE(ui::wayland::ShownMatchesPicture(*Form1));
}

// The pictures are drawn at the output's scale from the start, and drawn
// again at a new scale when the output's changes while the window is open.
TEST_F(OutputTest, PicturesFollowTheOutputScale) {
  EXPECT_EQ(ui::wayland::FormBufferScale(*Form1), Scale());
  const std::vector<uint32_t> at_start = Sample(*Form1);
  const int other = Scale() == 1 ? 2 : 1;
  for (const int scale : {other, Scale()}) {
    SCOPED_TRACE(testing::Message() << "at scale " << scale);
    ui::wayland::SimulateOutputScale(scale);
    EXPECT_TRUE(PumpUntil([&] { return ui::wayland::FormBufferScale(*Form1) == scale; }));
    ui::WaitForDisplay();
    EXPECT_TRUE(ui::wayland::ShownMatchesPicture(*Form1));
    // The same picture, text aside (drawn at another density).
    EXPECT_LT(Differing(Sample(*Form1), at_start), 0.03);
  }
}

// Ctrl+C in the edit puts its text on the clipboard other programs read
// (wl-paste); another program's copy (wl-copy) is what Ctrl+V pastes. The
// keys come from a virtual keyboard, so the compositor takes the selection
// from the window as from any focused program. Needs sway (with-display.sh --wayland sway).
TEST_F(OutputTest, ClipboardAcrossPrograms) {
  ASSERT_STREQ(std::getenv("WITH_COMPOSITOR"), "sway");
  Form1->Edit1->Text = "copied 1";
  ASSERT_TRUE(Form1->Edit1->SetFocus());
  // One virtual keyboard for both keys: the seat loses the keyboard when it
  // goes. Its first key waits until the window has bound the keyboard that
  // the new one gives the seat: a key pressed before is no key to it.
  int typed = -1;
  std::thread keys([&] { typed = std::system("wtype -s 1000 -M ctrl c -m ctrl -s 3000 -M ctrl v -m ctrl"); });
  std::string pasted;
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(3500);
  while (pasted != "copied 1" && std::chrono::steady_clock::now() < end) {
    pasted = RunWhilePumping("timeout 2 wl-paste --no-newline 2>/dev/null");
    ui::PumpEvents(50);
  }
  EXPECT_EQ(pasted, "copied 1") << "another program does not read the edit's copy";

  RunWhilePumping("wl-copy 'pasted 2'");
  Form1->Edit1->Text = "";
  EXPECT_TRUE(PumpUntil([] { return AnsiString(Form1->Edit1->Text).str() == "pasted 2"; }, 5000))
      << "the edit holds \"" << AnsiString(Form1->Edit1->Text).str() << "\" instead of another program's copy";
  keys.join();
  EXPECT_EQ(typed, 0) << "wtype failed";
}

}  // namespace
