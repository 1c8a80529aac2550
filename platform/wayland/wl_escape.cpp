#include "wl_escape.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>
#include <wayland-client.h>
#include <xkbcommon/xkbcommon.h>

#include <cerrno>

#include "rtl.h"
#include "wl_window.h"

namespace ui {

namespace wayland {
xkb_keymap* ReadKeymap(xkb_context* context, uint32_t format, int fd, uint32_t size);
}  // namespace wayland

std::unique_ptr<TEscapeWatch> TEscapeWatch::Start(wl::TConnection& connection, wl_surface* window) {
  // A keyboard asked of a seat that has none is a protocol error to some
  // compositors (headless mutter goes down with it).
  if (!wayland::Seat() || !wayland::HasKeyboard()) return nullptr;
  int wake[2];
  if (pipe2(wake, O_CLOEXEC | O_NONBLOCK) != 0) return nullptr;
  std::unique_ptr<TEscapeWatch> watch(new TEscapeWatch(connection, window, wake[0], wake[1]));
  watch->keyboard_generation_ = wayland::KeyboardGeneration();
  return watch;
}

TEscapeWatch::TEscapeWatch(wl::TConnection& connection, wl_surface* window, int wake_read, int wake_write)
    : connection_(connection), window_(window), wake_read_(wake_read), wake_write_(wake_write) {
  wl_display* display = connection_.Display();
  xkb_ = xkb_context_new(XKB_CONTEXT_NO_FLAGS);
  queue_ = wl_display_create_queue(display);
  // A keyboard of our own on our queue: the seat sends it the same keys.
  auto* seat = static_cast<wl_seat*>(wl_proxy_create_wrapper(wayland::Seat()));
  wl_proxy_set_queue(reinterpret_cast<wl_proxy*>(seat), queue_);
  keyboard_ = wl_seat_get_keyboard(seat);
  wl_proxy_wrapper_destroy(seat);
  static const wl_keyboard_listener listener = {
      OnKeymap, OnEnter, OnLeave, OnKey, [](void*, wl_keyboard*, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t) {},
      [](void*, wl_keyboard*, int32_t, int32_t) {}};
  wl_keyboard_add_listener(keyboard_, &listener, this);
  connection_.Flush();
  thread_ = std::thread([this] { Watch(); });
}

TEscapeWatch::~TEscapeWatch() {
  quit_ = true;
  const char byte = 0;
  (void)!write(wake_write_, &byte, 1);
  thread_.join();
  wl_keyboard_release(keyboard_);
  wl_event_queue_destroy(queue_);
  if (keymap_) xkb_keymap_unref(keymap_);
  xkb_context_unref(xkb_);
  close(wake_read_);
  close(wake_write_);
}

void TEscapeWatch::Arm() {
  detail::stop_requested = false;
  armed_ = true;
}

void TEscapeWatch::Disarm() {
  armed_ = false;
  detail::stop_requested = false;
}

void TEscapeWatch::Watch() {
  wl_display* display = connection_.Display();
  while (!quit_) {
    while (wl_display_prepare_read_queue(display, queue_) != 0)
      if (wl_display_dispatch_queue_pending(display, queue_) < 0) return;
    // Another thread reading at the same time waits in its read until this
    // one has read too: both poll the same descriptor, so both wake.
    pollfd watch[2] = {{wl_display_get_fd(display), POLLIN, 0}, {wake_read_, POLLIN, 0}};
    int ready;
    do {
      ready = poll(watch, 2, -1);
    } while (ready < 0 && errno == EINTR);
    if (ready > 0 && (watch[0].revents & POLLIN)) {
      if (wl_display_read_events(display) < 0) return;
    } else {
      wl_display_cancel_read(display);
    }
    if (wl_display_dispatch_queue_pending(display, queue_) < 0) return;
  }
}

void TEscapeWatch::OnKeymap(void* self, wl_keyboard*, uint32_t format, int fd, uint32_t size) {
  auto* watch = static_cast<TEscapeWatch*>(self);
  xkb_keymap* keymap = wayland::ReadKeymap(watch->xkb_, format, fd, size);
  if (!keymap) return;
  if (watch->keymap_) xkb_keymap_unref(watch->keymap_);
  watch->keymap_ = keymap;
}

void TEscapeWatch::OnEnter(void* self, wl_keyboard*, uint32_t, wl_surface* surface, wl_array*) {
  auto* watch = static_cast<TEscapeWatch*>(self);
  watch->focused_ = surface == watch->window_;
}

void TEscapeWatch::OnLeave(void* self, wl_keyboard*, uint32_t, wl_surface*) {
  static_cast<TEscapeWatch*>(self)->focused_ = false;
}

void TEscapeWatch::OnKey(void* self, wl_keyboard*, uint32_t, uint32_t, uint32_t key, uint32_t state) {
  auto* watch = static_cast<TEscapeWatch*>(self);
  if (state != WL_KEYBOARD_KEY_STATE_PRESSED || !watch->armed_ || !watch->focused_ || !watch->keymap_) return;
  // The key's unshifted symbol in the first layout: Escape whatever the modifiers.
  const xkb_keysym_t* syms = nullptr;
  const int n = xkb_keymap_key_get_syms_by_level(watch->keymap_, key + 8, 0, 0, &syms);
  for (int i = 0; i < n; ++i)
    if (syms[i] == XKB_KEY_Escape) detail::stop_requested = true;
}

}  // namespace ui
