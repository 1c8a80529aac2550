// The overhead report's driver, the same on every backend: the options, the
// table of reference loops by test id, and the alternating runs of the
// window's test and the reference loop beside it. Each backend's tool
// supplies a Reference class with one loop per kind of test, made after the
// form is shown, and the words its help and errors use.
#pragma once

#include "Unit1.h"
#include "display.h"
#include "drawbench_version.h"

#include <getopt.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

namespace overhead {

inline int64_t NowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// The reference loop beside each test of the window's table, by id.
template <typename Reference>
struct ReferenceLoop {
  std::string_view id;
  void (Reference::*loop)(int32_t);
};
template <typename Reference>
constexpr ReferenceLoop<Reference> kReferences[] = {
    {"counter.label.inttostr", &Reference::LabelCounter},
    {"counter.statictext.inttostr", &Reference::StaticCounter},
    {"counter.paintbox_bitmap.inttostr", &Reference::BitmapCounter},
    {"counter.paintbox.inttostr", &Reference::DirectCounter},
    {"counter.label.itoa", &Reference::LabelCounter},
    {"counter.statictext.itoa", &Reference::StaticCounter},
    {"counter.paintbox_bitmap.itoa", &Reference::BitmapCounter},
    {"counter.paintbox.itoa", &Reference::DirectCounter},
    {"growing.label.inttostr", &Reference::LabelGrowing},
    {"growing.statictext.inttostr", &Reference::StaticGrowing},
    {"growing.paintbox_bitmap.inttostr", &Reference::BitmapGrowing},
    {"growing.paintbox.inttostr", &Reference::DirectGrowing},
    {"growing.paintbox.itoa_strcat", &Reference::DirectGrowing},
    {"bar.step1", &Reference::BarOverCount},
    {"bar.step_height", &Reference::BarOverHeight},
};

template <typename Reference>
constexpr bool EveryTestHasALoop() {
  if (std::size(kReferences<Reference>) != timed::kTests.size()) return false;
  for (const ReferenceLoop<Reference>& r : kReferences<Reference>)
    if (!timed::FindById(r.id)) return false;
  return true;
}

template <typename Reference>
auto ReferenceFor(const timed::TestInfo& test) {
  for (const ReferenceLoop<Reference>& r : kReferences<Reference>)
    if (r.id == test.id) return r.loop;
  return kReferences<Reference>[0].loop;  // not reached: every id has a loop (checked)
}

inline double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const size_t m = v.size() / 2;
  return v.size() % 2 ? v[m] : (v[m - 1] + v[m]) / 2;
}

// What differs between the backends' tools.
struct Tool {
  const char* program;     // "drawbench-overhead"
  const char* requests;    // what the reference sends: "display requests straight through Xlib/Xft into the same window"
  const char* no_display;  // "an X display"
};

inline int Refuse(const Tool& tool, const std::string& message) {
  std::fprintf(stderr, "%s: %s\n", tool.program, message.c_str());
  return 2;
}

inline std::string Quoted(std::string_view text) { return "'" + std::string(text) + "'"; }

inline bool SameIgnoringCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

// A whole decimal number (an optional sign, then digits only) in low..high.
inline bool ParseCount(const char* option, const std::string& text, int64_t low, int64_t high, int64_t& out,
                       std::string& why) {
  const std::string_view digits =
      !text.empty() && (text[0] == '-' || text[0] == '+') ? std::string_view(text).substr(1) : text;
  if (!ui::IsBareNumber(digits)) {
    why = std::string(option) + ": " + Quoted(text) + " is not a decimal number";
    return false;
  }
  int64_t value = 0;
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  const bool fits = ec == std::errc() && end == digits.data() + digits.size();
  if (fits && text[0] == '-') value = -value;
  if (!fits || value < low || value > high) {
    why = std::string(option) + ": " + text + " is out of range (" + std::to_string(low) + ".." +
          std::to_string(high) + ")";
    return false;
  }
  out = value;
  return true;
}

// The tests a name stands for: a button, an id or a group, in any case.
inline std::vector<size_t> FindTests(std::string_view name) {
  std::vector<size_t> found;
  for (size_t t = 0; t < timed::kTests.size(); ++t)
    if (SameIgnoringCase(name, timed::kTests[t].name) || SameIgnoringCase(name, timed::kTests[t].id) ||
        SameIgnoringCase(name, timed::GroupName(timed::kTests[t].group)))
      found.push_back(t);
  return found;
}

inline std::string Usage(const Tool& tool) {
  return std::string("Usage: ") + tool.program + R"( [OPTION]... [TEST]...
Times each of the window's tests beside a reference loop that sends the same
)" + tool.requests + R"(, and prints
both costs per cycle and their ratio (ours / reference).

Tests: Button1..Button13, Button15, Button16, their ids or the groups
counter, growing, bar (default: all fifteen).

Options:
  -c, --cycles N    cycles per run, 1..100000000 (default 5000; the progress
                    bars run 20 times as many)
  -r, --repeat R    timed pairs per test, 1..1000 (default 7), after one
                    untimed pair
      --only TEST   the same as naming TEST
  -V, --version     show the version and exit
  -h, --help        show this help and exit

Exit status: 0 when done, 2 on bad input or without )" +
         tool.no_display + ".\n";
}

