// wayland_input WIDTH HEIGHT: real input for the end-to-end tests on a
// wlroots compositor. Makes one virtual pointer and one virtual keyboard on
// the compositor's seat and keeps them for as long as it runs, so the seat
// has both all along, as a desktop's seat does (a program takes its
// keyboard when the seat first offers one). Reads commands from stdin, one a
// line, and answers each with "ok" once the compositor has them, or with
// "error: ..." on a command it does not know:
//   move X Y       the pointer to layout point (X, Y) of a WIDTHxHEIGHT layout
//   press | release | click    the left button
//   key NAME[+NAME...]         a key by its keysym name, with modifiers held
//                              before it (Control+a, Escape, Shift+Tab)
//   type TEXT      each character of TEXT as a key, with Shift where needed
// Ends at the end of its input.
#include <sys/mman.h>
#include <time.h>
#include <unistd.h>
#include <wayland-client.h>
#include <xkbcommon/xkbcommon.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <linux/input-event-codes.h>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "virtual-keyboard-unstable-v1-client-protocol.h"
#include "virtual-pointer-unstable-v1-client-protocol.h"

namespace {

struct TGlobals {
  wl_seat* Seat = nullptr;
  zwlr_virtual_pointer_manager_v1* PointerManager = nullptr;
  zwp_virtual_keyboard_manager_v1* KeyboardManager = nullptr;
};

const wl_registry_listener registry_listener = {
    [](void* data, wl_registry* registry, uint32_t name, const char* interface, uint32_t) {
      auto& g = *static_cast<TGlobals*>(data);
      if (std::strcmp(interface, wl_seat_interface.name) == 0 && !g.Seat)
        g.Seat = static_cast<wl_seat*>(wl_registry_bind(registry, name, &wl_seat_interface, 1));
      else if (std::strcmp(interface, zwlr_virtual_pointer_manager_v1_interface.name) == 0)
        g.PointerManager = static_cast<zwlr_virtual_pointer_manager_v1*>(
            wl_registry_bind(registry, name, &zwlr_virtual_pointer_manager_v1_interface, 1));
      else if (std::strcmp(interface, zwp_virtual_keyboard_manager_v1_interface.name) == 0)
        g.KeyboardManager = static_cast<zwp_virtual_keyboard_manager_v1*>(
            wl_registry_bind(registry, name, &zwp_virtual_keyboard_manager_v1_interface, 1));
    },
    [](void*, wl_registry*, uint32_t) {},
};

uint32_t NowMs() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<uint32_t>(now.tv_sec * 1000 + now.tv_nsec / 1000000);
}

[[noreturn]] void Die(const std::string& message) {
  std::fprintf(stderr, "wayland_input: %s\n", message.c_str());
  std::exit(1);
}

// A key of the keymap and the modifiers it needs to give a keysym.
struct TKey {
  xkb_keycode_t Code;
  xkb_mod_mask_t Mods;
};

class TKeyboard {
 public:
  TKeyboard(zwp_virtual_keyboard_manager_v1* manager, wl_seat* seat) {
    context_ = xkb_context_new(XKB_CONTEXT_NO_FLAGS);
    const xkb_rule_names names = {"evdev", "pc105", "us", "", ""};
    keymap_ = xkb_keymap_new_from_names(context_, &names, XKB_KEYMAP_COMPILE_NO_FLAGS);
    if (!keymap_) Die("cannot compile the us keymap");
    char* text = xkb_keymap_get_as_string(keymap_, XKB_KEYMAP_FORMAT_TEXT_V1);
    const size_t size = std::strlen(text) + 1;
    const int fd = memfd_create("keymap", MFD_CLOEXEC);
    if (fd < 0 || write(fd, text, size) != static_cast<ssize_t>(size)) Die("cannot write the keymap");
    std::free(text);
    keyboard_ = zwp_virtual_keyboard_manager_v1_create_virtual_keyboard(manager, seat);
    zwp_virtual_keyboard_v1_keymap(keyboard_, WL_KEYBOARD_KEYMAP_FORMAT_XKB_V1, fd, static_cast<uint32_t>(size));
    close(fd);
  }
  ~TKeyboard() {
    zwp_virtual_keyboard_v1_destroy(keyboard_);
    xkb_keymap_unref(keymap_);
    xkb_context_unref(context_);
  }

  // The first key (lowest code, lowest level) that gives SYM in the first layout.
  std::optional<TKey> Find(xkb_keysym_t sym) const {
    for (xkb_keycode_t code = xkb_keymap_min_keycode(keymap_); code <= xkb_keymap_max_keycode(keymap_); ++code) {
      for (xkb_level_index_t level = 0; level < xkb_keymap_num_levels_for_key(keymap_, code, 0); ++level) {
        const xkb_keysym_t* syms = nullptr;
        if (xkb_keymap_key_get_syms_by_level(keymap_, code, 0, level, &syms) != 1 || syms[0] != sym) continue;
        xkb_mod_mask_t masks[4];
        if (xkb_keymap_key_get_mods_for_level(keymap_, code, 0, level, masks, 4) < 1) continue;
        return TKey{code, masks[0]};
      }
    }
    return std::nullopt;
  }

  xkb_mod_mask_t Modifier(const std::string& name) const {
    const xkb_mod_index_t index = xkb_keymap_mod_get_index(keymap_, name.c_str());
    return index == XKB_MOD_INVALID ? 0 : xkb_mod_mask_t{1} << index;
  }

