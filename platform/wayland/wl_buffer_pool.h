// Shared-memory buffers for one surface, reused as the compositor gives
// them back. Private to the Wayland backend.
//
// A committed buffer belongs to the compositor until it releases it, and
// compositors release at very different moments: weston's pixman renderer
// only when a newer buffer replaces it, weston's GL renderer after its next
// repaint, mutter right after the commit. With one buffer a client stalls
// on weston-pixman for good; with two it may wait every cycle. Hence a pool
// of three by default, and a wait only when every buffer is held.
#pragma once

#include <chrono>
#include <cstdint>
#include <vector>

#include "wl_connection.h"

namespace ui::wl {

// When the compositor gave a buffer back, as the pool saw it. Told apart by
// the round trips the connection completed; meaningful when the client
// commits at most once per round trip, as the backend does.
enum class TReleaseKind {
  AtOnce,        // within the round trip of its own commit, while still current
  OnReplace,     // within the round trip of the commit that replaced it
  AfterRepaint,  // later, on the compositor's own schedule
};
const char* ReleaseKindName(TReleaseKind kind);  // "at once", "on replace", "after repaint"

// One buffer: width x height pixels of 32-bit premultiplied ARGB in native
// byte order (WL_SHM_FORMAT_ARGB8888, cairo's CAIRO_FORMAT_ARGB32), rows
// Stride bytes apart. It keeps what was last drawn into it.
struct TShmBuffer {
  wl_buffer* Buffer = nullptr;
  uint8_t* Pixels = nullptr;
  int Width = 0, Height = 0, Stride = 0;
  // The pool's commit number when it was last attached (0: never): a
  // caller that redraws only what changed knows how far behind it is.
  uint64_t Serial = 0;
};

// What every pool of the program saw, those gone included (a picture that
// grows gets a new pool): for a run's report.
struct TPoolCounts {
  uint64_t Waits = 0;
  uint64_t Releases[3] = {};  // by TReleaseKind
  // The kind most releases were; false before the first release.
  bool Behaviour(TReleaseKind& kind) const;
};

class TBufferPool {
 public:
  static constexpr int kDefaultBuffers = 3;

  // `count` buffers of width x height in one memfd, shared with the
  // compositor through one wl_shm pool. Fewer than kDefaultBuffers is
  // allowed, to show what it costs. Throws EWayland when the memory cannot
  // be had.
  TBufferPool(TConnection& connection, int width, int height, int count = kDefaultBuffers);
  ~TBufferPool();
  TBufferPool(const TBufferPool&) = delete;
  TBufferPool& operator=(const TBufferPool&) = delete;

  // A buffer the compositor does not hold, free to draw into. When every
  // buffer is held, dispatches events until one is released (counted in
  // Waits); throws EWayland when none is within `bound`. Until it is
  // attached, asking again may hand out the same buffer.
  TShmBuffer& Acquire(std::chrono::milliseconds bound = std::chrono::milliseconds(1000));

  // Attaches `buffer` (one of this pool's) to `surface`; it counts as the
  // compositor's from now on, so the caller commits the surface next.
  void Attach(wl_surface* surface, TShmBuffer& buffer);

  int Count() const { return static_cast<int>(slots_.size()); }
  int Held() const;             // buffers the compositor has not given back
  uint64_t Commits() const { return serial_; }  // attaches so far
  uint64_t Waits() const { return waits_; }     // acquires that found every buffer held
  uint64_t Releases(TReleaseKind kind) const { return releases_[static_cast<int>(kind)]; }
  // The kind most releases were so far; false before the first release.
  bool ReleaseBehaviour(TReleaseKind& kind) const;
  static const TPoolCounts& AllPools();

 private:
  struct TSlot {
    TBufferPool* Pool = nullptr;
    Owned<wl_buffer> Proxy;
    TShmBuffer View;
    bool Held = false;
    uint64_t RoundtripsAtCommit = 0;
    uint64_t RoundtripsAtReplace = 0;  // when the next commit was made
    bool Replaced = false;
  };
  static void OnRelease(void* slot, wl_buffer* buffer);
  void Released(TSlot& slot);

  TConnection& connection_;
  uint8_t* memory_ = nullptr;
  size_t size_ = 0;
  std::vector<std::unique_ptr<TSlot>> slots_;
  TSlot* current_ = nullptr;  // the last one attached
  size_t next_ = 0;           // where the search for a free one starts
  uint64_t serial_ = 0;
  uint64_t waits_ = 0;
  uint64_t releases_[3] = {};
};

}  // namespace ui::wl