// The whole program: reads the options, shows the form, and prints a row
// per test: the window's cost per cycle, the reference's, the median ratio.
template <typename Reference>
int Run(const Tool& tool, int argc, char** argv) {
  static_assert(EveryTestHasALoop<Reference>());
  int32_t cycles = 5000;
  int repeat = 7;
  std::vector<size_t> tests;  // indices into timed::kTests; empty: all
  // getopt_long: the GNU rules (abbreviations, "-r3", "--cycles=N", "--");
  // operands come back in place, so test names keep their order.
  enum : int { kOnly = 256 };
  const option longs[] = {{"cycles", required_argument, nullptr, 'c'}, {"repeat", required_argument, nullptr, 'r'},
                          {"only", required_argument, nullptr, kOnly},  {"version", no_argument, nullptr, 'V'},
                          {"help", no_argument, nullptr, 'h'},          {nullptr, 0, nullptr, 0}};
  std::vector<std::pair<int, std::string>> given;  // option (1 for a name) and its value, in order
  opterr = 0;  // the messages are ours
  for (int code; (code = getopt_long(argc, argv, "-:c:r:Vh", longs, nullptr)) != -1;) {
    if (code == ':') {
      const char* name = optopt == 'c' ? "--cycles" : optopt == 'r' ? "--repeat" : "--only";
      return Refuse(tool, "option " + Quoted(name) + " needs a value");
    }
    if (code == '?' && (optopt == 'V' || optopt == 'h'))  // a long form given a value
      return Refuse(tool, "option " + Quoted(optopt == 'V' ? "--version" : "--help") + " takes no value");
    if (code == '?') {
      const std::string what = optopt ? std::string("-") + char(optopt) : std::string(argv[optind - 1]);
      return Refuse(tool, "unknown option " + Quoted(what.substr(0, what.find('='))) + " (see --help)");
    }
    if (code == 'h') {
      std::fputs(Usage(tool).c_str(), stdout);
      return 0;
    }
    if (code == 'V') {
      std::printf("%s %s\n", tool.program, DRAWBENCH_VERSION);
      return 0;
    }
    given.emplace_back(code, optarg ? optarg : "");
  }
  for (int i = optind; i < argc; ++i) given.emplace_back(1, argv[i]);
  for (const auto& [code, value] : given) {
    if (code == 'c' || code == 'r') {
      const bool is_cycles = code == 'c';
      int64_t number = 0;
      std::string why;
      if (!ParseCount(is_cycles ? "--cycles" : "--repeat", value, 1, is_cycles ? 100000000 : 1000, number, why))
        return Refuse(tool, why);
      (is_cycles ? cycles : repeat) = static_cast<int32_t>(number);
      continue;
    }
    const std::vector<size_t> found = FindTests(value);
    if (found.empty())
      return Refuse(tool, "unknown test " + Quoted(value) +
                              " (tests: Button1..Button13, Button15, Button16 or their ids; groups: counter, growing, bar)");
    for (size_t t : found)
      if (std::find(tests.begin(), tests.end(), t) == tests.end()) tests.push_back(t);
  }
  if (tests.empty())
    for (size_t t = 0; t < timed::kTests.size(); ++t) tests.push_back(t);

  try {
    ui::Application->Initialize();
  } catch (const ui::ENoDisplay& no_display) {
    return Refuse(tool, no_display.Message.str());
  }
  ui::Application->CreateForm(Form1);
  Form1->Show();
  ui::PumpEvents(400);
  {
    Reference reference(*Form1);

    std::printf("%-48s %12s %12s %8s\n", "test", "ours us/cyc", "ref us/cyc", "ratio");
    for (size_t t : tests) {
      const timed::TestInfo& test = timed::kTests[t];
      const TimedTestControls controls = ControlsOf(*Form1, test);
      const auto loop = ReferenceFor<Reference>(test);
      // A bar cycle mostly changes no pixel and costs a few nanoseconds: give
      // it enough cycles to rise above the clock's noise.
      const int32_t n = test.group == timed::Group::Bar ? cycles * 20 : cycles;
      controls.Edit->Text = ui::IntToStr(n);
      std::vector<double> ours, refs, ratios;
      for (int r = 0; r <= repeat; ++r) {  // the first pair warms up and is not counted
        controls.Button->OnClick(Form1);
        const TForm1::TimedRunRecord& run = Form1->LastRun();
        const double our_us = static_cast<double>(run.StopNs - run.StartNs) / 1000.0 / (n + 1);
        ui::PumpEvents(5);
        const int64_t start = NowNs();
        (reference.*loop)(n);
        const double ref_us = static_cast<double>(NowNs() - start) / 1000.0 / (n + 1);
        ui::PumpEvents(5);
        if (r == 0) continue;
        ours.push_back(our_us);
        refs.push_back(ref_us);
        ratios.push_back(our_us / ref_us);
      }
      const std::string label =
          std::string(test.name) + " " + std::string(timed::GroupName(test.group)) + ": " + std::string(test.kind);
      std::printf("%-48s %12.3f %12.3f %8.2f\n", label.c_str(), Median(ours), Median(refs), Median(ratios));
      std::fflush(stdout);
    }
  }
  ui::Application->DestroyForm(Form1);
  Form1 = nullptr;
  return 0;
}

}  // namespace overhead
