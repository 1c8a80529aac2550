// The selection through wl_data_device: our own text offered by a
// wl_data_source that writes it to whoever asks, another program's read
// from the offer the compositor sends while we have the keyboard.
#include "wl_clipboard.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>
#include <wayland-client.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <string_view>
#include <vector>

#include "wl_window.h"

namespace ui::wayland {

namespace {

// Text names in order of preference; the first two are what other programs ask first.
constexpr const char* kTextTypes[] = {"text/plain;charset=utf-8", "UTF8_STRING", "text/plain", "TEXT", "STRING"};

struct TOffer {
  wl_data_offer* Proxy = nullptr;
  std::vector<std::string> Types;
};

struct TClipboard {
  bool Started = false;
  wl_data_device_manager* Manager = nullptr;
  wl_data_device* Device = nullptr;
  std::vector<TOffer> Offers;           // announced, not yet the selection
  TOffer Selection;                     // the selection as the compositor says it is
  wl_data_source* Source = nullptr;     // ours while it is the selection
  std::string Text;                     // what we copied last
};

TClipboard& Board() {
  static TClipboard* const board = new TClipboard;  // lives as long as the connection
  return *board;
}

void DropOffer(TOffer& offer) {
  if (offer.Proxy) wl_data_offer_destroy(offer.Proxy);
  offer = {};
}

const wl_data_offer_listener offer_listener = {
    [](void*, wl_data_offer* proxy, const char* type) {
      for (TOffer& offer : Board().Offers)
        if (offer.Proxy == proxy) offer.Types.emplace_back(type);
    },
    [](void*, wl_data_offer*, uint32_t) {},
    [](void*, wl_data_offer*, uint32_t) {},
};

const wl_data_device_listener device_listener = {
    [](void*, wl_data_device*, wl_data_offer* proxy) {
      Board().Offers.push_back({proxy, {}});
      wl_data_offer_add_listener(proxy, &offer_listener, nullptr);
    },
    // Drag and drop: not taken; the offer it came with goes.
    [](void*, wl_data_device*, uint32_t, wl_surface*, wl_fixed_t, wl_fixed_t, wl_data_offer* proxy) {
      TClipboard& b = Board();
      for (TOffer& offer : b.Offers)
        if (offer.Proxy == proxy) DropOffer(offer);
      std::erase_if(b.Offers, [](const TOffer& o) { return !o.Proxy; });
    },
    [](void*, wl_data_device*) {},
    [](void*, wl_data_device*, uint32_t, wl_fixed_t, wl_fixed_t) {},
    [](void*, wl_data_device*) {},
    [](void*, wl_data_device*, wl_data_offer* proxy) {
      TClipboard& b = Board();
      DropOffer(b.Selection);
      auto it = std::find_if(b.Offers.begin(), b.Offers.end(), [&](const TOffer& o) { return o.Proxy == proxy; });
      if (it != b.Offers.end()) {
        b.Selection = std::move(*it);
        b.Offers.erase(it);
      }
    },
};

void WriteAll(int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t n = write(fd, text.data(), text.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    text.remove_prefix(static_cast<size_t>(n));
  }
}

const wl_data_source_listener source_listener = {
    [](void*, wl_data_source*, const char*) {},
    [](void*, wl_data_source*, const char*, int32_t fd) {
      // Another program reads our text. A reader that went away must not end us.
      const int flags = fcntl(fd, F_GETFL);
      if (flags >= 0) fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
      WriteAll(fd, Board().Text);
      close(fd);
    },
    [](void*, wl_data_source* source) {
      // Another selection took over.
      TClipboard& b = Board();
      if (b.Source == source) b.Source = nullptr;
      wl_data_source_destroy(source);
    },
    [](void*, wl_data_source*) {},
    [](void*, wl_data_source*) {},
    [](void*, wl_data_source*, uint32_t) {},
};

const wl_registry_listener registry_listener = {
    [](void*, wl_registry* registry, uint32_t name, const char* interface, uint32_t version) {
      TClipboard& b = Board();
      if (std::strcmp(interface, wl_data_device_manager_interface.name) == 0 && !b.Manager)
        b.Manager = static_cast<wl_data_device_manager*>(
            wl_registry_bind(registry, name, &wl_data_device_manager_interface, std::min(version, 3u)));
    },
    [](void*, wl_registry*, uint32_t) {},
};

}  // namespace

// The data device, on the input queue: the selection changes only when
// the event loop runs, as other input does.
void StartClipboard() {
  TClipboard& b = Board();
  if (b.Started) return;
  b.Started = true;
  wl::TConnection& connection = Connection();
  if (!Seat()) return;
  wl_display* display = connection.Display();
  auto* wrapper = static_cast<wl_display*>(wl_proxy_create_wrapper(display));
  wl_proxy_set_queue(reinterpret_cast<wl_proxy*>(wrapper), InputQueue());
  wl_registry* registry = wl_display_get_registry(wrapper);
  wl_proxy_wrapper_destroy(wrapper);
  wl_registry_add_listener(registry, &registry_listener, nullptr);
  wl_display_roundtrip_queue(display, InputQueue());
  wl_registry_destroy(registry);
  if (!b.Manager) return;
  b.Device = wl_data_device_manager_get_data_device(b.Manager, Seat());
  wl_data_device_add_listener(b.Device, &device_listener, nullptr);
  wl_display_roundtrip_queue(display, InputQueue());
}

namespace {

// Reads the offer's text through a pipe, up to a bound: a program that
// never writes must not hang the window.
std::string Receive(const TOffer& offer, const char* type) {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return {};
  wl_data_offer_receive(offer.Proxy, type, fds[1]);
  close(fds[1]);
  Connection().Flush();
  std::string text;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(1);
  char chunk[4096];
  for (;;) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
    if (left <= 0) break;
    pollfd watch{fds[0], POLLIN, 0};
    const int ready = poll(&watch, 1, static_cast<int>(left));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) break;
    const ssize_t n = read(fds[0], chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;  // the writer closed: all there
    text.append(chunk, static_cast<size_t>(n));
  }
  close(fds[0]);
  return text;
}

}  // namespace

void SetClipboardText(const std::string& text) {
  StartClipboard();
  TClipboard& b = Board();
  b.Text = text;
  if (!b.Device) return;
  if (b.Source) wl_data_source_destroy(b.Source);
  b.Source = wl_data_device_manager_create_data_source(b.Manager);
  wl_data_source_add_listener(b.Source, &source_listener, nullptr);
  for (const char* type : kTextTypes) wl_data_source_offer(b.Source, type);
  wl_data_device_set_selection(b.Device, b.Source, LastInputSerial());
  Connection().Flush();
}

std::string ClipboardText() {
  StartClipboard();
  TClipboard& b = Board();
  // Ours, or no data device to learn of another: what we copied.
  if (!b.Device || b.Source) return b.Text;
  if (!b.Selection.Proxy) return {};
  for (const char* type : kTextTypes)
    if (std::find(b.Selection.Types.begin(), b.Selection.Types.end(), type) != b.Selection.Types.end())
      return Receive(b.Selection, type);
  return {};
}

}  // namespace ui::wayland
