// drawbench-batch: runs the window's timed tests in interleaved rounds, each
// through its own click handler in the real, shown window, with the runner
// and the X server placed on chosen CPUs, and reports statistics that say
// how far each figure can be trusted. See --help.

#include "Unit1.h"  // before Xlib, whose Button1..Button5 macros would clash
#include "internals.h"
#include "x_window_manager.h"

#include <FL/Fl.H>
#include <FL/x.H>
#include <X11/Xatom.h>
#include <X11/Xft/Xft.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <iostream>
#include <sstream>
#include <thread>
#include <nlohmann/json.hpp>

#include "atomic_file.h"
#include "captions.h"
#include "baseline.h"
#include "drawbench_version.h"
#include "environment.h"
#include "options.h"
#include "placement.h"
#include "progress.h"
#include "rounds.h"
#include "report.h"
#include "results.h"
#include "stats.h"
#include "store.h"
#include "store_commands.h"

namespace {

using batch::kTests;
using batch::NowUtc;

int Fail(const std::string& message, int status = batch::kExitUsage) {
  std::fprintf(stderr, "drawbench-batch: %s\n", message.c_str());
  return status;
}

void Warn(const std::string& message) { std::fprintf(stderr, "drawbench-batch: warning: %s\n", message.c_str()); }

// Runs the event loop for about `ms` milliseconds.
void Pump(int ms) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (std::chrono::steady_clock::now() < end) Fl::wait(0.005);
}

// ---- what the header says about the machine and display

// The running window manager's name.
std::optional<std::string> WindowManager(Display* display) {
  const Window check = ui::xwm::WindowManagerCheck(display, fl_screen);
  if (!check) return std::nullopt;
  return ui::xwm::WindowName(display, check).value_or("unnamed");
}

// The running compositing manager's name. One that is the window manager
// too (mutter) may leave its selection window nameless: then the window
// manager's own window names it, when the same client made both.
std::optional<std::string> Compositor(Display* display) {
  const std::string selection = "_NET_WM_CM_S" + std::to_string(fl_screen);
  const Window owner = XGetSelectionOwner(display, XInternAtom(display, selection.c_str(), False));
  if (owner == None) return std::nullopt;
  if (auto name = ui::xwm::WindowName(display, owner)) return name;
  const Window check = ui::xwm::WindowManagerCheck(display, fl_screen);
  if (check && ui::xwm::SameClient(display, check, owner))
    if (auto name = ui::xwm::WindowName(display, check)) return name;
  return "unnamed";
}

std::string ReadFile(const char* path) {
  std::ifstream in(path);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// What renders, asked by a child process on a connection of its own: the GL
// driver the probe loads (tens of MiB, worker threads) then never enters
// the runner, and the probe overlaps the window's start.
class RendererProbe {
 public:
  explicit RendererProbe(const char* display_name) {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      close(fds[0]);
      batch::RendererInfo info;
      info.how = "no second connection to the display for the probe";
      if (Display* probe = XOpenDisplay(display_name)) info = batch::ProbeRenderer(probe, DefaultScreen(probe));
      const std::string text = std::string(batch::RenderingName(info.rendering)) + '\n' + info.renderer + '\n' +
                               info.how + '\n' + info.driver + '\n';
      [[maybe_unused]] const ssize_t written = write(fds[1], text.data(), text.size());
      _exit(0);  // not exit(): the parent's atexit handlers and X connection are not the child's to close
    }
    close(fds[1]);
    if (pid_ < 0) close(fds[0]); else fd_ = fds[0];
  }

  batch::RendererInfo Result() {
    batch::RendererInfo info;
    info.how = "the probe could not be started";
    if (fd_ < 0) return info;
    std::string text;
    char buffer[512];
    for (ssize_t n; (n = read(fd_, buffer, sizeof buffer)) > 0 || (n < 0 && errno == EINTR);)
      if (n > 0) text.append(buffer, static_cast<size_t>(n));
    close(fd_);
    fd_ = -1;
    waitpid(pid_, nullptr, 0);
    std::istringstream lines(text);
    std::string rendering;
    if (!std::getline(lines, rendering) || !std::getline(lines, info.renderer) || !std::getline(lines, info.how) ||
        !std::getline(lines, info.driver)) {
      info = {};
      info.how = "the probe ended without an answer";
      return info;
    }
    info.rendering = rendering == "hardware"   ? batch::Rendering::Hardware
                     : rendering == "software" ? batch::Rendering::Software
                                               : batch::Rendering::Unknown;
    return info;
  }

 private:
  pid_t pid_ = -1;
  int fd_ = -1;
};

