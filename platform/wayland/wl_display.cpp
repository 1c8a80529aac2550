// The display calls of display.h and graphics.h on Wayland: the one
// connection, the seat's input, the event loop with its timers, and the
// surfaces whose pictures live in memory.
#include <libdecor.h>
#include <linux/input-event-codes.h>
#include <poll.h>
#include <sys/mman.h>
#include <unistd.h>
#include <wayland-client.h>
#include <wayland-cursor.h>
#include <xkbcommon/xkbcommon.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>

#include "display.h"
#include "forms.h"
#include "viewporter-client-protocol.h"
#include "wl_window.h"

namespace ui {

namespace wayland {

namespace {

using Clock = std::chrono::steady_clock;

// One firing still to come. RunDueTimers removes an entry before calling Fire, so a repeating
// timer exists only because TTimer::Fire enters a new one each time.
struct TTimerEntry {
  void (*Fire)(void*);
  void* Self;
  Clock::time_point Due;
};

// Two event queues meet here: the seat and its devices sit on InputQueue, which is dispatched on
// its own in HandInputOn, while RunLoopOnce dispatches the default queue. Input that has been read
// therefore waits until the loop asks for it.
struct TBackend {
  std::unique_ptr<wl::TConnection> Connection;
  libdecor* Decor = nullptr;
  wl_event_queue* InputQueue = nullptr;
  wl_registry* Registry = nullptr;  // on the input queue: the seat and its devices follow it
  wl_seat* Seat = nullptr;
  wl_pointer* Pointer = nullptr;
  wl_keyboard* Keyboard = nullptr;
  // It is not lowered when a keyboard goes, so an Escape watch that kept an older number can be
  // told from one made beside the present keyboard.
  uint64_t KeyboardGeneration = 0;  // counts the keyboards taken from the seat
  xkb_context* Xkb = nullptr;
  xkb_keymap* Keymap = nullptr;
  xkb_state* KeyState = nullptr;
  wl_cursor_theme* CursorTheme = nullptr;
  wl_surface* CursorSurface = nullptr;
  // Kept apart from InputSerial because wl_pointer_set_cursor wants the serial of the enter event,
  // and a later click or key would overwrite a shared one.
  uint32_t EnterSerial = 0;
  uint32_t InputSerial = 0;  // of the latest input event: what a selection is set with
  wl_surface* PointerSurface = nullptr;  // ours, under the pointer
  bool Busy = false;
  std::deque<TInput> Inputs;
  std::vector<TTimerEntry> Timers;
};

TBackend& Backend() {
  static TBackend* const backend = new TBackend;  // lives as long as the program: no exit-time teardown order
  return *backend;
}

// ---- the seat

void SetCursor() {
  TBackend& b = Backend();
  // With no pointer over one of our surfaces there is nothing to set. Busy is still remembered,
  // and the next enter event calls here again and applies it.
  if (!b.Pointer || !b.PointerSurface) return;
  if (!b.CursorTheme) {
    // The size is in buffer pixels: at scale 2 the theme is loaded at 48, which the buffer scale
    // set below brings back to 24 on the screen.
    b.CursorTheme = wl_cursor_theme_load(nullptr, 24 * b.Connection->Scale(), b.Connection->Shm());
    b.CursorSurface = wl_compositor_create_surface(b.Connection->Compositor());
  }
  static constexpr const char* kBusy[] = {"watch", "wait", "left_ptr"};
  static constexpr const char* kNormal[] = {"left_ptr", "default", "left_ptr"};
  wl_cursor* cursor = nullptr;
  if (b.CursorTheme)
    for (const char* name : b.Busy ? kBusy : kNormal)
      if ((cursor = wl_cursor_theme_get_cursor(b.CursorTheme, name))) break;
  if (!cursor || cursor->image_count == 0) {
    // A null surface hides the pointer's image, which is what happens when the theme is missing or
    // has none of the names.
    wl_pointer_set_cursor(b.Pointer, b.EnterSerial, nullptr, 0, 0);
    return;
  }
  // Only the first image is used, so an animated cursor stands still.
  wl_cursor_image* image = cursor->images[0];
  const int scale = b.Connection->Scale();
  wl_surface_set_buffer_scale(b.CursorSurface, scale);
  wl_surface_attach(b.CursorSurface, wl_cursor_image_get_buffer(image), 0, 0);
  wl_surface_damage_buffer(b.CursorSurface, 0, 0, static_cast<int32_t>(image->width), static_cast<int32_t>(image->height));
  wl_surface_commit(b.CursorSurface);
  // The hotspot is given in surface units while the image counts pixels, hence the division: 10 at
  // scale 2 becomes 5.
  wl_pointer_set_cursor(b.Pointer, b.EnterSerial, b.CursorSurface, static_cast<int32_t>(image->hotspot_x) / scale,
                        static_cast<int32_t>(image->hotspot_y) / scale);
}

double Fixed(wl_fixed_t value) { return wl_fixed_to_double(value); }

void Push(TInput input) { Backend().Inputs.push_back(std::move(input)); }

TInput Input(TInput::TKind kind, wl_surface* surface, double x = 0, double y = 0) {
  TInput input;
  input.Kind = kind;
  input.Surface = surface;
  input.X = x;
  input.Y = y;
  return input;
}

const wl_pointer_listener pointer_listener = {
    [](void*, wl_pointer*, uint32_t serial, wl_surface* surface, wl_fixed_t x, wl_fixed_t y) {
      TBackend& b = Backend();
      b.EnterSerial = serial;
      b.InputSerial = serial;
      // Both the serial and the surface must be stored before SetCursor, which reads the one and
      // returns early without the other.
      b.PointerSurface = surface;
      SetCursor();
      Push(Input(TInput::PointerEnter, surface, Fixed(x), Fixed(y)));
    },
    [](void*, wl_pointer*, uint32_t, wl_surface* surface) {
      Backend().PointerSurface = nullptr;
      Push(Input(TInput::PointerLeave, surface));
    },
    [](void*, wl_pointer*, uint32_t, wl_fixed_t x, wl_fixed_t y) {
      // Motion and button events name no surface in the protocol, so they are given the one
      // remembered from the last enter.
      Push(Input(TInput::PointerMotion, Backend().PointerSurface, Fixed(x), Fixed(y)));
    },
    [](void*, wl_pointer*, uint32_t serial, uint32_t, uint32_t button, uint32_t state) {
      Backend().InputSerial = serial;
      TInput input = Input(TInput::PointerButton, Backend().PointerSurface);
      input.Button = button;
      input.Pressed = state == WL_POINTER_BUTTON_STATE_PRESSED;
      Push(input);
    },
    [](void*, wl_pointer*, uint32_t, uint32_t, wl_fixed_t) {},
    [](void*, wl_pointer*) {},
    [](void*, wl_pointer*, uint32_t) {},
    [](void*, wl_pointer*, uint32_t, uint32_t) {},
    [](void*, wl_pointer*, uint32_t, int32_t) {},
    [](void*, wl_pointer*, uint32_t, int32_t) {},
};

}  // namespace

// The keymap the compositor sends, for this queue's keyboard or the Escape
// watch's: nullptr when it cannot be read.
xkb_keymap* ReadKeymap(xkb_context* context, uint32_t format, int fd, uint32_t size) {
  xkb_keymap* keymap = nullptr;
  if (format == WL_KEYBOARD_KEYMAP_FORMAT_XKB_V1) {
    void* text = mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
    if (text != MAP_FAILED) {
      // The mapped size counts the text's terminating zero, which the parser must not be given.
      // strnlen drops it and still stays within the mapping if no zero is there.
      keymap = xkb_keymap_new_from_buffer(context, static_cast<const char*>(text), strnlen(static_cast<const char*>(text), size),
                                          XKB_KEYMAP_FORMAT_TEXT_V1, XKB_KEYMAP_COMPILE_NO_FLAGS);
      munmap(text, size);
    }
  }
  // The descriptor belongs to the receiver of the event, so it is closed on each path, also when
  // the format is not one that can be read.
  close(fd);
  return keymap;
}

namespace {

const wl_keyboard_listener keyboard_listener = {
    [](void*, wl_keyboard*, uint32_t format, int fd, uint32_t size) {
      TBackend& b = Backend();
      xkb_keymap* keymap = ReadKeymap(b.Xkb, format, fd, size);
      // An unreadable keymap leaves the former keymap and state in use.
      if (!keymap) return;
      if (b.KeyState) xkb_state_unref(b.KeyState);
      if (b.Keymap) xkb_keymap_unref(b.Keymap);
      b.Keymap = keymap;
      // The fresh state has no modifiers down until the next modifiers event fills it in.
      b.KeyState = xkb_state_new(keymap);
    },
    [](void*, wl_keyboard*, uint32_t serial, wl_surface* surface, wl_array*) {
      Backend().InputSerial = serial;
      Push(Input(TInput::KeyboardEnter, surface));
    },
    [](void*, wl_keyboard*, uint32_t, wl_surface* surface) { Push(Input(TInput::KeyboardLeave, surface)); },
    [](void*, wl_keyboard*, uint32_t serial, uint32_t, uint32_t key, uint32_t state) {
      TBackend& b = Backend();
      b.InputSerial = serial;
      // Without a keymap a key cannot be translated and is dropped, though its serial has already
      // been recorded.
      if (!b.KeyState) return;
      TInput input = Input(TInput::Key, nullptr);
      input.Pressed = state == WL_KEYBOARD_KEY_STATE_PRESSED;
      // The xkb codes lie 8 above the kernel's: KEY_ESC is 1 and is looked up as 9.
      const xkb_keycode_t code = key + 8;  // evdev to xkb
      input.Keysym = xkb_state_key_get_one_sym(b.KeyState, code);
      // Holds at most 15 bytes and the zero; a key that types nothing leaves it empty.
      char text[16] = {};
      xkb_state_key_get_utf8(b.KeyState, code, text, sizeof text);
      input.Text = text;
      // The call gives -1 for a modifier the keymap does not know, so the test is for more than
      // zero and not merely for nonzero.
      input.Shift = xkb_state_mod_name_is_active(b.KeyState, XKB_MOD_NAME_SHIFT, XKB_STATE_MODS_EFFECTIVE) > 0;
      input.Ctrl = xkb_state_mod_name_is_active(b.KeyState, XKB_MOD_NAME_CTRL, XKB_STATE_MODS_EFFECTIVE) > 0;
      input.Alt = xkb_state_mod_name_is_active(b.KeyState, XKB_MOD_NAME_ALT, XKB_STATE_MODS_EFFECTIVE) > 0;
      Push(input);
    },
    [](void*, wl_keyboard*, uint32_t, uint32_t depressed, uint32_t latched, uint32_t locked, uint32_t group) {
      TBackend& b = Backend();
      // The compositor works out the modifiers and this event is the only thing that changes
      // KeyState; the key handler just reads it. The two zeros are the depressed and latched
      // layouts, and group goes in as the locked one.
      if (b.KeyState) xkb_state_update_mask(b.KeyState, depressed, latched, locked, 0, 0, group);
    },
    [](void*, wl_keyboard*, int32_t, int32_t) {},
};

const wl_seat_listener seat_listener = {
    [](void*, wl_seat* seat, uint32_t capabilities) {
      TBackend& b = Backend();
      // A device the seat loses is let go, and taken again when it comes
      // back (a keyboard unplugged and plugged in again).
      const bool can_release = wl_proxy_get_version(reinterpret_cast<wl_proxy*>(seat)) >= 3;
      if (!(capabilities & WL_SEAT_CAPABILITY_POINTER) && b.Pointer) {
        // The release request exists from version 3 of the seat on. Below that only the local
        // object can be destroyed, without telling the compositor.
        can_release ? wl_pointer_release(b.Pointer) : wl_pointer_destroy(b.Pointer);
        b.Pointer = nullptr;
        // A pointer that has been let go sends no leave event, so the surface is forgotten here.
        b.PointerSurface = nullptr;
      }
      if (!(capabilities & WL_SEAT_CAPABILITY_KEYBOARD) && b.Keyboard) {
        can_release ? wl_keyboard_release(b.Keyboard) : wl_keyboard_destroy(b.Keyboard);
        b.Keyboard = nullptr;
      }
      // The event carries the full set of capabilities each time, so a device already held is left
      // as it is and not taken twice.
      if ((capabilities & WL_SEAT_CAPABILITY_POINTER) && !b.Pointer) {
        b.Pointer = wl_seat_get_pointer(seat);
        wl_pointer_add_listener(b.Pointer, &pointer_listener, nullptr);
      }
      if ((capabilities & WL_SEAT_CAPABILITY_KEYBOARD) && !b.Keyboard) {
        b.Keyboard = wl_seat_get_keyboard(seat);
        wl_keyboard_add_listener(b.Keyboard, &keyboard_listener, nullptr);
        ++b.KeyboardGeneration;
      }
    },
    [](void*, wl_seat*, const char*) {},
};

const wl_registry_listener registry_listener = {
    [](void*, wl_registry* registry, uint32_t name, const char* interface, uint32_t version) {
      TBackend& b = Backend();
      if (std::strcmp(interface, wl_seat_interface.name) == 0 && !b.Seat) {
        // Bound at 4 at most: a compositor offering 9 gives 4, one offering 2 gives 2, and the
        // seat listener then falls back to plain destroy. The first seat announced is the one
        // used.
        b.Seat = static_cast<wl_seat*>(wl_registry_bind(registry, name, &wl_seat_interface, std::min(version, 4u)));
        wl_seat_add_listener(b.Seat, &seat_listener, nullptr);
      }
    },
    [](void*, wl_registry*, uint32_t) {},
};

void OnDecorError(libdecor*, libdecor_error, const char* message) {
  std::fprintf(stderr, "%s: window frame: %s\n", Application->Title.c_str(), message);
}
libdecor_interface decor_interface = {OnDecorError, {}, {}, {}, {}, {}, {}, {}, {}, {}, {}};

// Runs once; later calls return at the first test. Connection is stored last, so a constructor
// that throws leaves the backend unopened and the next call tries again. The listeners that run
// during the round trips must not use Backend().Connection, which is still null then.
void Open() {
  TBackend& b = Backend();
  if (b.Connection) return;
  auto connection = std::make_unique<wl::TConnection>();  // throws ENoDisplay
  wl_display* display = connection->Display();
  b.Xkb = xkb_context_new(XKB_CONTEXT_NO_FLAGS);
  b.InputQueue = wl_display_create_queue(display);
  // The queue is set on a wrapper so that the registry, and all that is made from it, is born on
  // the input queue. Moving the registry after making it could let early events land on the
  // default queue, and setting the queue on the display itself would move everybody's objects.
  auto* wrapper = static_cast<wl_display*>(wl_proxy_create_wrapper(display));
  wl_proxy_set_queue(reinterpret_cast<wl_proxy*>(wrapper), b.InputQueue);
  b.Registry = wl_display_get_registry(wrapper);
  wl_proxy_wrapper_destroy(wrapper);
  wl_registry_add_listener(b.Registry, &registry_listener, nullptr);
  // The seat, then its capabilities, then the keymap.
  for (int i = 0; i < 3; ++i) wl_display_roundtrip_queue(display, b.InputQueue);
  b.Decor = libdecor_new(display, &decor_interface);
  b.Connection = std::move(connection);
}

}  // namespace

wl::TConnection& Connection() {
  Open();
  return *Backend().Connection;
}
// Unlike Connection(), this and the plain accessors below do not open the display: before it is
// open they give false, null or zero.
bool Connected() { return Backend().Connection != nullptr; }
libdecor* Decor() { return Backend().Decor; }
wl_event_queue* InputQueue() { return Backend().InputQueue; }
wl_seat* Seat() { return Backend().Seat; }
bool HasKeyboard() { return Backend().Keyboard != nullptr; }
uint64_t KeyboardGeneration() { return Backend().KeyboardGeneration; }
uint32_t LastInputSerial() { return Backend().InputSerial; }

void PushInput(const TInput& input) { Push(input); }

bool NextInput(TInput& input) {
  auto& inputs = Backend().Inputs;
  if (inputs.empty()) return false;
  // The input leaves the queue before it is handled, so a handler that runs the loop again goes on
  // with the next one instead of meeting the same one.
  input = std::move(inputs.front());
  inputs.pop_front();
  return true;
}

void ShowBusyCursor(bool busy) {
  Backend().Busy = busy;
  SetCursor();
}

// ---- the surfaces' pictures

TWindowSurface::TWindowSurface(wl_surface* surface, wl::TLastCommitFeedback* painted)
    : surface_(surface), painted_(painted) {}

TWindowSurface::~TWindowSurface() {
  if (viewport_) wp_viewport_destroy(viewport_);
}

// Sizes come in logical units, while the store and the buffers count pixels. With a viewport,
// 100x40 at scale 2 needs 200x80 and gets 300x80; growing to 140 wide needs 280 and keeps the
// buffers, and 160 needs 320 and makes new ones 480 wide. Without a viewport the buffer's size is
// the surface's size, so any change of size makes new buffers.
void TWindowSurface::Resize(int width, int height, TColor color) {
  width = std::max(width, 1);
  height = std::max(height, 1);
  // An output at scale 3 is drawn at 2. ScaleOutdated must clamp the same way, or it would report
  // a change that Resize cannot satisfy.
  const int scale = std::clamp(Connection().Scale(), 1, 2);
  if (width == width_ && height == height_ && scale == scale_ && !store_.empty()) return;
  const int need_w = width * scale, need_h = height * scale;
  wl::TConnection& connection = Connection();
  const bool crop = connection.Viewporter() != nullptr;
  const bool exact = need_w == capacity_w_ && need_h == capacity_h_;
  if (store_.empty() || scale != scale_ || (crop ? need_w > capacity_w_ || need_h > capacity_h_ : !exact)) {
    // A text that grows every cycle must not make a pool every cycle: with a
    // viewport to crop by, the buffers have room to grow into.
    const int cap_w = crop ? std::max(need_w, need_w * 3 / 2) : need_w;
    const int cap_h = crop ? std::max(need_h, capacity_h_) : need_h;
    std::vector<unsigned char> store(static_cast<size_t>(cap_w) * cap_h * 4);
    // The new picture: the colour, with what the old one covered kept.
    for (int y = 0; y < cap_h; ++y) {
      auto* row = reinterpret_cast<uint32_t*>(store.data() + static_cast<size_t>(y) * cap_w * 4);
      // The top byte is the alpha, set to opaque: 0x336699 is stored as 0xFF336699.
      std::fill(row, row + cap_w, 0xFF000000u | color);
    }
    if (!store_.empty() && scale == scale_) {
      // Copied row by row because the two stores differ in row length. After a change of scale
      // nothing is kept, as the old pixels would have the wrong size.
      const int keep_w = std::min(cap_w, capacity_w_), keep_h = std::min(cap_h, capacity_h_);
      for (int y = 0; y < keep_h; ++y)
        std::memcpy(store.data() + static_cast<size_t>(y) * cap_w * 4, store_.data() + static_cast<size_t>(y) * capacity_w_ * 4,
                    static_cast<size_t>(keep_w) * 4);
    }
    store_ = std::move(store);
    capacity_w_ = cap_w;
    capacity_h_ = cap_h;
    scale_ = scale;
    // The picture's memory has just been replaced, so the drawable must be pointed at the new
    // store before anything draws again.
    drawable_.Attach(store_.data(), CAIRO_FORMAT_ARGB32, cap_w, cap_h, cap_w * 4, scale);
    pool_ = std::make_unique<wl::TBufferPool>(connection, cap_w, cap_h);
    // shown_ pointed into the pool just replaced, and the serials in past_ were counted by it;
    // neither means anything for the new pool.
    shown_ = nullptr;
    past_.clear();
    wl_surface_set_buffer_scale(surface_, scale);
    // Made once and kept through later pools, since a second viewport for the same surface is a
    // protocol error.
    if (crop && !viewport_) viewport_ = wp_viewporter_get_viewport(connection.Viewporter(), surface_);
  } else if (width > width_ || height > height_) {
    // Newly covered area of kept buffers: the colour.
    cairo_t* cr = cairo_create(drawable_.Surface());
    cairo_set_source_rgb(cr, ((color >> 16) & 0xFF) / 255.0, ((color >> 8) & 0xFF) / 255.0, (color & 0xFF) / 255.0);
    cairo_rectangle(cr, 0, 0, width, height);
    cairo_rectangle(cr, 0, 0, width_, height_);
    // Even-odd fills what lies in exactly one of the two rectangles: from 100x40 to 120x40 that is
    // the strip from 100 to 120, and the old picture stays. The strip needs the colour because
    // kept buffers may still hold pixels from an earlier, larger size.
    cairo_set_fill_rule(cr, CAIRO_FILL_RULE_EVEN_ODD);
    cairo_fill(cr);
    cairo_destroy(cr);
  }
  width_ = width;
  height_ = height;
  // Comes after width_ and height_ are set, because it reads them. The viewport's new values take
  // effect with the surface's next commit.
  ApplyCut();
  drawable_.AddDamage(Rect(0, 0, width, height));
}

bool TWindowSurface::ScaleOutdated() const { return !store_.empty() && std::clamp(Connection().Scale(), 1, 2) != scale_; }

void TWindowSurface::ApplyCut() {
  if (!viewport_) return;
  const TRect part = cut_ ? Intersect(*cut_, Rect(0, 0, width_, height_)) : Rect(0, 0, width_, height_);
  if (part.IsEmpty()) return;  // off the screen: nothing attached
  // The source is measured after the buffer scale, so both calls take logical units and equal
  // sizes mean no stretching. A 300 pixel wide buffer at scale 2 is 150 wide here, and a picture
  // of 100 shows its left 100.
  wp_viewport_set_source(viewport_, wl_fixed_from_int(part.Left), wl_fixed_from_int(part.Top), wl_fixed_from_int(part.Width()),
                         wl_fixed_from_int(part.Height()));
  wp_viewport_set_destination(viewport_, part.Width(), part.Height());
}

void TWindowSurface::Cut(const std::optional<TRect>& part) {
  // Without a viewport or a pool the call is dropped and cut_ keeps its former value.
  if (!viewport_ || !pool_) return;
  const auto same = [](const std::optional<TRect>& a, const std::optional<TRect>& b) {
    if (!a || !b) return !a && !b;
    // Two empty parts count as equal whatever their corners, so moving about off the screen
    // commits nothing. No part at all is different: it means the whole picture.
    if (a->IsEmpty() || b->IsEmpty()) return a->IsEmpty() && b->IsEmpty();
    return a->Left == b->Left && a->Top == b->Top && a->Right == b->Right && a->Bottom == b->Bottom;
  };
  if (same(part, cut_)) return;
  cut_ = part;
  if (Hidden()) {
    // Attaching no buffer takes the content off the screen. With shown_ cleared,
    // ShownMatchesPicture then answers false.
    wl_surface_attach(surface_, nullptr, 0, 0);
    wl_surface_commit(surface_);
    shown_ = nullptr;
    return;
  }
  ApplyCut();
  Commit(true);  // after no buffer at all, one again
}

// Copies pixel rectangles from the store into a buffer, leaving out those that lie wholly inside
// one rectangle of fresh. With fresh at 0,0 to 50,50, a piece from 10,10 to 20,20 is skipped,
// while one from 40,40 to 60,60 is copied in full.
void TWindowSurface::CopyInto(wl::TShmBuffer& buffer, const std::vector<TRect>& rects, const std::vector<TRect>* fresh) {
  const TRect all = Rect(0, 0, capacity_w_, capacity_h_);
  const auto covered = [&](const TRect& r) {
    return fresh && std::any_of(fresh->begin(), fresh->end(), [&](const TRect& f) {
             return f.Left <= r.Left && f.Top <= r.Top && f.Right >= r.Right && f.Bottom >= r.Bottom;
           });
  };
  for (TRect r : rects) {
    if (covered(r)) continue;
    r = Intersect(r, all);
    if (r.IsEmpty()) continue;
    for (int y = r.Top; y < r.Bottom; ++y)
      std::memcpy(buffer.Pixels + static_cast<size_t>(y) * buffer.Stride + static_cast<size_t>(r.Left) * 4,
                  store_.data() + (static_cast<size_t>(y) * capacity_w_ + r.Left) * 4, static_cast<size_t>(r.Width()) * 4);
  }
}

void TWindowSurface::Commit(bool whole) {
  if (!pool_ || (!whole && !Pending())) return;
  if (Hidden()) {
    // Off the screen: the whole picture goes with the commit that shows it again.
    drawable_.ClearDamage();
    return;
  }
  std::vector<TRect> damage = drawable_.Damage();
  if (whole) damage.assign(1, Rect(0, 0, width_ * scale_, height_ * scale_));
  wl::TShmBuffer& buffer = pool_->Acquire();
  // Catch the buffer up: the commits since it was last shown, then this one.
  const uint64_t last = pool_->Commits();
  // The buffer can be caught up only if past_ reaches back to the commit right after its own. For
  // a buffer of serial 5, a history starting at 6 or earlier will do; one starting at 7 has lost
  // commit 6, so the whole store is copied. With no history, only the buffer of the latest commit
  // is known.
  const bool known = buffer.Serial != 0 && (past_.empty() ? buffer.Serial == last : past_.front().Serial <= buffer.Serial + 1);
  if (!known) {
    CopyInto(buffer, {Rect(0, 0, capacity_w_, capacity_h_)});
  } else {
    for (const TPast& past : past_)
      if (past.Serial > buffer.Serial) CopyInto(buffer, past.Rects, &damage);  // what this commit repaints comes next
    CopyInto(buffer, damage);
  }
  pool_->Attach(surface_, buffer);
  shown_ = &buffer;
  for (const TRect& r : damage) wl_surface_damage_buffer(surface_, r.Left, r.Top, r.Width(), r.Height());
  // Entered after Attach, so that the number read is this commit's own. The rectangles are moved
  // away here, so the damage requests have to be sent before. With three buffers the trimming
  // below keeps four entries.
  past_.push_back({pool_->Commits(), std::move(damage)});
  while (past_.size() > static_cast<size_t>(pool_->Count()) + 1) past_.pop_front();
  drawable_.ClearDamage();
  if (painted_) painted_->BeforeCommit(surface_);
  wl_surface_commit(surface_);
}

bool TWindowSurface::ShownMatchesPicture() const {
  if (!shown_) return false;
  // Cairo may still hold drawing back; the flush puts it into the store before the bytes are
  // compared.
  cairo_surface_flush(drawable_.Surface());
  // Only the rows and columns of the present size are compared; the room to grow beyond them may
  // differ freely.
  for (int y = 0; y < height_ * scale_; ++y)
    if (std::memcmp(shown_->Pixels + static_cast<size_t>(y) * shown_->Stride,
                    store_.data() + static_cast<size_t>(y) * capacity_w_ * 4, static_cast<size_t>(width_ * scale_) * 4) != 0)
      return false;
  return true;
}

void CommitPending() {
  for (TFormWindow* window : TFormWindow::All()) {
    // A window that is not shown keeps its damage for a later call.
    if (!window->Shown()) continue;
    for (TPeer* peer : window->Peers)
      if (peer->Own) peer->Own->Commit();
    window->Picture()->Commit();
  }
}

// ---- the loop

namespace {

void HandInputOn() {
  TBackend& b = Backend();
  // The listeners only fill Inputs, so HandleInput runs after the dispatch has returned. Nothing
  // is read from the socket here, only events already on the queue.
  if (wl_display_dispatch_queue_pending(b.Connection->Display(), b.InputQueue) < 0) b.Connection->ThrowIfFailed();
  TInput input;
  while (NextInput(input)) HandleInput(input);
}

void RunDueTimers() {
  // Taken once for the whole pass: a timer of 10 ms that enters itself again falls due after this
  // moment and waits for the next pass, instead of holding the loop here.
  const auto now = Clock::now();
  // A tick may add or remove timers: one due entry at a time, found afresh.
  for (;;) {
    auto& timers = Backend().Timers;
    auto due = std::find_if(timers.begin(), timers.end(), [&](const TTimerEntry& t) { return t.Due <= now; });
    if (due == timers.end()) return;
    // Copied out first, since the erase, and then the tick's own additions, move or free the
    // entries.
    const TTimerEntry entry = *due;
    timers.erase(due);
    entry.Fire(entry.Self);
  }
}

}  // namespace

// One pass: deal with what is already here, wait up to ms for more, and deal with that. A negative
// ms waits without limit unless a timer is set.
void RunLoopOnce(int ms) {
  TBackend& b = Backend();
  wl::TConnection& connection = Connection();
  wl_display* display = connection.Display();
  // Must come before the wait: events already read onto the input queue no longer make the
  // descriptor readable, so poll would sleep past them.
  HandInputOn();
  RunDueTimers();
  UpdateShownWindows();
  // Waits no longer than the next timer.
  int timeout = ms;
  for (const TTimerEntry& t : b.Timers) {
    // Rounded up, so that 0.4 ms left waits 1 ms rather than spinning on a timeout of 0 until the
    // timer is due.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(t.Due - Clock::now()).count();
    const int bound = static_cast<int>(std::max<int64_t>(0, left));
    timeout = timeout < 0 ? bound : std::min(timeout, bound);
  }
  // Preparing fails while the default queue still holds events, so they are dispatched until it is
  // empty.
  while (wl_display_prepare_read(display) != 0)
    if (wl_display_dispatch_pending(display) < 0) connection.ThrowIfFailed();
  // Requests still in the client's buffer must go out before the wait, or the answers waited for
  // would not come.
  connection.Flush();
  pollfd watch{wl_display_get_fd(display), POLLIN, 0};
  int ready;
  do {
    ready = poll(&watch, 1, timeout);
  } while (ready < 0 && errno == EINTR);
  // A prepared read must end in a read or a cancel; left open, it would block other threads that
  // read the display, such as the Escape watch's.
  if (ready > 0) {
    // Sorts the events onto all the queues, so the seat's are picked up by HandInputOn below, not
    // by the dispatch of the default queue.
    if (wl_display_read_events(display) < 0) connection.ThrowIfFailed();
  } else {
    wl_display_cancel_read(display);
  }
  if (wl_display_dispatch_pending(display) < 0) connection.ThrowIfFailed();
  HandInputOn();
  RunDueTimers();
  UpdateShownWindows();
  connection.Flush();
}

}  // namespace wayland

void detail::OpenDisplay() { wayland::Connection(); }

void PumpEvents(int ms) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  for (;;) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()).count();
    if (left <= 0) break;
    // Slices of at most 5 ms: 12 ms go as waits of up to 5, 5 and 2, with more passes if events
    // cut them short. For ms of 0 the loop does not run at all, unlike ProcessMessages, which
    // makes one pass without waiting.
    wayland::RunLoopOnce(static_cast<int>(std::min<int64_t>(left, 5)));
  }
}

