// The window on a Wayland compositor, natively: it opens without an X
// display, every timed test shows its figure, and an error reaches the
// modal box. Run under scripts/with-display.sh --wayland, against a private headless compositor.
#include <gtest/gtest.h>

#include <sys/types.h>
#include <dirent.h>
#include <signal.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>

#include "Unit1.h"
#include "display.h"
#include "wayland/wl_access.h"

namespace {

void PumpUntil(const std::function<bool()>& done, int ms = 3000) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (!done() && std::chrono::steady_clock::now() < end) ui::PumpEvents(10);
}

// The pids under `root` (itself included) whose command is `name`.
std::set<int> ProcessesNamed(int root, const std::string& name) {
  std::map<int, int> parent;
  std::map<int, std::string> command;
  if (DIR* proc = opendir("/proc")) {
    while (dirent* entry = readdir(proc)) {
      const int pid = std::atoi(entry->d_name);
      if (pid <= 0) continue;
      std::ifstream stat("/proc/" + std::string(entry->d_name) + "/stat");
      std::string line;
      if (!std::getline(stat, line)) continue;
      const size_t open = line.find('('), close = line.rfind(')');
      if (open == std::string::npos || close == std::string::npos) continue;
      command[pid] = line.substr(open + 1, close - open - 1);
      parent[pid] = std::atoi(line.c_str() + close + 4);  // ") S ppid"
    }
    closedir(proc);
  }
  std::set<int> found;
  for (const auto& [pid, comm] : command) {
    if (comm != name) continue;
    for (int p = pid; p > 1; p = parent.count(p) ? parent[p] : 0)
      if (p == root) found.insert(pid);
  }
  return found;
}

class WaylandWindow : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ui::Application->Initialize();
    ui::Application->CreateForm(Form1);
    Form1->Show();
    PumpUntil([] { return Form1->Visible(); });
  }
  static void TearDownTestSuite() { ui::Application->DestroyForms(); }
};

TEST_F(WaylandWindow, OpensNativelyWithoutAnXDisplay) {
  EXPECT_EQ(std::getenv("DISPLAY"), nullptr) << "the test must run without an X display";
  ASSERT_TRUE(Form1->Visible());
  EXPECT_NE(Form1->WindowHandle(), 0u);
  EXPECT_EQ(ui::wayland::CompositorName(), std::getenv("WITH_COMPOSITOR"));
  const char* compositor = std::getenv("WITH_DISPLAY_CM_PID");
  ASSERT_NE(compositor, nullptr);
  EXPECT_TRUE(ProcessesNamed(std::atoi(compositor), "Xwayland").empty()) << "the compositor started Xwayland";
  EXPECT_EQ(Form1->Controls().size(), 62u);
  // The client area is what the layout's size leaves inside the frame.
  EXPECT_LE(Form1->ClientWidth(), Form1->OuterWidth());
  EXPECT_LT(Form1->ClientHeight(), Form1->OuterHeight());
  // Windowed controls have a subsurface each; the rest are drawn by the form.
  int own = 0;
  for (const auto& c : Form1->Controls()) {
    const bool windowed = dynamic_cast<TStaticText*>(c.get()) || dynamic_cast<TProgressBar*>(c.get());
    EXPECT_EQ(c->HasOwnWindow(), windowed) << c->Name.str();
    own += c->HasOwnWindow();
  }
  EXPECT_EQ(own, 4);
  // Something is drawn: a button's raised edge (the light grey X11 shows
  // there), and a label's text has dark ink (antialiased, so not only black).
  const ui::TRect button = Form1->Button1->WindowRect();
  EXPECT_EQ(ui::wayland::FormPixel(*Form1, button.Left, button.Top), 0xF8F7F6u);
  bool ink = false;
  const ui::TRect label = Form1->Label500->WindowRect();
  for (int y = label.Top; y < label.Bottom && !ink; ++y)
    for (int x = label.Left; x < label.Right && !ink; ++x) {
      const uint32_t p = ui::wayland::FormPixel(*Form1, x, y);
      ink = ((p >> 16) & 0xFF) < 0x60 && ((p >> 8) & 0xFF) < 0x60 && (p & 0xFF) < 0x60;
    }
  EXPECT_TRUE(ink) << "Label500 shows no text";
  if (const char* dir = std::getenv("DRAWBENCH_SCREENSHOTS")) {
    EXPECT_TRUE(ui::wayland::WriteFormPng(*Form1, std::string(dir) + "/wayland-" + std::getenv("WITH_COMPOSITOR") + ".png"));
  }
}

