// The Wayland foundation against a real compositor, started by
// scripts/with-display.sh --wayland: weston (headless, pixman renderer) or
// mutter (headless), named in DRAWBENCH_EXPECT_COMPOSITOR. What each does
// differently is in the expectations table.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>
#include <wayland-client.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "forms.h"
#include "wl_buffer_pool.h"
#include "wl_connection.h"
#include "wl_presentation.h"
#include "wl_toplevel.h"

namespace ui::wl {
namespace {

using std::chrono::milliseconds;

// What the compositor under test does, as measured on it.
struct TExpected {
  const char* name;
  clockid_t presentation_clock;
  TReleaseKind release;
  bool holds_current_buffer;  // the last committed buffer stays held until replaced
};

const TExpected& Expected() {
  static const TExpected table[] = {
      {"weston", CLOCK_MONOTONIC_RAW, TReleaseKind::OnReplace, true},
      {"mutter", CLOCK_MONOTONIC, TReleaseKind::AtOnce, false},
  };
  const char* under_test = std::getenv("DRAWBENCH_EXPECT_COMPOSITOR");
  if (!under_test) throw Exception("DRAWBENCH_EXPECT_COMPOSITOR names no compositor (see tests/wayland/CMakeLists.txt)");
  for (const TExpected& expected : table)
    if (std::strcmp(expected.name, under_test) == 0) return expected;
  throw Exception(std::string("no expectations for the compositor ") + under_test);
}

constexpr int kWidth = 64, kHeight = 48;

// A mapped window of its own on a connection of its own, with a pool.
struct TWindow {
  explicit TWindow(int buffers = TBufferPool::kDefaultBuffers) : pool(connection, kWidth, kHeight, buffers) {}

  // Fills a buffer with one colour and commits it; `feedback` (made here,
  // before the commit) reports on this commit.
  void CommitFrame(uint32_t argb, std::unique_ptr<TPresentationFeedback>* feedback = nullptr) {
    TShmBuffer& buffer = pool.Acquire(milliseconds(1000));
    for (int y = 0; y < buffer.Height; ++y) {
      auto* row = reinterpret_cast<uint32_t*>(buffer.Pixels + y * buffer.Stride);
      std::fill(row, row + buffer.Width, argb);
    }
    pool.Attach(toplevel.Surface(), buffer);
    wl_surface_damage_buffer(toplevel.Surface(), 0, 0, buffer.Width, buffer.Height);
    if (feedback) *feedback = std::make_unique<TPresentationFeedback>(connection, toplevel.Surface());
    wl_surface_commit(toplevel.Surface());
  }

  TConnection connection;
  TToplevel toplevel{connection, "drawbench wayland test"};
  TBufferPool pool;
};

// The compositor under test held with SIGSTOP for as long as this lives
// (or until Resume): it reads no request and sends no event meanwhile.
class TStoppedCompositor {
 public:
  TStoppedCompositor() {
    const char* pid_text = std::getenv("WITH_DISPLAY_CM_PID");
    if (!pid_text || !*pid_text) throw Exception("WITH_DISPLAY_CM_PID names no compositor process");
    pid_ = static_cast<pid_t>(std::atoi(pid_text));
    if (kill(pid_, SIGSTOP) != 0) throw Exception("cannot stop the compositor");
  }
  ~TStoppedCompositor() { Resume(); }
  void Resume() { kill(pid_, SIGCONT); }

