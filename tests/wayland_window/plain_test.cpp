// The window where libdecor does not frame it (missing, failed to start, or
// DRAWBENCH_WAYLAND_PLAIN_TOPLEVEL=1 as here): a plain xdg toplevel that
// still opens, runs a timed test with its painted figure, shows the error
// box over it and closes. Run under scripts/with-display.sh --wayland.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>

#include "Unit1.h"
#include "display.h"
#include "wayland/wl_access.h"

namespace {

class PlainToplevel : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ui::Application->Initialize();
    ui::Application->CreateForm(Form1);
    Form1->Show();
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    while (!Form1->Visible() && std::chrono::steady_clock::now() < end) ui::PumpEvents(10);
  }
  static void TearDownTestSuite() { ui::Application->DestroyForms(); }
};

// No frame of ours takes its share of the layout's size: the client area
// is all of it, as on X11 without a window manager.
TEST_F(PlainToplevel, OpensWithTheWholeLayoutAsClientArea) {
  ASSERT_STREQ(std::getenv("DRAWBENCH_WAYLAND_PLAIN_TOPLEVEL"), "1");
  ASSERT_TRUE(Form1->Visible());
  EXPECT_EQ(Form1->ClientWidth(), Form1->OuterWidth());
  EXPECT_EQ(Form1->ClientHeight(), Form1->OuterHeight());
  const ui::TRect button = Form1->Button1->WindowRect();
  EXPECT_EQ(ui::wayland::FormPixel(*Form1, button.Left, button.Top), 0xF8F7F6u);  // the raised edge's light grey
}

TEST_F(PlainToplevel, ATimedTestGivesItsFigures) {
  const timed::TestInfo& test = timed::kTests.front();
  const TimedTestControls controls = ControlsOf(*Form1, test);
  Form1->Edit1->Text = "300";
  controls.Result->Caption = "čas v ms";
  controls.Button->Click();
  EXPECT_TRUE(ui::IsBareNumber(AnsiString(controls.Result->Caption))) << AnsiString(controls.Result->Caption).str();
  EXPECT_TRUE(Form1->LastRun().Painted.HasFigure());
  EXPECT_TRUE(ui::wayland::ShownMatchesPicture(*Form1));
}

// The error box is a plain toplevel too, its parent the form's.
TEST_F(PlainToplevel, ErrorShowsInTheModalBox) {
  std::optional<std::string> seen;
  ui::TTimer closer(100, [&] {
    if (auto box = ui::Application->ModalBox()) {
      seen = box->Message;
      ui::Application->CloseModalBox();
    }
  });
  ui::Application->ShowException(std::runtime_error("plain error box"));
  EXPECT_EQ(seen, "plain error box");
  EXPECT_FALSE(ui::Application->ModalBox().has_value());
}

TEST_F(PlainToplevel, CloseAskedTerminates) {
  EXPECT_FALSE(ui::Application->Terminated());
  ui::wayland::SimulateClose(*Form1);
  EXPECT_TRUE(ui::Application->Terminated());
}

}  // namespace