batch::MachineInfo Machine(Display* display, RendererProbe& renderer) {
  batch::MachineInfo m;
  char host[256] = "";
  gethostname(host, sizeof host - 1);
  m.host = host;
  m.cpu = batch::CpuModel(ReadFile("/proc/cpuinfo"));
  m.cpus = std::thread::hardware_concurrency();
  m.display = DisplayString(display);
  m.vendor = ServerVendor(display);
  m.release = VendorRelease(display);
  m.screen_width = DisplayWidth(display, fl_screen);
  m.screen_height = DisplayHeight(display, fl_screen);
  m.depth = DefaultDepth(display, fl_screen);
  m.renderer = renderer.Result();
  m.dri = batch::ProbeDri(display, m.renderer.driver);
  m.xwayland = batch::IsXwayland(display);

  // Windows named by properties may be gone by the time we ask them.
  XSync(display, False);
  auto* previous = XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
  m.window_manager = WindowManager(display);
  m.compositor = Compositor(display);
  XSync(display, False);
  XSetErrorHandler(previous);

  // The face the counters are drawn in, as fontconfig resolved it.
  XftFont* face = ui::Internals::Face(*Form1->LabelTest->Font);
  FcChar8* family = nullptr;
  m.font_family = FcPatternGetString(face->pattern, FC_FAMILY, 0, &family) == FcResultMatch
                      ? reinterpret_cast<const char*>(family)
                      : ui::detail::WindowFontFamily();
  double pixels = 0;
  m.font_pixels = FcPatternGetDouble(face->pattern, FC_PIXEL_SIZE, 0, &pixels) == FcResultMatch
                      ? pixels
                      : Form1->LabelTest->Font->PixelSize();
  m.fallback_font = std::strcmp(ui::detail::WindowFontFamily(), "Liberation Sans") != 0;
  return m;
}

// ---- whether the window was shown for the whole of a run

// A run's figure counts only if the window stayed mapped, unobscured and not
// hidden throughout: the X server skips drawing what cannot be seen, which
// would make a run look several times faster than it is. Events that arrive
// during a run wait in the queue until the run is over; this watch sees them
// before FLTK does.
class ShownWatch {
 public:
  ShownWatch(Display* display, Window window) : display_(display), window_(window) {
    wm_state_ = XInternAtom(display, "_NET_WM_STATE", False);
    hidden_ = XInternAtom(display, "_NET_WM_STATE_HIDDEN", False);
    // Added to what FLTK selects, not instead of it.
    XWindowAttributes attributes;
    if (XGetWindowAttributes(display, window, &attributes))
      XSelectInput(display, window, attributes.your_event_mask | VisibilityChangeMask | PropertyChangeMask);
    Fl::add_system_handler(&ShownWatch::Handle, this);
  }
  ~ShownWatch() { Fl::remove_system_handler(&ShownWatch::Handle); }

  // Starts watching a run: what follows until Disturbance() counts.
  void Arm() { disturbance_.clear(); }

  // What went wrong since Arm(), after the events of the run are handled;
  // empty when the window was shown throughout.
  std::string Disturbance() {
    Fl::check();
    if (disturbance_.empty()) disturbance_ = NotShownNow();
    return disturbance_;
  }