  // Presses and releases KEY with MODS held around it.
  void Tap(TKey key, xkb_mod_mask_t mods) {
    mods |= key.Mods;
    if (mods) zwp_virtual_keyboard_v1_modifiers(keyboard_, mods, 0, 0, 0);
    // The protocol speaks evdev codes, xkb's are 8 above them.
    zwp_virtual_keyboard_v1_key(keyboard_, NowMs(), key.Code - 8, WL_KEYBOARD_KEY_STATE_PRESSED);
    zwp_virtual_keyboard_v1_key(keyboard_, NowMs(), key.Code - 8, WL_KEYBOARD_KEY_STATE_RELEASED);
    if (mods) zwp_virtual_keyboard_v1_modifiers(keyboard_, 0, 0, 0, 0);
  }

 private:
  xkb_context* context_;
  xkb_keymap* keymap_;
  zwp_virtual_keyboard_v1* keyboard_;
};

// Runs one command line; an empty answer means done.
std::string Run(const std::string& line, zwlr_virtual_pointer_v1* pointer, TKeyboard& keyboard, uint32_t width,
                uint32_t height) {
  std::istringstream in(line);
  std::string verb;
  in >> verb;
  if (verb == "move") {
    long x = -1, y = -1;
    in >> x >> y;
    if (x < 0 || y < 0 || x >= long{width} || y >= long{height}) return "move needs a point inside the layout";
    zwlr_virtual_pointer_v1_motion_absolute(pointer, NowMs(), static_cast<uint32_t>(x), static_cast<uint32_t>(y),
                                            width, height);
    zwlr_virtual_pointer_v1_frame(pointer);
  } else if (verb == "press" || verb == "release" || verb == "click") {
    if (verb != "release") {
      zwlr_virtual_pointer_v1_button(pointer, NowMs(), BTN_LEFT, WL_POINTER_BUTTON_STATE_PRESSED);
      zwlr_virtual_pointer_v1_frame(pointer);
    }
    if (verb != "press") {
      zwlr_virtual_pointer_v1_button(pointer, NowMs(), BTN_LEFT, WL_POINTER_BUTTON_STATE_RELEASED);
      zwlr_virtual_pointer_v1_frame(pointer);
    }
  } else if (verb == "key") {
    std::string combination;
    in >> combination;
    std::vector<std::string> parts;
    for (size_t begin = 0, end; begin <= combination.size(); begin = end + 1) {
      end = combination.find('+', begin);
      if (end == std::string::npos) end = combination.size();
      parts.push_back(combination.substr(begin, end - begin));
    }
    xkb_mod_mask_t mods = 0;
    for (size_t i = 0; i + 1 < parts.size(); ++i) {
      const xkb_mod_mask_t mod = keyboard.Modifier(parts[i]);
      if (!mod) return "no modifier " + parts[i];
      mods |= mod;
    }
    const xkb_keysym_t sym = xkb_keysym_from_name(parts.back().c_str(), XKB_KEYSYM_NO_FLAGS);
    const std::optional<TKey> key = sym == XKB_KEY_NoSymbol ? std::nullopt : keyboard.Find(sym);
    if (!key) return "no key " + parts.back();
    keyboard.Tap(*key, mods);
  } else if (verb == "type") {
    std::string text;
    std::getline(in >> std::ws, text);
    for (const unsigned char c : text) {
      const std::optional<TKey> key = c < 0x80 ? keyboard.Find(xkb_utf32_to_keysym(c)) : std::nullopt;
      if (!key) return std::string("no key types ") + static_cast<char>(c);
      keyboard.Tap(*key, 0);
    }
  } else {
    return "unknown command " + verb;
  }
  return "";
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) Die("usage: wayland_input WIDTH HEIGHT (commands on stdin)");
  const auto width = static_cast<uint32_t>(std::strtoul(argv[1], nullptr, 10));
  const auto height = static_cast<uint32_t>(std::strtoul(argv[2], nullptr, 10));
  if (width == 0 || height == 0) Die("the layout's size is two positive numbers");
  wl_display* display = wl_display_connect(nullptr);
  if (!display) Die("cannot connect to the Wayland display");
  TGlobals globals;
  wl_registry* registry = wl_display_get_registry(display);
  wl_registry_add_listener(registry, &registry_listener, &globals);
  wl_display_roundtrip(display);
  if (!globals.Seat || !globals.PointerManager || !globals.KeyboardManager)
    Die("the compositor offers no seat, virtual pointer or virtual keyboard");
  {
    zwlr_virtual_pointer_v1* pointer =
        zwlr_virtual_pointer_manager_v1_create_virtual_pointer(globals.PointerManager, globals.Seat);
    TKeyboard keyboard(globals.KeyboardManager, globals.Seat);
    if (wl_display_roundtrip(display) < 0) Die("the compositor refused the virtual devices");
    std::cout << "ok" << std::endl;

    for (std::string line; std::getline(std::cin, line);) {
      const std::string error = Run(line, pointer, keyboard, width, height);
      // Answered once the compositor has handled the requests.
      if (wl_display_roundtrip(display) < 0) Die("the connection failed after: " + line);
      std::cout << (error.empty() ? "ok" : "error: " + error) << std::endl;
    }
    zwlr_virtual_pointer_v1_destroy(pointer);
  }
  wl_display_roundtrip(display);
  wl_display_disconnect(display);
  return 0;
}
