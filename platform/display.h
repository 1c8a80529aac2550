// The display as a whole: opening it, running its events, and what the batch
// runner's header and the tests ask about it. Neutral: what a backend gives
// behind these calls is described in docs/backend.md.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "graphics.h"
#include "rtl.h"

namespace ui {

class TForm;

// Opens the display unless it is open already, with everything the
// platform registers on it (answers to the window manager's pings, the
// handlers that end the program when the display fails it). False, with a
// reason a user can read, when there is no display:
// "cannot open the X display :5", "... (DISPLAY is not set)".
bool OpenDisplay(AnsiString& reason);

// Runs the event loop for about `ms` milliseconds: events are dispatched,
// pending paints done. TApplication::ProcessMessages is the same without
// waiting.
void PumpEvents(int ms);

// Calls `tick` from the event loop every `interval_ms` for as long as it
// lives, inside a modal box's own loop too.
class TTimer {
 public:
  TTimer(int interval_ms, std::function<void()> tick);
  ~TTimer();
  TTimer(const TTimer&) = delete;
  TTimer& operator=(const TTimer&) = delete;

 private:
  static void Fire(void* self);
  double interval_s_;
  std::function<void()> tick_;
};

// The family the window font uses: Liberation Sans where installed.
const char* WindowFontFamily();

// What the font machinery made of a TFont: the family and pixel size it
// resolved the font to, which may differ from what was asked for.
struct TResolvedFace {
  std::string Family;
  double PixelSize = 0;
};
TResolvedFace ResolvedFace(const TFont& font);

// Whether a compositing manager runs on the display's screen. The display
// must be open.
bool CompositingManagerRunning();

// What the display is, for a run's header. The display must be open.
struct TDisplayFacts {
  std::string Name;    // as the program was given it, ":0"
  std::string Vendor;  // the server's vendor string
  int Release = 0;     // and its release number, undecoded
  int ScreenWidth = 0, ScreenHeight = 0, Depth = 0;
  std::optional<std::string> WindowManager;       // its name ("unnamed"); none when none runs
  std::optional<std::string> CompositingManager;  // likewise
  bool Xwayland = false;
  bool Dri3 = false, Dri2 = false;  // the direct-rendering extensions the server offers
  int ConnectionFd = -1;            // the client's end of the connection to the server
  // On Wayland, the compositor's family as its globals tell it ("weston",
  // "mutter", "wlroots", "KWin", "unknown"); empty on X11.
  std::string WaylandCompositor;
};
TDisplayFacts DisplayFacts();

// How the display gave the window's pictures back so far, where it borrows
// them (Wayland's shared-memory buffers): the program's buffers over its
// whole life. The display must be open.
struct TBufferReleases {
  bool Lent = false;      // false: the display copies the pictures (X11); nothing to say
  std::string Behaviour;  // when most releases came: "at once", "on replace", "after repaint"; empty before any
  uint64_t Waits = 0;     // times a picture waited for the compositor to give a buffer back
};
TBufferReleases BufferReleases();

// What renders on the display, asked by a child process on a connection of
// its own (the GL driver it loads then never enters this process) that runs
// while the caller goes on. Raw answers: classifying them is the caller's.
class TRendererProbe {
 public:
  struct TAnswer {
    bool Answered = false;  // false: the probe failed or was never started; How says why
    std::string Renderer;   // the GL renderer string; empty when none was read
    std::string How;        // one phrase: where the answer comes from, or why there is none
    std::string Driver;     // the direct-rendering driver GL loaded; empty when GL names none
  };
  // Starts the child on the named display (DisplayFacts().Name).
  explicit TRendererProbe(const std::string& display_name);
  ~TRendererProbe();  // waits for the child when Result was not asked for
  TRendererProbe(const TRendererProbe&) = delete;
  TRendererProbe& operator=(const TRendererProbe&) = delete;
  // Waits for the child's answer; call once.
  TAnswer Result();

 private:
  int pid_ = -1;
  int fd_ = -1;
};

// Whether a form's window was shown in full during a stretch of time: the
// display skips drawing what cannot be seen, so a run in a covered, hidden
// or partly off-screen window is no figure. Events that arrive during a
// run wait in the queue until it is over; the watch sees them as the event
// loop hands them on.
class TShownWatch {
 public:
  explicit TShownWatch(const TForm& form);  // the form must be shown
  ~TShownWatch();
  TShownWatch(const TShownWatch&) = delete;
  TShownWatch& operator=(const TShownWatch&) = delete;

  // Starts watching: what happens from here on until Disturbance counts.
  void Arm();
  // What went wrong since Arm, once the events that arrived meanwhile are
  // handled; empty when the window was shown throughout.
  std::string Disturbance();
  // Why the window cannot be seen in full right now; empty when it can.
  std::string NotShownNow();
  // Asks the window manager to show and raise the window and waits up to
  // `ms` for it to be shown in full; true when it was.
  bool Reshow(int ms);

  class Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace ui