 private:
  pid_t pid_ = 0;
};

TEST(Connection, BindsTheGlobalsAndNamesTheCompositor) {
  const TExpected& expected = Expected();
  TConnection connection;
  EXPECT_EQ(connection.CompositorName(), expected.name);
  EXPECT_EQ(connection.Name(), std::getenv("WAYLAND_DISPLAY"));
  EXPECT_NE(connection.Compositor(), nullptr);
  EXPECT_NE(connection.Shm(), nullptr);
  EXPECT_NE(connection.WmBase(), nullptr);
  EXPECT_NE(connection.Subcompositor(), nullptr);
  ASSERT_NE(connection.Presentation(), nullptr);
  EXPECT_EQ(connection.PresentationClock(), expected.presentation_clock);
  ASSERT_EQ(connection.Outputs().size(), 1u);
  const TOutput& output = *connection.Outputs().front();
  EXPECT_EQ(output.Width, 1024);
  EXPECT_EQ(output.Height, 768);
  EXPECT_EQ(output.Scale, 1);
  EXPECT_EQ(connection.Scale(), 1);
  // Version 4 is asked for and, on both, offered: damage_buffer is there.
  EXPECT_EQ(wl_proxy_get_version(reinterpret_cast<wl_proxy*>(connection.Compositor())), 4u);
}

TEST(Connection, SaysWhichDisplayItCouldNotReach) {
  try {
    TConnection connection("wayland-drawbench-nowhere");
    FAIL() << "connected to a display that does not exist";
  } catch (const ENoDisplay& error) {
    EXPECT_STREQ(error.what(), "cannot connect to the Wayland display wayland-drawbench-nowhere");
  }
}

// A request the compositor refuses ends the connection; the round trip
// says which display, which error and on which object.
TEST(Connection, NamesTheProtocolErrorThatEndedIt) {
  TConnection connection;
  // A pool of no bytes is refused by the compositor's shared-memory code
  // (libwayland's own, on every compositor here).
  const int fd = memfd_create("drawbench-test", MFD_CLOEXEC);
  ASSERT_GE(fd, 0);
  Owned<wl_shm_pool> pool(wl_shm_create_pool(connection.Shm(), fd, 0));
  close(fd);
  try {
    connection.Roundtrip();
    FAIL() << "the compositor took a pool of no bytes";
  } catch (const EWayland& error) {
    const std::string message = error.what();
    EXPECT_EQ(message.rfind("lost the Wayland display " + connection.Name() + ": protocol error ", 0), 0u) << message;
    EXPECT_NE(message.find(" on wl_shm "), std::string::npos) << message;
  }
  EXPECT_THROW(connection.Roundtrip(), EWayland);
}

// 100 commits through three buffers, with a round trip after each (as a
// timed run's cycles are seen by the compositor) or only a flush (a client
// running ahead of it). Where the compositor keeps the current buffer until
// a newer one replaces it, handing that one out again would be drawing into
// what the compositor may be reading: the pool must never do it.
TEST(BufferPool, NeverHandsOutTheBufferTheCompositorHolds) {
  const TExpected& expected = Expected();
  for (bool roundtrip_each : {true, false}) {
    SCOPED_TRACE(roundtrip_each ? "round trip per commit" : "flush per commit");
    TWindow window;
    const TShmBuffer* last = nullptr;
    for (int cycle = 0; cycle < 100; ++cycle) {
      TShmBuffer& buffer = window.pool.Acquire(milliseconds(1000));
      if (expected.holds_current_buffer) {
        ASSERT_NE(&buffer, last) << "cycle " << cycle;
      }
      last = &buffer;
      window.pool.Attach(window.toplevel.Surface(), buffer);
      wl_surface_damage_buffer(window.toplevel.Surface(), 0, 0, 1, 1);
      wl_surface_commit(window.toplevel.Surface());
      if (roundtrip_each)
        window.connection.Roundtrip();
      else
        window.connection.Flush();
    }
    window.connection.Roundtrip();
    EXPECT_EQ(window.pool.Commits(), 100u);
    // With a round trip per commit a release is back before the next
    // acquire on both compositors: three buffers never wait.
    if (roundtrip_each) {
      EXPECT_EQ(window.pool.Waits(), 0u);
    }
    RecordProperty(roundtrip_each ? "waits_roundtrip" : "waits_flush", std::to_string(window.pool.Waits()));
    if (roundtrip_each) {
      TReleaseKind kind{};
      ASSERT_TRUE(window.pool.ReleaseBehaviour(kind));
      EXPECT_STREQ(ReleaseKindName(kind), ReleaseKindName(expected.release));
    }
    EXPECT_EQ(window.pool.Held(), expected.holds_current_buffer ? 1 : 0);
  }
}

// One buffer: weston-pixman keeps it until a newer one replaces it, which
// can never come, so the client would stall for good; the pool gives up
// after its bound and says so. Mutter gives it back at once.
TEST(BufferPool, OneBufferStallsWhereTheCompositorKeepsTheCurrentOne) {
  const TExpected& expected = Expected();
  TWindow window(1);
  window.CommitFrame(0xff336699);
  window.connection.Roundtrip();
  if (expected.holds_current_buffer) {
    try {
      window.pool.Acquire(milliseconds(300));
      FAIL() << "handed out the buffer the compositor holds";
    } catch (const EWayland& error) {
      EXPECT_NE(std::string(error.what()).find("gave none of 1 buffers back within 300 ms"), std::string::npos)
          << error.what();
    }
    EXPECT_EQ(window.pool.Waits(), 1u);
  } else {
    EXPECT_NO_THROW(window.pool.Acquire(milliseconds(300)));
    EXPECT_EQ(window.pool.Waits(), 0u);
  }
}

// A compositor that reads nothing gives nothing back: with every buffer
// committed, the pool waits for a release and gives up after its bound
// rather than hand out one the compositor may still read. Once the
// compositor runs again its releases come, and the wait ends with one.
TEST(BufferPool, WaitsWhenEveryBufferIsHeld) {
  TWindow window;
  window.connection.Roundtrip();
  {
    TStoppedCompositor stopped;
    for (int frame = 0; frame < TBufferPool::kDefaultBuffers; ++frame) {
      window.CommitFrame(0xff000000 | static_cast<uint32_t>(frame * 0x40));
      window.connection.Flush();
    }
    EXPECT_EQ(window.pool.Held(), TBufferPool::kDefaultBuffers);
    EXPECT_THROW(window.pool.Acquire(milliseconds(200)), EWayland);
    EXPECT_EQ(window.pool.Waits(), 1u);
  }
  TShmBuffer& buffer = window.pool.Acquire(milliseconds(2000));
  EXPECT_EQ(window.pool.Waits(), 2u);
  EXPECT_LT(window.pool.Held(), TBufferPool::kDefaultBuffers);
  if (Expected().holds_current_buffer) {
    EXPECT_LT(buffer.Serial, window.pool.Commits()) << "the buffer of the last commit handed out";
  }
}

// The presented time is the compositor's, on the program's clock: never
// before the commit it reports on, never after the answer was read.
TEST(Presentation, PresentedIsBetweenTheCommitAndTheAnswer) {
  TWindow window;
  for (int frame = 0; frame < 5; ++frame) {
    SCOPED_TRACE("frame " + std::to_string(frame));
    std::unique_ptr<TPresentationFeedback> feedback;
    const TClockReading committed = ReadClock();
    window.CommitFrame(frame % 2 ? 0xffcc3300 : 0xff0033cc, &feedback);
    window.connection.Roundtrip();
    const TPresented& presented = feedback->Wait(milliseconds(1000));
    const TClockReading answered = ReadClock();
    ASSERT_EQ(presented.Outcome, TPresented::Presented) << OutcomeName(presented.Outcome);
    EXPECT_GE(presented.At.Ns, committed.Ns);
    EXPECT_LE(presented.At.Ns, answered.Ns);
    EXPECT_GE(Elapsed(committed.Ms, presented.At.Ms), 0);
    EXPECT_EQ(presented.Flags & ~0xfu, 0u) << "a kind bit the protocol does not define";
    if (frame == 0) {
      RecordProperty("flags", presented.FlagNames());
      RecordProperty("refresh_ns", std::to_string(presented.RefreshNs));
    }
    std::printf("frame %d: presented %.3f ms after the commit, flags %s, refresh %u ns\n", frame,
                (presented.At.Ns - committed.Ns) / 1e6, presented.FlagNames().c_str(), presented.RefreshNs);
  }
}

// A compositor that does not answer within the bound gives no figure: no
// time, not the time the wait gave up. Its late answer is still taken.
TEST(Presentation, NoAnswerWithinTheBoundGivesNoTime) {
  TWindow window;
  window.CommitFrame(0xff00ff00);
  window.connection.Roundtrip();
  std::unique_ptr<TPresentationFeedback> feedback;
  window.CommitFrame(0xffff0000, &feedback);
  window.connection.Flush();
  TStoppedCompositor stopped;
  const TPresented& presented = feedback->Wait(milliseconds(300));
  EXPECT_EQ(presented.Outcome, TPresented::NoAnswer) << OutcomeName(presented.Outcome);
  EXPECT_FALSE(presented.HasTime());
  EXPECT_EQ(presented.At.Ns, 0);
  EXPECT_EQ(presented.At.Ms, 0);
  stopped.Resume();
  const TPresented& late = feedback->Wait(milliseconds(2000));
  EXPECT_TRUE(late.Outcome == TPresented::Presented || late.Outcome == TPresented::Discarded)
      << OutcomeName(late.Outcome);
}

// A commit replaced before the compositor showed it is discarded: no time.
TEST(Presentation, ReplacedCommitIsDiscarded) {
  TWindow window;
  window.CommitFrame(0xff00ff00);
  window.connection.Roundtrip();
  std::unique_ptr<TPresentationFeedback> first, second;
  window.CommitFrame(0xffff0000, &first);
  window.CommitFrame(0xff0000ff, &second);
  window.connection.Roundtrip();
  const TPresented& replaced = first->Wait(milliseconds(1000));
  const TPresented& shown = second->Wait(milliseconds(1000));
  EXPECT_EQ(replaced.Outcome, TPresented::Discarded) << OutcomeName(replaced.Outcome);
  EXPECT_FALSE(replaced.HasTime());
  EXPECT_EQ(replaced.At.Ns, 0);
  EXPECT_EQ(shown.Outcome, TPresented::Presented) << OutcomeName(shown.Outcome);
}

}  // namespace
}  // namespace ui::wl
