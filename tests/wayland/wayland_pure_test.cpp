// The parts of the Wayland foundation that need no compositor.
#include <gtest/gtest.h>

#include <cerrno>

#include "wl_connection.h"
#include "wl_presentation.h"

namespace ui::wl {
namespace {

TEST(CompositorFromGlobals, NamesTheFamilyFromItsOwnGlobals) {
  struct TCase {
    std::vector<std::string_view> interfaces;
    const char* expected;
  };
  const TCase cases[] = {
      {{"wl_compositor", "wl_shm", "weston_desktop_shell", "xdg_wm_base"}, "weston"},
      {{"wl_compositor", "gtk_shell1", "wp_presentation"}, "mutter"},
      {{"wl_compositor", "gtk_primary_selection_device_manager"}, "mutter"},
      {{"wl_compositor", "zwlr_layer_shell_v1", "wl_shm"}, "wlroots"},
      {{"org_kde_kwin_blur_manager", "wl_compositor"}, "KWin"},
      {{"wl_compositor", "wl_shm", "xdg_wm_base", "zxdg_decoration_manager_v1"}, "unknown"},
      {{}, "unknown"},
      // A name that merely contains a sign is no sign.
      {{"zwp_gtk_thing", "my_weston_"}, "unknown"},
  };
  for (const TCase& c : cases) EXPECT_EQ(CompositorFromGlobals(c.interfaces), c.expected) << c.interfaces.size();
}

int64_t NowNs(clockid_t clock) {
  timespec ts{};
  clock_gettime(clock, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

// A time read on another clock lands between two monotonic readings taken
// around it. CLOCK_REALTIME is decades away from the monotonic clock, so a
// wrong sign or a missing offset cannot pass; the slack covers the
// conversion's own reading of the clocks.
TEST(ToMonotonicNs, PlacesAnotherClocksTimeOnTheMonotonicClock) {
  for (clockid_t clock : {CLOCK_REALTIME, CLOCK_MONOTONIC_RAW, CLOCK_BOOTTIME, CLOCK_MONOTONIC}) {
    const int64_t before = NowNs(CLOCK_MONOTONIC);
    const int64_t other = NowNs(clock);
    const int64_t after = NowNs(CLOCK_MONOTONIC);
    const int64_t converted = ToMonotonicNs(clock, other);
    constexpr int64_t slack_ns = 200000;
    EXPECT_GE(converted, before - slack_ns) << clock;
    EXPECT_LE(converted, after + slack_ns) << clock;
  }
}

TEST(ClockReadingAt, ReadsAsTheProgramsClockDoes) {
  const TClockReading now = ReadClock();
  const TClockReading same = ClockReadingAt(now.Ns);
  EXPECT_EQ(same.Ns, now.Ns);
  EXPECT_EQ(same.Ms, now.Ms);
  EXPECT_EQ(ClockReadingAt(now.Ns + 5000000).Ms, now.Ms + 5);
}

}  // namespace
}  // namespace ui::wl
