// drawbench-wl-painted: what the painted figure's per-commit feedback costs
// and what it changes, on the real window. Runs the chosen tests through
// their click handlers (as the batch runner does), the two ways of finding
// the painted figure alternating run by run (ABBA within a round):
// - last: every commit of the run asks for wp_presentation feedback, the
//   last one's is the figure (the program's way);
// - extra: the run's commits ask for none; one more whole-picture commit
//   after the run carries the feedback (the way before).
// Prints one line per run, then per test the median cycle time of each way,
// the median of the paired ratios last/extra, and the painted figure's
// distance from the drawn one (median, quartiles, range, runs before drawn,
// runs without a figure).
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "Unit1.h"
#include "display.h"
#include "wayland/wl_access.h"

namespace {

void Usage(const char* program) {
  std::fprintf(stderr, "usage: %s [--rounds N] [--cycles N] [TEST...]   (TEST: a button name, default Button1 Button9 Button15)\n",
               program);
  std::exit(2);
}

double Quantile(std::vector<double> values, double q) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const double at = q * static_cast<double>(values.size() - 1);
  const auto low = static_cast<size_t>(at);
  const size_t high = std::min(low + 1, values.size() - 1);
  return values[low] + (values[high] - values[low]) * (at - static_cast<double>(low));
}

struct Samples {
  std::vector<double> us_per_cycle;  // per run, in run order
  std::vector<double> painted_ms;    // painted - drawn, runs with a figure
  int no_figure = 0;
  int before_drawn = 0;
  int failed = 0;  // runs that ended in an error (a buffer never given back)
  std::vector<double> ratios;  // last / extra, of the runs side by side (last's samples only)
};

}  // namespace

int main(int argc, char** argv) {
  int rounds = 10;
  int32_t cycles = 2000;
  std::vector<std::string> names;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if ((arg == "--rounds" || arg == "--cycles") && i + 1 < argc) {
      const int value = std::atoi(argv[++i]);
      if (value <= 0) Usage(argv[0]);
      (arg == "--rounds" ? rounds : cycles) = value;
    } else if (!arg.empty() && arg[0] != '-') {
      names.push_back(arg);
    } else {
      Usage(argv[0]);
    }
  }
  setvbuf(stdout, nullptr, _IOLBF, 0);  // each run as it ends
  if (names.empty()) names = {"Button1", "Button9", "Button15"};
  std::vector<const timed::TestInfo*> tests;
  for (const std::string& name : names) {
    auto found = std::find_if(timed::kTests.begin(), timed::kTests.end(), [&](const auto& t) { return t.name == name; });
    if (found == timed::kTests.end()) Usage(argv[0]);
    tests.push_back(&*found);
  }

  ui::Application->Initialize();
  ui::Application->CreateForm(Form1);
  Form1->Show();
  for (int i = 0; i < 100 && !Form1->Visible(); ++i) ui::PumpEvents(10);
  ui::PumpEvents(300);  // past an opening animation

  using Way = ui::wayland::TPaintedWay;
  const char* const way_names[] = {"last", "extra"};
  std::map<std::string, Samples> samples[2];
  // The run's time per cycle; NaN when it failed.
  auto run = [&](const timed::TestInfo& test, Way way, int round, bool keep) -> double {
    ui::wayland::SetPaintedWay(way);
    const TimedTestControls controls = ControlsOf(*Form1, test);
    controls.Edit->Text = ui::IntToStr(cycles);
    ui::Application->Update();
    Samples& s = samples[static_cast<int>(way)][std::string(test.name)];
    try {
      controls.Button->OnClick(Form1);
    } catch (const std::exception& error) {
      std::printf("round=%d test=%s way=%s failed: %s\n", round, std::string(test.name).c_str(),
                  way_names[static_cast<int>(way)], error.what());
      s.failed += keep;
      ui::PumpEvents(200);
      return NAN;
    }
    const TForm1::TimedRunRecord& record = Form1->LastRun();
    const double us = static_cast<double>(record.StopNs - record.StartNs) / 1000.0 / cycles;
    const ui::TPaintedReading& painted = record.Painted;
    const double distance = painted.HasFigure() ? static_cast<double>(painted.Ns - record.StopNs) / 1e6 : 0;
    ui::PumpEvents(5);
    if (!keep) return us;
    s.us_per_cycle.push_back(us);
    if (painted.HasFigure()) {
      s.painted_ms.push_back(distance);
      s.before_drawn += distance < 0;
    } else {
      ++s.no_figure;
    }
    std::printf("round=%d test=%s way=%s us_per_cycle=%.3f painted_minus_drawn_ms=%s flags=%#x cpu=%d\n", round,
                std::string(test.name).c_str(), way_names[static_cast<int>(way)], us,
                painted.HasFigure() ? std::to_string(distance).c_str() : "none", painted.Flags, sched_getcpu());
    return us;
  };

  for (const timed::TestInfo* test : tests) run(*test, Way::LastCommit, 0, false);  // warm-up
  for (int round = 1; round <= rounds; ++round)
    for (const timed::TestInfo* test : tests) {
      // ABBA, the first way turning each round: neither always goes first.
      const Way first = round % 2 ? Way::LastCommit : Way::ExtraCommit;
      const Way second = first == Way::LastCommit ? Way::ExtraCommit : Way::LastCommit;
      double us[4];
      int i = 0;
      for (Way way : {first, second, second, first}) us[i++] = run(*test, way, round, true);
      // Paired: each run against the other way's run beside it.
      for (const auto& [a, b] : {std::pair{0, 1}, std::pair{3, 2}}) {
        const double last = first == Way::LastCommit ? us[a] : us[b];
        const double extra = first == Way::LastCommit ? us[b] : us[a];
        if (!std::isnan(last) && !std::isnan(extra)) samples[0][std::string(test->name)].ratios.push_back(last / extra);
      }
    }
  ui::wayland::SetPaintedWay(Way::LastCommit);

  std::printf("compositor=%s cycles=%d rounds=%d\n", ui::wayland::CompositorName().c_str(), cycles, rounds);
  for (const timed::TestInfo* test : tests) {
    const std::string name(test->name);
    const Samples& last = samples[0][name];
    const Samples& extra = samples[1][name];
    const std::vector<double>& ratios = last.ratios;
    std::printf("%-9s %-30s us/cycle median last %.2f extra %.2f; last/extra paired median %.3f (q1 %.3f q3 %.3f)\n",
                name.c_str(), std::string(test->id).c_str(), Quantile(last.us_per_cycle, 0.5),
                Quantile(extra.us_per_cycle, 0.5), Quantile(ratios, 0.5), Quantile(ratios, 0.25), Quantile(ratios, 0.75));
    for (int w = 0; w < 2; ++w) {
      const Samples& s = samples[w][name];
      std::printf("%-9s   painted - drawn (%s): median %.2f ms, q1 %.2f, q3 %.2f, range %.2f..%.2f; %d before drawn, %d without a figure, %d failed, of %zu\n",
                  name.c_str(), way_names[w], Quantile(s.painted_ms, 0.5), Quantile(s.painted_ms, 0.25),
                  Quantile(s.painted_ms, 0.75), s.painted_ms.empty() ? 0 : *std::min_element(s.painted_ms.begin(), s.painted_ms.end()),
                  s.painted_ms.empty() ? 0 : *std::max_element(s.painted_ms.begin(), s.painted_ms.end()), s.before_drawn,
                  s.no_figure, s.failed, s.us_per_cycle.size() + static_cast<size_t>(s.failed));
    }
  }
  ui::Application->DestroyForms();
  return 0;
}