  // Why the window cannot be seen in full right now; empty when it can.
  std::string NotShownNow() {
    XWindowAttributes attributes;
    if (!XGetWindowAttributes(display_, window_, &attributes) || attributes.map_state != IsViewable)
      return "the window was not mapped";
    if (Hidden()) return "the window was minimised";
    if (obscured_) return "the window was covered by another window";
    if (OffScreen(attributes)) return "part of the window was off the screen";
    return {};
  }

  // Asks the window manager to show and raise the window, and waits up to
  // `ms` for it to be shown in full.
  bool Reshow(int ms) {
    XMapRaised(display_, window_);
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window_;
    event.xclient.message_type = XInternAtom(display_, "_NET_ACTIVE_WINDOW", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = 2;  // as a pager would: window managers honour it without focus-stealing rules
    event.xclient.data.l[1] = CurrentTime;
    XSendEvent(display_, DefaultRootWindow(display_), False, SubstructureRedirectMask | SubstructureNotifyMask,
               &event);
    XFlush(display_);
    for (int waited = 0; waited < ms; waited += 20) {
      Pump(20);
      if (NotShownNow().empty()) {
        Pump(50);  // the repaint after being shown again
        return true;
      }
    }
    return false;
  }

 private:
  static int Handle(void* native, void* data) {
    auto* self = static_cast<ShownWatch*>(data);
    const XEvent& event = *static_cast<XEvent*>(native);
    // Only the server knows whether the window is shown; any client can send
    // an event that says otherwise (XSendEvent).
    if (event.xany.window != self->window_ || event.xany.send_event) return 0;
    switch (event.type) {
      case VisibilityNotify:
        self->obscured_ = event.xvisibility.state != VisibilityUnobscured;
        if (self->obscured_) self->Note("the window was covered by another window");
        break;
      case UnmapNotify: self->Note("the window was unmapped (minimised or hidden)"); break;
      case PropertyNotify:
        if (event.xproperty.atom == self->wm_state_ && self->Hidden()) self->Note("the window was minimised");
        break;
    }
    return 0;  // FLTK still handles it
  }

  void Note(const char* what) {
    if (disturbance_.empty()) disturbance_ = what;
  }

  bool Hidden() {
    const std::vector<long> atoms = ui::xwm::Property32(display_, window_, "_NET_WM_STATE", XA_ATOM, 64);
    return std::find(atoms.begin(), atoms.end(), static_cast<long>(hidden_)) != atoms.end();
  }

  bool OffScreen(const XWindowAttributes& attributes) {
    Window child;
    int x = 0, y = 0;
    XTranslateCoordinates(display_, window_, attributes.root, 0, 0, &x, &y, &child);
    return x < 0 || y < 0 || x + attributes.width > attributes.screen->width ||
           y + attributes.height > attributes.screen->height;
  }

  Display* display_;
  Window window_;
  Atom wm_state_, hidden_;
  bool obscured_ = false;  // as the last visibility event said
  std::string disturbance_;
};

// ---- the runs

struct Run {
  int64_t ms = 0;
  double us = 0;
  batch::PaintMethod painted_method = batch::PaintMethod::NoCompositor;
  std::optional<double> painted_us;  // nothing: no compositor, or not painted within the bound
};

// One click of a test with `cycles` in its edit. Throws what the handler
// raises, and std::runtime_error when the label shows no time.
Run RunOnce(size_t test, int32_t cycles) {
  const TimedTestControls controls = ControlsOf(*Form1, kTests[test]);
  controls.Edit->Text = ui::IntToStr(cycles);
  // A changed edit repaints now, not in the test's first Update inside the timed interval.
  Fl::flush();
  // The handler itself, not the button's Click: what a test raises belongs
  // in its row, not in an error box.
  controls.Button->OnClick(Form1);
  const AnsiString caption = controls.Result->Caption;
  Run run;
  if (!batch::ParseMilliseconds(caption.str(), run.ms))
    throw std::runtime_error("the result label shows \"" + caption.str() + "\", not a number of milliseconds");
  const TForm1::TimedRunRecord& record = Form1->LastRun();
  run.us = static_cast<double>(record.StopNs - record.StartNs) / 1000.0;
  const ui::TPaintedReading& painted = record.Painted;
  run.painted_method = painted.Method == ui::pmFrameSync  ? batch::PaintMethod::FrameSync
                       : painted.Method == ui::pmObserver ? batch::PaintMethod::Observer
                                                          : batch::PaintMethod::NoCompositor;
  if (painted.HasFigure()) run.painted_us = static_cast<double>(painted.Ns - record.StartNs) / 1000.0;
  return run;
}

// With --min-time: the count that makes one run last at least `ms`, found by
// growing it from the group's count (or 100) by what each trial run took.
int32_t CountForTime(size_t test, int32_t start, int ms) {
  constexpr int64_t kMax = INT32_MAX;
  int64_t count = std::max<int64_t>(start, 100);
  for (int trial = 0; trial < 30; ++trial) {
    const Run run = RunOnce(test, static_cast<int32_t>(count));
    Pump(5);
    const double target_us = ms * 1000.0;
    if (run.us >= target_us || count == kMax) break;
    // 10% beyond the estimate, at least doubling when a run is too short to scale from.
    const double factor = run.us > 1000 ? target_us / run.us * 1.1 : 4.0;
    count = std::min<int64_t>(kMax, static_cast<int64_t>(std::ceil(static_cast<double>(count) * factor)));
  }
  return static_cast<int32_t>(count);
}

}  // namespace

