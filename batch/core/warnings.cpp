/*
 * Turns what is known about a run into warning lines, with one overload each for the machine, the
 * conditions, the test results and the screened rounds. The overload for results first writes a
 * line per test and problem, then hands them to GatherWarnings, which takes them apart again with
 * AboutOneTest and joins those that say the same. The shape "NAME (detail): what" is therefore a
 * contract between the two: a line that departs from it is passed through unmerged. An empty
 * result means there is nothing to warn about.
 */
#include "warnings.h"

#include <algorithm>
#include <optional>

#include "text.h"

namespace batch {

std::vector<std::string> Warnings(const MachineInfo& m) {
  std::vector<std::string> warnings;
  if (m.compositor)
    warnings.push_back("a compositing manager runs (" + *m.compositor +
                       "): the window reaches the screen through it, which adds its own cost and delay");
  if (m.xwayland)
    warnings.push_back("the X server is Xwayland: every picture also goes through the Wayland compositor, "
                       "so the times include its path");
  if (IsRemoteDisplay(m.display))
    warnings.push_back("the display " + m.display +
                       " is remote: every request crosses the network, so the times measure the connection");
  if (m.fallback_font)
    warnings.push_back("the fallback font " + m.font_family +
                       " is used instead of Liberation Sans: texts have other widths than the layout was drawn for");
  if (m.renderer.rendering == Rendering::Software)
    warnings.push_back("the display renders in software (" + m.renderer.renderer +
                       "), as Xvfb and VNC servers do, so the times say little about a desktop's graphics");
  if (!m.window_manager)
    warnings.push_back("no window manager runs: the window has no frame and nothing manages it, unlike on a desktop");
  return warnings;
}

std::optional<std::string> UnseenPaintWarning(const MachineInfo& m, PaintMethod method) {
  // The compositor is tested first, so its name is read below only when there is one.
  if (!m.compositor || !m.xwayland || method != PaintMethod::NoCompositor) return std::nullopt;
  return "the compositor (" + *m.compositor +
         ") does not speak frame sync, and under XWayland the root window is not what it shows: "
         "no painted figure";
}

std::vector<std::string> Warnings(const Conditions& c, unsigned cpus) {
  std::vector<std::string> warnings;
  const Placement& p = c.placement;
  // Free mode asks for no placement, so not having applied one is no failure.
  if (p.mode != CpuMode::Free && !p.applied)
    warnings.push_back("CPU placement '" + std::string(CpuModeName(p.mode)) + "' could not be set (" +
                       p.not_applied_reason + "): the scheduler decides, and figures may differ from run to run");
  // Either reading may be absent and is then skipped; the suffix tells the two apart when both
  // warn.
  const auto load = [&](const std::optional<LoadAverage>& at, const char* when) {
    if (!at) return;
    if (auto w = LoadWarning(*at, cpus)) warnings.push_back(*w + " (" + when + ")");
  };
  load(c.load_start, "at the start");
  load(c.load_end, "at the end");
  return warnings;
}

std::vector<std::string> Warnings(const std::vector<TestResult>& results) {
  // Per test "NAME (detail): what", gathered below into one line per kind.
  std::vector<std::string> lines;
  for (const TestResult& r : results) {
    // Must be the name exactly as kTests has it, because AboutOneTest looks it up there.
    const std::string name(kTests[r.test].name);
    // The reason becomes part of `what`, so only tests that failed for the same reason share a
    // line.
    if (r.invalid) lines.push_back(name + " has no figure: " + *r.invalid);
    // A test with no figure at all has its line already, so its unpainted runs are not reported as
    // well.
    if (const int late = r.PaintedTimeouts(); late > 0 && !r.invalid)
      lines.push_back(name + " (" + std::to_string(late) + " of " + std::to_string(r.painted.size()) +
                      " runs): runs not painted within the wait's bound have no painted figure");
    // The count goes into the detail, not into `what`, so tests with different counts still gather
    // into one line.
    if (r.repeated > 0)
      lines.push_back(name + " (" + std::to_string(r.repeated) + (r.repeated == 1 ? " run" : " runs") +
                      "): runs were repeated because the window was not fully shown");
    if (const auto e = r.UsPerCycleEstimate())
      if (const auto w = SpreadWarning(*e))
        lines.push_back(name + (w->detail.empty() ? "" : " (" + w->detail + ")") + ": " + w->what);
  }
  return GatherWarnings(lines, results.size());
}

namespace {

// A warning line about one test: "NAME: what" or "NAME (detail): what",
// NAME a test's button. Nothing for other lines.
struct TestWarning {
  std::string name, detail, what;
};
std::optional<TestWarning> AboutOneTest(const std::string& line) {
  // The first ": " splits the line, so later ones stay inside `what`.
  const size_t colon = line.find(": ");
  if (colon == std::string::npos) return std::nullopt;
  // The name ends at the first space or at the colon, whichever comes first; with no space, find
  // gives npos and the colon wins.
  const size_t name_end = std::min(colon, line.find(' '));
  const std::string_view name(line.data(), name_end);
  // This keeps other warnings whole: "the display ... is remote: ..." has a colon too, but "the"
  // is no test.
  if (std::none_of(kTests.begin(), kTests.end(), [&](const TestInfo& t) { return t.name == name; }))
    return std::nullopt;
  std::string detail;
  if (name_end < colon) {
    if (line.compare(name_end, 2, " (") != 0 || line[colon - 1] != ')') return std::nullopt;
    // In "Button3 (2 runs): what" name_end is 7 and colon 16, so six characters from 9 on are
    // taken: "2 runs".
    detail = line.substr(name_end + 2, colon - 1 - (name_end + 2));
  }
  return TestWarning{std::string(name), std::move(detail), line.substr(colon + 2)};
}

}  // namespace

// With `tests` at 8, "Button3 (2 runs): W" and "Button5 (2 runs): W" become "W: Button3, Button5
// (2 runs each)". Had the counts differed, each name would carry its own detail.
std::vector<std::string> GatherWarnings(const std::vector<std::string>& lines, size_t tests) {
  struct Kind {
    std::string what;
    std::vector<std::pair<std::string, std::string>> tests;  // name, detail
  };
  std::vector<Kind> kinds;
  std::vector<std::string> out;
  // Indices, not pointers, because `kinds` may move its elements as it grows.
  std::vector<size_t> order;  // per line of `out`: a kind's index + 1, or 0 for a line of its own
  for (const std::string& line : lines) {
    std::optional<TestWarning> w = AboutOneTest(line);
    if (!w) {
      out.push_back(line);
      order.push_back(0);
      continue;
    }
    auto kind = std::find_if(kinds.begin(), kinds.end(), [&](const Kind& k) { return k.what == w->what; });
    if (kind == kinds.end()) {
      kinds.push_back({w->what, {}});
      // push_back may have invalidated the iterator, so it is taken anew.
      kind = kinds.end() - 1;
      // An empty line holds the place of the kind's first mention; its text can be written only
      // once all its tests are known.
      out.emplace_back();
      order.push_back(kinds.size());
    }
    kind->tests.emplace_back(std::move(w->name), std::move(w->detail));
  }
  for (size_t i = 0; i < out.size(); ++i) {
    if (order[i] == 0) continue;
    const Kind& kind = kinds[order[i] - 1];
    // A kind is created only together with its first test, so front() exists.
    const bool same_detail = std::all_of(kind.tests.begin(), kind.tests.end(),
                                         [&](const auto& t) { return t.second == kind.tests.front().second; });
    std::string which;
    // This counts entries, not distinct names, so it relies on a test giving each `what` at most
    // once. A lone test is named even when it is the whole run. Details that differ are dropped in
    // the "all" form.
    if (kind.tests.size() > 1 && kind.tests.size() == tests) {
      which = "all " + std::to_string(tests) + " tests";
    } else {
      for (const auto& [name, detail] : kind.tests)
        which += (which.empty() ? "" : ", ") + name +
                 (same_detail || detail.empty() ? std::string() : " (" + detail + ")");
    }
    const std::string& detail = kind.tests.front().second;
    if (same_detail && !detail.empty()) which += " (" + detail + (kind.tests.size() > 1 ? " each)" : ")");
    out[i] = kind.what + ": " + which;
  }
  return out;
}

std::vector<std::string> Warnings(const RoundScreen& screen, int rounds_asked) {
  const int disturbed = screen.Disturbed();
  if (disturbed == 0) return {};
  std::string which;
  double worst = 0;
  // `factors` runs parallel to `disturbed`; rounds are numbered from 1 in the text.
  for (size_t r = 0; r < screen.disturbed.size(); ++r)
    if (screen.disturbed[r]) {
      which += (which.empty() ? "" : ", ") + std::to_string(r + 1);
      worst = std::max(worst, screen.factors[r]);
    }
  const std::string what = std::string(disturbed == 1 ? "round " : "rounds ") + which + " ran up to " +
                           Fixed(worst, 2) + "x slower across all tests: other work on the machine";
  // The order of these checks matters: with too few clean rounds nothing is left out, so neither
  // message below would be true.
  if (screen.Clean() < kMinCleanRounds)
    return {what + "; too few steady rounds were left, so every round counts and the figures are not to be trusted"};
  // With 10 rounds asked for and 8 clean, if 8 is enough to count, the line says "with 8 of the 10
  // rounds asked for left to count". Otherwise reruns made up the full number.
  if (screen.Clean() < rounds_asked)
    return {what + "; left out, with " + std::to_string(screen.Clean()) + " of the " + std::to_string(rounds_asked) +
            " rounds asked for left to count"};
  return {what + "; left out and run again"};
}

}  // namespace batch