// Each test button, through its click as the user's press gives it, puts
// its milliseconds into its result label, and the compositor says when it
// showed the run's last picture.
TEST_F(WaylandWindow, EveryTestButtonGivesItsFigure) {
  Form1->Edit1->Text = "300";
  Form1->Edit2->Text = "300";
  Form1->Edit3->Text = "300";
  for (const timed::TestInfo& test : timed::kTests) {
    SCOPED_TRACE(std::string(test.id));
    const TimedTestControls controls = ControlsOf(*Form1, test);
    controls.Result->Caption = "čas v ms";
    controls.Button->Click();
    EXPECT_TRUE(ui::IsBareNumber(AnsiString(controls.Result->Caption))) << AnsiString(controls.Result->Caption).str();
    const ui::TPaintedReading painted = Form1->LastRun().Painted;
    std::printf("%-34s %6s ms, painted %+.2f ms after the stop, flags %#x\n", std::string(test.id).c_str(),
                AnsiString(controls.Result->Caption).c_str(),
                painted.HasFigure() ? (painted.Ns - Form1->LastRun().StopNs) / 1e6 : 0.0, painted.Flags);
    EXPECT_STREQ(ui::PaintMethodName(painted.Method), "presentation-time");
    EXPECT_TRUE(painted.HasFigure());
    // Shown after the run began and within the bound of its end; it may
    // come before the drawn reading: a compositor that paints at once shows
    // the last commit before the client has read the round trip's answer.
    if (painted.HasFigure()) {
      EXPECT_GT(painted.Ns, Form1->LastRun().StartNs);
      EXPECT_LT(painted.Ns - Form1->LastRun().StopNs, int64_t{ui::PaintedBoundMs} * 1000000);
    }
    // Hundreds of commits through a pool of three buffers: the one shown
    // last holds the whole picture, not only the last cycle's change.
    EXPECT_TRUE(ui::wayland::ShownMatchesPicture(*Form1));
  }
  if (const char* dir = std::getenv("DRAWBENCH_SCREENSHOTS")) {
    EXPECT_TRUE(
        ui::wayland::WriteFormPng(*Form1, std::string(dir) + "/wayland-" + std::getenv("WITH_COMPOSITOR") + "-run.png"));
  }
}

