// drawbench-batch: runs the window's timed tests repeatedly, each through
// its own click handler in the real, shown window, and reports statistics.
// See --help.

#include "Unit1.h"  // before Xlib, whose Button1..Button5 macros would clash

#include <FL/Fl.H>
#include <FL/x.H>
#include <X11/Xatom.h>
#include <X11/Xft/Xft.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <iostream>
#include <sstream>
#include <thread>

#include "catalogue.h"
#include "options.h"
#include "report.h"
#include "results.h"

namespace {

using batch::kTests;

// Each test's click handler and result label, in catalogue order.
struct Wiring {
  // Pointers to members, not to objects: the table is built at compile time, while the form exists
  // only once main has created it.
  std::string_view name;
  void (TForm1::*handler)(TObject*);
  TLabel* TForm1::*result;
};
constexpr Wiring kWiring[] = {
    {"Button1", &TForm1::Button1Click, &TForm1::Label1},
    {"Button2", &TForm1::Button2Click, &TForm1::Label2},
    {"Button3", &TForm1::Button3Click, &TForm1::Label3},
    {"Button4", &TForm1::Button4Click, &TForm1::Label4},
    {"Button5", &TForm1::Button5Click, &TForm1::Label10},
    {"Button6", &TForm1::Button6Click, &TForm1::Label20},
    {"Button7", &TForm1::Button7Click, &TForm1::Label30},
    {"Button8", &TForm1::Button8Click, &TForm1::Label40},
    {"Button9", &TForm1::Button9Click, &TForm1::Label100},
    {"Button10", &TForm1::Button10Click, &TForm1::Label101},
    {"Button11", &TForm1::Button11Click, &TForm1::Label102},
    {"Button12", &TForm1::Button12Click, &TForm1::Label103},
    {"Button13", &TForm1::Button13Click, &TForm1::Label104},
    {"Button15", &TForm1::Button15Click, &TForm1::Label110},
    {"Button16", &TForm1::Button16Click, &TForm1::Label111},
};
// RunTest uses one index for both tables, so equal length and order are required; otherwise one
// test would be timed and reported under another's name. Only names are compared, so the handler
// and label of a new row need care.
static_assert(std::size(kWiring) == kTests.size());
static_assert([] {
  for (size_t i = 0; i < kTests.size(); ++i)
    if (kWiring[i].name != kTests[i].name) return false;
  return true;
}());

// Prints and returns the exit code but does not exit itself; main must return the value.
int Fail(const std::string& message) {
  std::fprintf(stderr, "drawbench-batch: %s\n", message.c_str());
  return batch::kExitUsage;
}

// Runs the event loop for about `ms` milliseconds.
void Pump(int ms) {
  // The steady clock is immune to changes of the system time. Each wait ends on an event or after
  // 5 ms, so the total can run slightly over.
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (std::chrono::steady_clock::now() < end) Fl::wait(0.005);
}

// ---- what the header says about the machine and display

int IgnoreXError(Display*, XErrorEvent*) { return 0; }

// A window named by a WINDOW property, or 0.
Window WindowProperty(Display* display, Window window, const char* name) {
  Atom type;
  int format;
  unsigned long count, after;
  unsigned char* data = nullptr;
  Window found = 0;
  // Xlib delivers items of format 32 as longs, which is the size of a Window, so the cast reads
  // one whole item. The type and count are checked first because a missing property also returns
  // Success.
  if (XGetWindowProperty(display, window, XInternAtom(display, name, False), 0, 1, False, XA_WINDOW, &type, &format,
                         &count, &after, &data) == Success &&
      type == XA_WINDOW && format == 32 && count == 1)
    found = *reinterpret_cast<Window*>(data);
  // Outside the condition, since Xlib may allocate a buffer even when the property is not the one
  // wanted.
  if (data) XFree(data);
  return found;
}

// Tries the UTF-8 name first, then the older WM_NAME. The length of 256 counts 32-bit units, so at
// most 1024 bytes of the name are read.
std::optional<std::string> WindowName(Display* display, Window window) {
  Atom type;
  int format;
  unsigned long count, after;
  unsigned char* data = nullptr;
  std::optional<std::string> name;
  if (XGetWindowProperty(display, window, XInternAtom(display, "_NET_WM_NAME", False), 0, 256, False,
                         XInternAtom(display, "UTF8_STRING", False), &type, &format, &count, &after,
                         &data) == Success &&
      data && format == 8 && count > 0)
    name = std::string(reinterpret_cast<char*>(data), count);
  if (data) XFree(data);
  if (!name) {
    char* old_style = nullptr;
    if (XFetchName(display, window, &old_style) && old_style) name = old_style;
    if (old_style) XFree(old_style);
  }
  return name;
}

// The running window manager's name, by the protocol of modern window
// managers: the root names a check window that names itself.
std::optional<std::string> WindowManager(Display* display) {
  const Window root = RootWindow(display, fl_screen);
  const Window check = WindowProperty(display, root, "_NET_SUPPORTING_WM_CHECK");
  // A stale property names a window that is gone, or that no longer names itself.
  if (!check || WindowProperty(display, check, "_NET_SUPPORTING_WM_CHECK") != check) return std::nullopt;
  // A manager that runs without a name is reported as "unnamed", to keep it apart from no manager
  // at all.
  return WindowName(display, check).value_or("unnamed");
}

// By convention a compositor owns a selection named after its screen, _NET_WM_CM_S0 for screen 0;
// no owner means no compositor.
std::optional<std::string> Compositor(Display* display) {
  const std::string selection = "_NET_WM_CM_S" + std::to_string(fl_screen);
  const Window owner = XGetSelectionOwner(display, XInternAtom(display, selection.c_str(), False));
  if (owner == None) return std::nullopt;
  return WindowName(display, owner).value_or("unnamed");
}

// A file that cannot be opened gives an empty string, not an error.
std::string ReadFile(const char* path) {
  std::ifstream in(path);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Needs the form to exist already, because the font details are read from one of its labels.
batch::MachineInfo Machine(Display* display) {
  batch::MachineInfo m;
  char host[256] = "";
  // One byte less than the buffer, which starts zeroed, so the name is terminated even if it was
  // cut.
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
  // A server that drives a GPU offers DRI to its clients; a virtual one does not.
  int opcode, event, error;
  m.direct_rendering = XQueryExtension(display, "DRI3", &opcode, &event, &error) ||
                       XQueryExtension(display, "DRI2", &opcode, &event, &error);

  // Windows named by properties may be gone by the time we ask them.
  XSync(display, False);
  // X errors arrive late. The sync before this line leaves earlier errors to the usual handler;
  // the one after the probes collects theirs while they are still ignored. Without either, an
  // error could reach the wrong handler, and Xlib's default one ends the program.
  auto* previous = XSetErrorHandler(IgnoreXError);
  m.window_manager = WindowManager(display);
  m.compositor = Compositor(display);
  XSync(display, False);
  XSetErrorHandler(previous);

  // The face the counters are drawn in, as fontconfig resolved it.
  XftFont* face = Form1->LabelTest->Font->Face();
  FcChar8* family = nullptr;
  // The string belongs to the pattern and must not be freed here.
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

std::string NowUtc() {
  const std::time_t now = std::time(nullptr);
  std::tm utc{};
  gmtime_r(&now, &utc);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
  return text;
}

// ---- the runs

class Progress {
 public:
  // Nothing is shown when stderr is redirected, so logs stay free of control sequences.
  explicit Progress(size_t tests) : on_(isatty(STDERR_FILENO)), tests_(tests) {}
  ~Progress() {
    // Returns to the start of the line and erases it, leaving the terminal as it was for what is
    // printed next.
    if (on_) std::fputs("\r\033[K", stderr);
  }
  void Show(size_t index, const batch::TestInfo& info, bool warmup, int run, int of) {
    if (!on_) return;
    // The names are string views, which carry a length and need not end in a null, hence the
    // explicit precision.
    std::fprintf(stderr, "\r\033[K[%zu/%zu] %.*s (%.*s): %s %d of %d", index + 1, tests_,
                 static_cast<int>(info.name.size()), info.name.data(), static_cast<int>(info.kind.size()),
                 info.kind.data(), warmup ? "warm-up" : "run", run, of);
    std::fflush(stderr);
  }

 private:
  bool on_;
  size_t tests_;
};

// `index` is the place in this run, used for progress only; `test` is the place in the catalogue.
// The first failure ends the test, and runs measured before it stay in the result.
batch::TestResult RunTest(size_t index, size_t test, const batch::Settings& settings, Progress& progress) {
  const batch::TestInfo& info = kTests[test];
  const Wiring& wiring = kWiring[test];
  batch::TestResult result;
  result.test = test;
  result.cycles = settings.CyclesFor(info.group);
  TLabel* label = Form1->*wiring.result;
  // Warm-ups come first and are counted separately: with 2 warm-ups and 3 repeats, run 1 shows as
  // warm-up 2 of 2 and run 2 as run 1 of 3.
  for (int run = 0; run < settings.warmup + settings.repeat; ++run) {
    const bool warmup = run < settings.warmup;
    progress.Show(index, info, warmup, warmup ? run + 1 : run - settings.warmup + 1,
                  warmup ? settings.warmup : settings.repeat);
    // Called directly, not through the platform's dispatch: what a test
    // raises belongs in its row, not in an error box.
    try {
      (Form1->*wiring.handler)(Form1);
    } catch (const std::exception& error) {
      result.error = error.what();
      return result;
    } catch (...) {
      result.error = "unknown exception";
      return result;
    }
    // Taken straight after the handler, before Pump lets other code of the window run.
    const ui::detail::PreciseReadings readings = ui::detail::LastReadings();
    const AnsiString caption = label->Caption;
    int64_t ms = 0;
    if (!batch::ParseMilliseconds(caption.str(), ms)) {
      result.error = "the result label shows \"" + caption.str() + "\", not a number of milliseconds";
      return result;
    }
    // Between clicks the window handles what is waiting, as it would between
    // a user's clicks.
    Pump(5);
    // Only the numbers of a warm-up are dropped: an exception or an unreadable label during one
    // has already ended the test above.
    if (warmup) continue;
    result.ms.push_back(static_cast<double>(ms));
    // Nanoseconds between the last two readings, as microseconds: 2,500,000 becomes 2500.0. Both
    // vectors grow together, one entry per counted run.
    result.us.push_back(static_cast<double>(readings.last_ns - readings.previous_ns) / 1000.0);
  }
  return result;
}

}  // namespace

int main(int argc, char** argv) {
  const batch::ParsedOptions parsed = batch::ParseOptions(std::vector<std::string>(argv + 1, argv + argc));
  if (parsed.error != batch::OptionError::NoError) return Fail(parsed.message);
  const batch::Settings& settings = parsed.settings;
  if (settings.help) {
    std::fputs(batch::Usage().c_str(), stdout);
    return batch::kExitOk;
  }

  // Everything that can be wrong with the input is found before the window opens.
  batch::Baseline baseline;
  if (!settings.compare.empty()) {
    std::ifstream in(settings.compare, std::ios::binary);
    std::ostringstream text;
    // An empty file is refused here too, since inserting no characters puts the stream into its
    // failed state.
    if (!in || !(text << in.rdbuf()) || in.bad())
      return Fail("cannot read --compare file '" + settings.compare + "': " + std::strerror(errno));
    try {
      baseline = batch::ParseBaseline(text.str());
    } catch (const batch::BaselineError& error) {
      return Fail("--compare file '" + settings.compare + "' is not a drawbench-batch JSON report: " + error.what());
    }
  }

  // Checked here: the application object's own check would exit with 1.
  Display* display = XOpenDisplay(nullptr);
  if (!display) {
    const char* name = std::getenv("DISPLAY");
    return Fail(std::string("cannot open the X display ") + (name && *name ? name : "(DISPLAY is not set)"));
  }
  // FLTK adopts this connection instead of opening its own, so Machine questions the same
  // connection the toolkit uses.
  fl_open_display(display);

  // Opened before the tests, so a bad path is refused before the long part. Opening empties an
  // existing file, so the baseline has to be read earlier: --compare and --output may then name
  // the same file.
  std::ofstream output_file, chart_file;
  const bool to_stdout = settings.output.empty() || settings.output == "-";
  if (!to_stdout) {
    output_file.open(settings.output);
    if (!output_file) return Fail("cannot write --output file '" + settings.output + "': " + std::strerror(errno));
  }
  if (!settings.chart.empty()) {
    chart_file.open(settings.chart);
    if (!chart_file) return Fail("cannot write --chart file '" + settings.chart + "': " + std::strerror(errno));
  }

  ui::Application->Initialize();
  ui::Application->CreateForm(Form1);
  Form1->Show();
  // Gives the window about five seconds to appear, then goes on either way.
  for (int waited = 0; waited < 5000 && !Form1->Visible(); waited += 10) Pump(10);
  Pump(300);  // the window manager's frame and the first paint settle

  // RunTest takes its cycle counts from the settings, so the boxes must hold the same numbers, or
  // the time per cycle would be wrong.
  Form1->Edit1->Text = ui::IntToStr(settings.counter);
  Form1->Edit2->Text = ui::IntToStr(settings.growing);
  Form1->Edit3->Text = ui::IntToStr(settings.bar);

  batch::Report report;
  report.machine = Machine(display);
  report.warnings = batch::Warnings(report.machine);
  report.settings = settings;
  report.started = NowUtc();
  report.compared = !settings.compare.empty();
  {
    // The enclosing block ends the progress display, and so clears its line, before the report is
    // printed.
    Progress progress(settings.tests.size());
    for (size_t i = 0; i < settings.tests.size(); ++i) {
      batch::TestResult result = RunTest(i, settings.tests[i], settings, progress);
      if (report.compared) {
        const auto now = result.UsPerCycle();
        // Matched by button name. A test absent from the old report counts the same as one that
        // has no median there.
        const auto old = baseline.find(std::string(kTests[result.test].name));
        result.ratio = batch::Ratio(now ? std::optional<double>(now->median) : std::nullopt,
                                    old == baseline.end() ? std::nullopt : old->second);
      }
      report.results.push_back(std::move(result));
    }
  }
  // From here on the writers work from the report alone; anything that needs the window must come
  // before this.
  ui::Application->DestroyForm(Form1);
  Form1 = nullptr;

  std::ostream& out = to_stdout ? std::cout : output_file;
  switch (settings.format) {
    case batch::Format::Table: batch::WriteTable(out, report); break;
    case batch::Format::Csv: batch::WriteCsv(out, report); break;
    case batch::Format::Json: batch::WriteJson(out, report); break;
  }
  // Flushed before the check, because a full disk may show only when buffered text is really
  // written.
  out.flush();
  if (!out) return Fail("cannot write the report" + (to_stdout ? std::string() : " to '" + settings.output + "'"));
  if (chart_file.is_open()) {
    batch::WriteChart(chart_file, report);
    chart_file.flush();
    if (!chart_file) return Fail("cannot write the chart to '" + settings.chart + "'");
  }

  // The reports are written even if tests failed; one failed row is enough to change the exit
  // code, so a script can tell.
  for (const batch::TestResult& result : report.results)
    if (result.error) return batch::kExitTestFailed;
  return batch::kExitOk;
}