void TApplication::ProcessMessages() { wayland::RunLoopOnce(0); }

void TApplication::Update() {
  // Runs no timers and dispatches no input itself, unlike ProcessMessages.
  wayland::UpdateShownWindows();
  wayland::Connection().Flush();
}

void WaitForDisplay() {
  // Returns here because Connection() would otherwise open a display just to wait for it.
  if (!wayland::Connected()) return;
  // What was drawn and not yet committed goes first: the round trip then
  // returns once the compositor has taken every commit.
  wayland::CommitPending();
  wayland::Connection().Roundtrip();
}

TTimer::TTimer(int interval_ms, std::function<void()> tick) : interval_s_(interval_ms / 1000.0), tick_(std::move(tick)) {
  // The entry holds the bare address of this timer, so the destructor has to take it out again.
  // The timer ticks only while something runs the loop.
  wayland::Backend().Timers.push_back(
      {[](void* self) { Fire(self); }, this,
       std::chrono::steady_clock::now() + std::chrono::microseconds(static_cast<int64_t>(interval_s_ * 1e6))});
}

TTimer::~TTimer() {
  std::erase_if(wayland::Backend().Timers, [this](const auto& t) { return t.Self == this; });
}

void TTimer::Fire(void* self) {
  auto* timer = static_cast<TTimer*>(self);
  // The next firing is entered before the tick, so the interval counts from the tick's start: at
  // 100 ms, a tick taking 30 leaves about 70 until the next. Ticks missed while the loop stood
  // still are not made up.
  wayland::Backend().Timers.push_back(
      {[](void* s) { Fire(s); }, self,
       std::chrono::steady_clock::now() + std::chrono::microseconds(static_cast<int64_t>(timer->interval_s_ * 1e6))});
  timer->tick_();
}

// A Wayland compositor draws every window into its own output: it always
// composites.
bool CompositingManagerRunning() { return wayland::Connected(); }

}  // namespace ui