int main(int argc, char** argv) {
  const batch::ParsedOptions parsed = batch::ParseOptions(std::vector<std::string>(argv + 1, argv + argc));
  if (parsed.error != batch::OptionError::NoError) return Fail(parsed.message);
  batch::Settings settings = parsed.settings;
  if (settings.help) {
    std::fputs(batch::Usage().c_str(), stdout);
    return batch::kExitOk;
  }
  if (settings.version) {
    std::printf("drawbench-batch %s\n", DRAWBENCH_VERSION);
    return batch::kExitOk;
  }
  if (settings.list) {
    std::fputs(batch::ListTests(settings.tests, batch::ButtonCaption).c_str(), stdout);
    return batch::kExitOk;
  }
  if (settings.command != batch::Command::Run)
    return batch::RunStoreCommand(settings, DRAWBENCH_VERSION, std::cout, std::cerr);

  // Everything that can be wrong with the input is found before the window opens.
  std::optional<batch::baseline::Baseline> baseline;
  std::map<std::string, const batch::baseline::BaselineTest*> old_tests;
  if (!settings.compare.empty()) {
    try {
      if (batch::NamesStoredRun(settings.compare)) {
        std::string id;
        baseline = batch::StoredBaseline(settings, settings.compare, &id);
        settings.compare = "run " + id;
      } else {
        baseline = batch::baseline::ReadBaselineFile(settings.compare);
      }
    } catch (const batch::baseline::BaselineError& error) {
      return Fail("--compare file '" + settings.compare + "': " + error.what());
    } catch (const batch::StoreError& error) {
      return Fail("--compare " + settings.compare + ": " + error.what());
    }
    for (const auto& test : baseline->tests) old_tests[test.id] = &test;  // ids are unique: the reader checks
    const bool same_tests =
        old_tests.size() == settings.tests.size() &&
        std::all_of(settings.tests.begin(), settings.tests.end(),
                    [&](size_t t) { return old_tests.count(std::string(kTests[t].id)) > 0; });
    if (!same_tests)
      return Fail("cannot compare with '" + settings.compare + "': it ran other tests (" +
                  std::to_string(old_tests.size()) + " there, " + std::to_string(settings.tests.size()) + " here)");
    if (settings.figure == batch::Figure::Painted && !baseline->HasPainted())
      return Fail("cannot compare painted figures with '" + settings.compare +
                  "': it has none (no compositing manager ran there); compare --figure drawn");
    for (size_t t : settings.tests) {
      const auto& old = *old_tests.at(std::string(kTests[t].id));
      const int32_t now = settings.CyclesFor(kTests[t].group);
      // With --min-time the earlier run's counts are taken over, so the two compare.
      if (settings.min_time_ms == 0 && old.cycles != now)
        return Fail("cannot compare with '" + settings.compare + "': " + std::string(kTests[t].name) + " ran " +
                    std::to_string(old.cycles) + " cycles there and " + std::to_string(now) +
                    " here (use the same counts, or --min-time to take its counts)");
    }
  }

  // The files are checked before anything runs, so a path that cannot be
  // written is refused at once and leaves whatever was there untouched.
  if (const std::string refusal = batch::OutputOverStore(settings); !refusal.empty()) return Fail(refusal);
  std::optional<batch::AtomicFile> report_file, chart_file;
  const bool to_stdout = settings.output.empty() || settings.output == "-";
  try {
    if (!to_stdout) report_file.emplace(settings.output);
    if (!settings.chart.empty()) chart_file.emplace(settings.chart, "--chart");
  } catch (const batch::AtomicFileError& error) {
    return Fail(error.what());
  }

  // The store too: one that cannot be written, is not a store or is damaged
  // is found now, not after the run.
  std::optional<batch::Store> store;
  if (!settings.no_save) {
    try {
      store.emplace(batch::StorePath(settings), batch::Store::Access::ReadWrite);
      store->Check();
    } catch (const batch::StoreError& error) {
      return Fail(std::string(error.what()) + " (--no-save runs without it)");
    }
  }

  // Opened here, before the application object, for the probes and the placement.
  Display* display = XOpenDisplay(nullptr);
  if (!display) {
    const char* name = std::getenv("DISPLAY");
    return Fail(std::string("cannot open the X display ") + (name && *name ? name : "(DISPLAY is not set)"));
  }
  fl_open_display(display);
  if (baseline && settings.figure == batch::Figure::Painted &&
      XGetSelectionOwner(display, XInternAtom(display, ("_NET_WM_CM_S" + std::to_string(fl_screen)).c_str(), False)) ==
          None) {
    return Fail("cannot compare painted figures with '" + settings.compare +
                "': no compositing manager runs here, so this run has none; compare --figure drawn");
  }
  RendererProbe renderer(DisplayString(display));

  const bool remote = batch::IsRemoteDisplay(DisplayString(display));
  const batch::CpuMode mode = batch::ParseCpuMode(settings.cpu).value_or(batch::CpuMode::Same);
  batch::Pinning pinning(mode, batch::SocketPeerPid(ConnectionNumber(display)), remote);

  batch::Report report;
  report.version = DRAWBENCH_VERSION;
  report.settings = settings;
  report.started = NowUtc();
  report.conditions.load_start = batch::ReadLoadAverage();

  ui::Application->Initialize();
  ui::Application->CreateForm(Form1);
  Form1->Show();
  for (int waited = 0; waited < 5000 && !Form1->Visible(); waited += 10) Pump(10);
  Pump(300);  // the window manager's frame and the first paint settle

  report.machine = Machine(display, renderer);
  report.conditions.placement = pinning.placement();
  const auto& runner_cpus = report.conditions.placement.runner_cpus;
  report.conditions.clock = batch::ReadCpuClock(runner_cpus.empty() ? 0 : runner_cpus.front());
  report.compared = baseline.has_value();
  report.compared_figure = settings.figure;
  report.compared_with = settings.compare;
  if (!report.conditions.placement.applied && mode != batch::CpuMode::Free)
    Warn("CPU placement '" + settings.cpu + "' not applied: " + report.conditions.placement.not_applied_reason);

  ShownWatch watch(display, Form1->WindowHandle());
  if (const std::string why = watch.NotShownNow(); !why.empty()) watch.Reshow(2000);

  // Counts per test: the group's, or with --min-time the earlier run's when
  // comparing, else what a run of that length needs.
  std::vector<batch::TestResult> results;
  for (size_t t : settings.tests) {
    batch::TestResult result;
    result.test = t;
    result.caption = AnsiString(ControlsOf(*Form1, kTests[t]).Button->Caption).str();
    result.cycles = settings.CyclesFor(kTests[t].group);
    if (settings.min_time_ms > 0 && baseline) result.cycles = old_tests.at(std::string(kTests[t].id))->cycles;
    results.push_back(std::move(result));
  }

  {
    batch::Progress progress(settings.warmup + settings.repeat);
    // Calibration doubles as warm-up; a test that raises keeps its count.
    if (settings.min_time_ms > 0 && !baseline)
      for (batch::TestResult& result : results) {
        progress.Show("choosing counts, test", static_cast<int>(&result - results.data()) + 1,
                      static_cast<int>(results.size()), kTests[result.test]);
        try {
          result.cycles = CountForTime(result.test, std::max(result.cycles, 1), settings.min_time_ms);
        } catch (const std::exception& error) {
          result.error = error.what();
        }
      }

    // Interleaved: every round runs each test once, so a slow spell of the
    // machine touches all tests alike instead of all runs of one.
    // `round` counts the counted rounds from 0; warm-up rounds pass -1.
    const auto run_round = [&](int round, const char* stage, int shown, int of, int index) {
      for (batch::TestResult& result : results) {
        if (result.error || result.invalid) continue;
        const batch::TestInfo& info = kTests[result.test];
        progress.Show(stage, shown, of, info, index);
        for (int attempt = 0;; ++attempt) {
          if (const std::string why = watch.NotShownNow(); !why.empty()) watch.Reshow(2000);
          watch.Arm();
          Run run;
          try {
            run = RunOnce(result.test, result.cycles);
          } catch (const std::exception& error) {
            result.error = error.what();
            break;
          } catch (...) {
            result.error = "unknown exception";
            break;
          }
          // Between clicks the window handles what is waiting, as it would
          // between a user's clicks.
          Pump(5);
          const std::string disturbance = watch.Disturbance();
          if (disturbance.empty()) {
            if (round >= 0) {
              result.ms.push_back(static_cast<double>(run.ms));
              result.us.push_back(run.us);
              result.rounds.push_back(round);
              // A run without a compositor has no painted reading at all; one
              // that timed out keeps its place, marked, and gives no time.
              if (run.painted_method != batch::PaintMethod::NoCompositor || !result.painted.empty()) {
                if (run.painted_method != batch::PaintMethod::NoCompositor) result.painted_method = run.painted_method;
                result.painted.resize(result.us.size() - 1);
                result.painted.push_back(run.painted_us);
              }
            }
            break;
          }
          if (round < 0) break;
          if (attempt >= settings.retries) {
            result.invalid = disturbance + " during a run, " + std::to_string(attempt + 1) + " times in a row";
            result.ms.clear();
            result.us.clear();
            result.rounds.clear();
            result.painted.clear();
            break;
          }
          ++result.repeated;
        }
      }
    };
    for (int round = 0; round < settings.warmup; ++round)
      run_round(-1, "warm-up round", round + 1, settings.warmup, round);
    for (int round = 0; round < settings.repeat; ++round)
      run_round(round, "round", round + 1, settings.repeat, settings.warmup + round);
    // Rounds the machine slowed as a whole are run again, up to as many as
    // were asked for, until enough clean ones are in.
    const auto screen = [&] {
      std::vector<std::vector<batch::RoundSample>> samples;
      for (const batch::TestResult& result : results) {
        if (!result.HasFigures()) continue;
        auto& test = samples.emplace_back();
        for (size_t i = 0; i < result.us.size() && i < result.rounds.size(); ++i)
          test.push_back({result.rounds[i], result.us[i]});
      }
      return batch::ScreenRounds(samples, report.rounds_run);
    };
    report.rounds_run = settings.repeat;
    report.screen = screen();
    for (int extra = 0; extra < settings.repeat && report.screen.Clean() < settings.repeat && report.screen.Disturbed() > 0;
         ++extra) {
      const int planned = batch::PlannedExtraRounds(extra, settings.repeat, report.screen.Clean());
      progress.Plan(settings.warmup + report.rounds_run + planned - extra);
      run_round(report.rounds_run, "extra round", extra + 1, planned, settings.warmup + report.rounds_run);
      ++report.rounds_run;
      report.screen = screen();
    }
    if (report.screen.Clean() >= batch::kMinCleanRounds)
      for (batch::TestResult& result : results) result.Exclude(report.screen.disturbed);
  }
  report.conditions.load_end = batch::ReadLoadAverage();
  report.finished = NowUtc();
  pinning.Restore();
  ui::Application->DestroyForm(Form1);
  Form1 = nullptr;

  if (baseline) {
    for (batch::TestResult& result : results) {
      const auto& old = *old_tests.at(std::string(kTests[result.test].id));
      const std::vector<double>& before = old.PerCycleOf(settings.figure);
      result.baseline = batch::Describe(before);
      const std::vector<double> now = result.PerCycleOf(settings.figure);
      if (!now.empty() && !before.empty()) result.comparison = batch::Compare(before, now);
    }
  }
  report.results = std::move(results);

  report.warnings = batch::Warnings(report.machine);
  for (std::string& w : batch::Warnings(report.conditions, report.machine.cpus)) report.warnings.push_back(std::move(w));
  if (baseline) {
    // This run's environment read back the way the earlier one's was, so both sides name things alike.
    std::ostringstream json;
    batch::WriteJson(json, report);
    const auto now = batch::baseline::EnvironmentOf(nlohmann::json::parse(json.str()));
    for (const std::string& d : batch::baseline::EnvironmentDifferences(baseline->environment, now))
      report.warnings.push_back("the compared runs differ: " + d);
    std::vector<batch::Comparison> comparisons;
    for (const batch::TestResult& result : report.results)
      if (result.comparison) comparisons.push_back(*result.comparison);
    if (const auto shift = batch::CommonShift(comparisons))
      report.warnings.push_back("nearly every test moved together (median ratio " + batch::Fixed(*shift, 2) +
                                "): that is the machine's state, its load or the X server changing between the "
                                "runs more often than the tests; repeat both runs before trusting the verdicts");
  }
  for (std::string& w : batch::Warnings(report.results)) report.warnings.push_back(std::move(w));
  for (std::string& w : batch::Warnings(report.screen, settings.repeat)) report.warnings.push_back(std::move(w));
  // The header carries them all; stderr shows them too when the report goes to a file.
  if (!to_stdout || settings.format != batch::Format::Table)
    for (const std::string& w : report.warnings) Warn(w);

  std::ostringstream text;
  switch (settings.format) {
    case batch::Format::Table: batch::WriteTable(text, report); break;
    case batch::Format::Csv: batch::WriteCsv(text, report); break;
    case batch::Format::Json: batch::WriteJson(text, report); break;
  }
  // The store first: a report that cannot be written must not cost the run.
  int written = batch::kExitOk;  // kExitWriteFailed once the store or a file was not written
  if (store) {
    try {
      const std::string id = store->Save(report);
      std::fprintf(stderr, "drawbench-batch: saved as run %s in %s\n", id.c_str(), store->path().c_str());
    } catch (const batch::StoreError& error) {
      written = Fail(error.what(), batch::kExitWriteFailed);
    }
  }
  try {
    if (chart_file) {
      std::ostringstream chart;
      batch::WriteChart(chart, report);
      chart_file->Write(chart.str());
    }
    if (report_file) {
      report_file->Write(text.str());
      report_file->Commit();
    } else {
      std::cout << text.str();
      std::cout.flush();
      if (!std::cout) throw batch::AtomicFileError("cannot write the report to standard output");
    }
    if (chart_file) chart_file->Commit();
  } catch (const batch::AtomicFileError& error) {
    written = Fail(error.what(), batch::kExitWriteFailed);
  }
  if (written != batch::kExitOk) return written;

  for (const batch::TestResult& result : report.results)
    if (result.error) return batch::kExitTestFailed;
  for (const batch::TestResult& result : report.results)
    if (result.invalid) return batch::kExitInvalid;
  return batch::kExitOk;
}
