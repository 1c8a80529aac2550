// Private to the Wayland backend: the watcher behind TStoppableRun.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <thread>

#include "wl_connection.h"

struct wl_event_queue;
struct wl_keyboard;
struct xkb_keymap;
struct xkb_context;

namespace ui {

// Watches for Escape pressed while one window has the keyboard focus, on a
// keyboard object and an event queue of its own, read by a thread of its
// own. The running test never dispatches the form's input: its events wait
// until the run is over, and a cycle pays one load of a flag.
class TEscapeWatch {
 public:
  // Makes the keyboard and starts the thread; nullptr when the seat has no
  // keyboard (the runs then cannot be stopped).
  static std::unique_ptr<TEscapeWatch> Start(wl::TConnection& connection, wl_surface* window);
  ~TEscapeWatch();  // wakes and joins the thread, then lets the keyboard go
  TEscapeWatch(const TEscapeWatch&) = delete;
  TEscapeWatch& operator=(const TEscapeWatch&) = delete;

  // From Arm to Disarm, Escape sets stop_requested; before and after, it
  // does nothing, and each of them clears the flag.
  void Arm();
  void Disarm();
  // The seat's keyboard it was made beside (wayland::KeyboardGeneration).
  uint64_t KeyboardGeneration() const { return keyboard_generation_; }

 private:
  TEscapeWatch(wl::TConnection& connection, wl_surface* window, int wake_read, int wake_write);
  void Watch();
  static void OnKeymap(void* self, wl_keyboard*, uint32_t format, int fd, uint32_t size);
  static void OnEnter(void* self, wl_keyboard*, uint32_t, wl_surface* surface, struct wl_array*);
  static void OnLeave(void* self, wl_keyboard*, uint32_t, wl_surface* surface);
  static void OnKey(void* self, wl_keyboard*, uint32_t, uint32_t, uint32_t key, uint32_t state);

  wl::TConnection& connection_;
  wl_surface* const window_;
  const int wake_read_, wake_write_;
  wl_event_queue* queue_ = nullptr;
  wl_keyboard* keyboard_ = nullptr;
  uint64_t keyboard_generation_ = 0;
  xkb_context* xkb_ = nullptr;
  xkb_keymap* keymap_ = nullptr;  // read and used on the watch's thread only
  bool focused_ = false;          // likewise
  std::atomic<bool> armed_{false};
  std::atomic<bool> quit_{false};
  std::thread thread_;
};

}  // namespace ui
