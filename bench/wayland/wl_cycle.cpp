// drawbench-wl-cycle: what one Wayland frame costs through the foundation.
// Each cycle takes a buffer from the pool, draws a number into a small
// rectangle with cairo, attaches it, damages that rectangle, commits and
// waits one round trip: the end-of-run wait done per cycle, the dearest way
// a timed run could show each step. Prints, per round, the median and
// spread of the cycle, how often the pool waited, how the compositor gave
// buffers back, and when the last commit was presented.
#include <cairo.h>
#include <getopt.h>
#include <sched.h>
#include <wayland-client.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "wl_buffer_pool.h"
#include "wl_connection.h"
#include "wl_presentation.h"
#include "wl_toplevel.h"

namespace {

using namespace ui::wl;
using Clock = std::chrono::steady_clock;

// What the command line can change. The option loop in main raises each number to at least 1, so a
// round has at least one sample for Percentile to pick from.
struct TOptions {
  int cycles = 1000;
  int rounds = 5;
  int buffers = TBufferPool::kDefaultBuffers;
  bool roundtrip = true;
};

void Usage(const char* program) {
  std::printf(
      "usage: %s [--cycles N] [--rounds N] [--buffers N] [--flush-only]\n"
      "Measures attach + damage_buffer + commit + round trip with a small cairo draw\n"
      "on the Wayland display WAYLAND_DISPLAY names (--flush-only: no round trip per cycle).\n",
      program);
}

double Percentile(std::vector<double> values, double p) {
  std::sort(values.begin(), values.end());
  return values[static_cast<size_t>(p * static_cast<double>(values.size() - 1))];
}

// The CPU a process last ran on (field 39 of /proc/PID/stat), -1 unknown.
int LastCpu(const char* pid) {
  // A process that is gone leaves the stream unopened and the text empty, which ends in -1 below.
  std::ifstream stat(std::string("/proc/") + pid + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  // The process name stands in parentheses and may itself hold spaces or a ')', so fields can be
  // counted only after the last one.
  const size_t after_name = text.rfind(')');
  if (after_name == std::string::npos) return -1;
  // Skipping the parenthesis and the space makes the first word read field 3, which is why the
  // count starts there.
  std::istringstream fields(text.substr(after_name + 2));
  std::string field;
  for (int i = 3; i <= 39 && fields >> field; ++i)
    if (i == 39) return std::atoi(field.c_str());
  return -1;
}

}  // namespace

int main(int argc, char** argv) {
  TOptions options;
  static const option long_options[] = {{"cycles", required_argument, nullptr, 'c'},
                                        {"rounds", required_argument, nullptr, 'r'},
                                        {"buffers", required_argument, nullptr, 'b'},
                                        {"flush-only", no_argument, nullptr, 'f'},
                                        {"help", no_argument, nullptr, 'h'},
                                        {nullptr, 0, nullptr, 0}};
  for (int c; (c = getopt_long(argc, argv, "", long_options, nullptr)) != -1;) {
    switch (c) {
      // atoi turns text that is no number into 0, which becomes 1 here.
      case 'c': options.cycles = std::max(1, std::atoi(optarg)); break;
      case 'r': options.rounds = std::max(1, std::atoi(optarg)); break;
      case 'b': options.buffers = std::max(1, std::atoi(optarg)); break;
      case 'f': options.roundtrip = false; break;
      case 'h': Usage(argv[0]); return 0;
      default: Usage(argv[0]); return 2;
    }
  }

  try {
    TConnection connection;
    TToplevel window(connection, "drawbench-wl-cycle");
    constexpr int kWidth = 200, kHeight = 60;
    TBufferPool pool(connection, kWidth, kHeight, options.buffers);
    // One cairo surface per pool buffer, made at its first draw and drawing straight into the
    // buffer's pixels.
    std::map<const TShmBuffer*, cairo_surface_t*> surfaces;
    auto draw = [&](TShmBuffer& buffer, int value) {
      cairo_surface_t*& surface = surfaces[&buffer];
      if (!surface)
        surface = cairo_image_surface_create_for_data(buffer.Pixels, CAIRO_FORMAT_ARGB32, buffer.Width,
                                                      buffer.Height, buffer.Stride);
      cairo_t* cr = cairo_create(surface);
      if (buffer.Serial == 0) {  // a buffer's first use: the whole window's face
        cairo_set_source_rgb(cr, 0.83, 0.82, 0.78);
        cairo_paint(cr);
      }
      // The same rectangle that cycle damages, so the two must change together. The white fill
      // wipes the number this buffer held before; pixels outside it stay as first painted.
      cairo_rectangle(cr, 8, 20, 89, 17);
      cairo_set_source_rgb(cr, 1, 1, 1);
      cairo_fill(cr);
      cairo_set_source_rgb(cr, 0, 0, 0);
      cairo_select_font_face(cr, "sans", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
      cairo_set_font_size(cr, 11);
      // Cairo places text by its baseline: y = 33 is 4 above the rectangle's bottom edge at 37.
      cairo_move_to(cr, 10, 33);
      const std::string text = std::to_string(value);
      cairo_show_text(cr, text.c_str());
      cairo_destroy(cr);
      // Finishes cairo's pending drawing in the shared pixels before the buffer is attached.
      cairo_surface_flush(surface);
    };
    // Runs on through warm-up and rounds, so successive frames differ: warm-up draws 1 to 20, the
    // first timed cycle 21.
    int value = 0;
    // Stops short of the commit, so that the caller can still add a request that belongs to the
    // same commit, as the presentation feedback does.
    auto cycle = [&](bool whole) {
      TShmBuffer& buffer = pool.Acquire();
      draw(buffer, ++value);
      pool.Attach(window.Surface(), buffer);
      if (whole)
        wl_surface_damage_buffer(window.Surface(), 0, 0, kWidth, kHeight);
      else
        wl_surface_damage_buffer(window.Surface(), 8, 20, 89, 17);
    };
    // Maps the window and warms every buffer.
    for (int i = 0; i < 20; ++i) {
      cycle(true);
      wl_surface_commit(window.Surface());
      connection.Roundtrip();
    }

    const char* compositor_pid = std::getenv("WITH_DISPLAY_CM_PID");
    for (int round = 0; round < options.rounds; ++round) {
      // The round's waits are the difference from this reading. The release counts are printed as
      // the pool gives them, with nothing subtracted.
      const uint64_t waits_before = pool.Waits();
      std::vector<double> us;
      us.reserve(static_cast<size_t>(options.cycles));
      for (int i = 0; i < options.cycles; ++i) {
        // A sample spans any wait for a buffer, the drawing, the requests, and the round trip or
        // flush.
        const auto start = Clock::now();
        cycle(false);
        wl_surface_commit(window.Surface());
        if (options.roundtrip)
          connection.Roundtrip();
        else
          connection.Flush();
        us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
      }
      // The presented figure of one more commit, after its round trip.
      cycle(false);
      // Feedback applies to the surface's next commit, so it must be asked for before that commit.
      TPresentationFeedback feedback(connection, window.Surface());
      wl_surface_commit(window.Surface());
      connection.Roundtrip();
      // Read before the wait below, so that the time spent waiting does not shift the reference
      // point.
      const ui::TClockReading after_roundtrip = ui::ReadClock();
      const TPresented& presented = feedback.Wait(std::chrono::milliseconds(1000));
      TReleaseKind kind{};
      const bool known = pool.ReleaseBehaviour(kind);
      std::printf(
          "compositor=%s buffers=%d mode=%s cycles=%d median_us=%.1f p10_us=%.1f p90_us=%.1f waits=%llu "
          "release=\"%s\" at_once=%llu on_replace=%llu after_repaint=%llu presented=%s",
          connection.CompositorName().c_str(), options.buffers, options.roundtrip ? "roundtrip" : "flush",
          options.cycles, Percentile(us, 0.5), Percentile(us, 0.1), Percentile(us, 0.9),
          static_cast<unsigned long long>(pool.Waits() - waits_before), known ? ReleaseKindName(kind) : "none yet",
          static_cast<unsigned long long>(pool.Releases(TReleaseKind::AtOnce)),
          static_cast<unsigned long long>(pool.Releases(TReleaseKind::OnReplace)),
          static_cast<unsigned long long>(pool.Releases(TReleaseKind::AfterRepaint)), OutcomeName(presented.Outcome));
      // These two fields appear only when a time is known, so readers of the line should go by
      // field name, not position. A presentation 4,200,000 ns after the reading prints as 4.200.
      if (presented.HasTime())
        std::printf(" presented_after_roundtrip_ms=%.3f flags=\"%s\"", (presented.At.Ns - after_roundtrip.Ns) / 1e6,
                    presented.FlagNames().c_str());
      // Both CPU numbers are taken now, after the timed cycles. An unset or empty pid variable
      // gives -1.
      std::printf(" client_cpu=%d compositor_cpu=%d\n", sched_getcpu(), compositor_pid && *compositor_pid ? LastCpu(compositor_pid) : -1);
      std::fflush(stdout);
    }
    // The surfaces point into the pool's pixels, so they go while the pool still exists; it is
    // destroyed when the try block ends.
    for (auto& [buffer, surface] : surfaces) cairo_surface_destroy(surface);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "drawbench-wl-cycle: %s\n", error.what());
    return 1;
  }
  return 0;
}