// What a run shows is what the painted figure waits for: the run's last
// commit of any of the form's surfaces, whichever it is; with nothing
// committed in the run, no figure, without waiting out the bound.
TEST_F(WaylandWindow, PaintedFollowsTheRunsLastCommit) {
  struct Case {
    const char* what;
    bool in_run;
    std::function<void()> draw;
    bool figure;
  };
  int step = 0;
  const Case cases[] = {
      {"a label's change committed outside a run", false,
       [&] {
         Form1->Label1->Caption = ui::IntToStr(++step);
         Form1->Label1->Update();
       },
       false},
      {"a run that commits nothing", true, [] {}, false},
      {"a run whose label commits the form's surface", true,
       [&] {
         Form1->Label1->Caption = ui::IntToStr(++step);
         Form1->Label1->Update();
       },
       true},
      {"a run whose static text commits its own surface only", true,
       [&] { Form1->StaticText1->Caption = ui::IntToStr(++step); }, true},
      {"a run whose canvas drawing the end-of-run wait commits", true,
       [&] {
         Form1->PaintBox1->Canvas->Brush->Color = step++ % 2 ? ui::clWhite : ui::clBlack;
         Form1->PaintBox1->Canvas->FillRect(ui::Rect(0, 0, 8, 8));
       },
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ui::WaitForDisplay();
    ui::PumpEvents(20);
    std::optional<ui::TStoppableRun> run;
    if (c.in_run) run.emplace(*Form1);
    const int64_t before = ui::ReadClock().Ns;  // before the last commit
    c.draw();
    ui::WaitForDisplay();
    const int64_t drawn = ui::ReadClock().Ns;
    const auto start = std::chrono::steady_clock::now();
    const ui::TPaintedReading painted = ui::WaitForPainted(*Form1);
    const auto waited = std::chrono::steady_clock::now() - start;
    run.reset();
    EXPECT_EQ(painted.Method, ui::pmPresentation);
    EXPECT_EQ(painted.HasFigure(), c.figure);
    if (painted.HasFigure()) {
      // Not an answer to an earlier commit: shown after the last one was made.
      EXPECT_GT(painted.Ns, before);
      EXPECT_LT(painted.Ns - drawn, int64_t{ui::PaintedBoundMs} * 1000000);
      std::printf("%-55s painted %+.2f ms after drawn\n", c.what, (painted.Ns - drawn) / 1e6);
    } else {
      EXPECT_TRUE(painted.TimedOut);
      EXPECT_EQ(painted.Ns, 0);
      EXPECT_EQ(painted.Flags, 0u);
      EXPECT_LT(waited, std::chrono::milliseconds(ui::PaintedBoundMs / 4)) << "waited for a commit never asked about";
    }
  }
}

// Stops the compositor and continues it when it goes, whatever the test
// did meanwhile; a watchdog continues it after `hold` in any case, so that
// a wait with no bound of its own ends too (and is seen to take too long).
class THeldCompositor {
 public:
  THeldCompositor(int pid, std::chrono::milliseconds hold) : pid_(pid) {
    stopped_ = kill(pid_, SIGSTOP) == 0;
    if (stopped_)
      watchdog_ = std::thread([this, hold] {
        std::unique_lock<std::mutex> lock(mutex_);
        if (!released_.wait_for(lock, hold, [this] { return done_; })) kill(pid_, SIGCONT);
      });
  }
  ~THeldCompositor() {
    {
      const std::lock_guard<std::mutex> lock(mutex_);
      done_ = true;
    }
    released_.notify_one();
    if (watchdog_.joinable()) watchdog_.join();
    if (stopped_) kill(pid_, SIGCONT);
  }
  bool Stopped() const { return stopped_; }

 private:
  int pid_;
  bool stopped_ = false;
  std::mutex mutex_;
  std::condition_variable released_;
  bool done_ = false;
  std::thread watchdog_;
};

// A compositor that does not answer gives no painted figure, never a time
// made up in its place; the wait gives up after its bound. The run's commit
// is still unsent when the compositor stops: WaitForPainted sends it.
TEST_F(WaylandWindow, AHeldCompositorGivesNoPaintedFigure) {
  const int compositor = std::atoi(std::getenv("WITH_DISPLAY_CM_PID"));
  ASSERT_GT(compositor, 0);
  ui::TPaintedReading painted;
  std::chrono::steady_clock::duration waited{};
  {
    const ui::TStoppableRun run(*Form1);
    Form1->Label1->Caption = "held";
    Form1->Label1->Update();
    const THeldCompositor held(compositor, std::chrono::milliseconds(4 * ui::PaintedBoundMs));
    ASSERT_TRUE(held.Stopped());
    const auto start = std::chrono::steady_clock::now();
    painted = ui::WaitForPainted(*Form1);
    waited = std::chrono::steady_clock::now() - start;
  }
  EXPECT_EQ(painted.Method, ui::pmPresentation);
  EXPECT_TRUE(painted.TimedOut);
  EXPECT_FALSE(painted.HasFigure());
  EXPECT_EQ(painted.Ns, 0);
  EXPECT_GE(waited, std::chrono::milliseconds(ui::PaintedBoundMs));
  EXPECT_LT(waited, std::chrono::milliseconds(3 * ui::PaintedBoundMs));
  ui::WaitForDisplay();  // the compositor answers again
  // And the next run has its figure: the dropped feedback's late answer
  // does not stand in for it.
  Form1->Edit1->Text = "100";
  Form1->Button1->Click();
  EXPECT_TRUE(Form1->LastRun().Painted.HasFigure());
}

// The two run-alls fill every result label of their group.
TEST_F(WaylandWindow, RunAllsFillTheirGroup) {
  Form1->Edit1->Text = "200";
  Form1->Edit2->Text = "200";
  for (TButton* run_all : {Form1->Button70, Form1->Button14}) {
    const timed::Group group = run_all == Form1->Button70 ? timed::Group::Counter : timed::Group::Growing;
    for (const timed::TestInfo& test : timed::kTests)
      if (test.group == group) ControlsOf(*Form1, test).Result->Caption = "čas v ms";
    run_all->Click();
    for (const timed::TestInfo& test : timed::kTests) {
      if (test.group != group) continue;
      EXPECT_TRUE(ui::IsBareNumber(AnsiString(ControlsOf(*Form1, test).Result->Caption))) << test.id;
    }
  }
}

// Tab goes round the buttons and edits in tab order; typing into an edit
// stops at its MaxLength of 9; a click on a button runs its test.
TEST_F(WaylandWindow, KeyboardAndPointer) {
  constexpr uint32_t kTab = 0xff09, kBackSpace = 0xff08, kEnd = 0xff57;
  // Only buttons and edits take the focus: from Button1 (tab order 0) Tab
  // passes StaticText1 (1) and reaches Button2 (2).
  Form1->Button1->SetFocus();
  ui::wayland::SimulateKey(*Form1, kTab);
  ui::PumpEvents(20);
  EXPECT_EQ(Form1->ActiveControl(), Form1->Button2);
  ui::wayland::SimulateKey(*Form1, kTab, {}, true);
  ui::PumpEvents(20);
  EXPECT_EQ(Form1->ActiveControl(), Form1->Button1);

  Form1->Edit1->Text = "";
  ASSERT_TRUE(Form1->Edit1->SetFocus());
  for (char c : std::string("12345678901")) ui::wayland::SimulateKey(*Form1, static_cast<uint32_t>(c), std::string(1, c));
  ui::PumpEvents(20);
  EXPECT_EQ(AnsiString(Form1->Edit1->Text).str(), "123456789");
  ui::wayland::SimulateKey(*Form1, kEnd);
  ui::wayland::SimulateKey(*Form1, kBackSpace);
  ui::wayland::SimulateKey(*Form1, '0', "0");
  ui::PumpEvents(20);
  EXPECT_EQ(AnsiString(Form1->Edit1->Text).str(), "123456780");
  // The program's own text is taken whole.
  Form1->Edit1->Text = "12345678901";
  EXPECT_EQ(AnsiString(Form1->Edit1->Text).str(), "12345678901");

  Form1->Edit1->Text = "250";
  Form1->Label1->Caption = "čas v ms";
  const ui::TRect button = Form1->Button1->WindowRect();
  ui::wayland::SimulateClick(*Form1, button.Left + 5, button.Top + 5);
  ui::PumpEvents(50);
  EXPECT_TRUE(ui::IsBareNumber(AnsiString(Form1->Label1->Caption))) << AnsiString(Form1->Label1->Caption).str();
  EXPECT_EQ(Form1->ActiveControl(), Form1->Button1);
}

// An error in a handler reaches the modal box, which its OK closes; the
// timer that closes it fires inside the box's own loop.
TEST_F(WaylandWindow, ErrorShowsInTheModalBox) {
  std::optional<ui::TApplication::TModalBox> seen;
  ui::TTimer closer(100, [&] {
    if (auto box = ui::Application->ModalBox()) {
      seen = box;
      if (const char* dir = std::getenv("DRAWBENCH_SCREENSHOTS")) {
        EXPECT_TRUE(ui::wayland::WriteModalBoxPng(std::string(dir) + "/wayland-" + std::getenv("WITH_COMPOSITOR") +
                                                  "-error.png"));
      }
      ui::Application->CloseModalBox();
    }
  });
  Form1->Edit3->Text = "300";
  Form1->ProgressBar1->Max = 100;
  // A maximum below the minimum is refused with the range error.
  try {
    Form1->ProgressBar1->Max = -5;
    FAIL() << "no range error";
  } catch (const std::exception& error) {
    ui::Application->ShowException(error);
  }
  ASSERT_TRUE(seen.has_value());
  EXPECT_EQ(seen->Message, "TProgressBar property out of range");
  EXPECT_FALSE(ui::Application->ModalBox().has_value());
}

// The frame's close button ends the main form's run (last: the
// application stays terminated).
TEST_F(WaylandWindow, CloseButtonTerminates) {
  EXPECT_FALSE(ui::Application->Terminated());
  ui::wayland::SimulateClose(*Form1);
  EXPECT_TRUE(ui::Application->Terminated());
}

}  // namespace
