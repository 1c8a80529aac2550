/*
 * Splits one shared memory mapping into equal pixel buffers and tracks which of them the
 * compositor holds. A caller takes a free buffer from Acquire, draws into it, passes it to Attach
 * and then commits the surface. Attach marks the slot held, and the release event, arriving
 * through OnRelease, clears the mark, which is also what ends a wait in Acquire. Round trip counts
 * stamped at Attach let Released sort releases by timing, into the pool's own counts and the
 * program-wide ones.
 */
#include "wl_buffer_pool.h"

#include <sys/mman.h>
#include <unistd.h>
#include <wayland-client.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace ui::wl {

const char* ReleaseKindName(TReleaseKind kind) {
  switch (kind) {
    case TReleaseKind::AtOnce: return "at once";
    case TReleaseKind::OnReplace: return "on replace";
    case TReleaseKind::AfterRepaint: return "after repaint";
  }
  // Reached for a value outside the enum.
  return "?";
}

namespace {

// Closes the descriptor when the pool is made: the compositor's copy came
// with the request, the mapping keeps the memory.
struct TFd {
  // -1 means nothing to close; the destructor also runs when the pool's constructor throws.
  int fd = -1;
  ~TFd() {
    if (fd >= 0) close(fd);
  }
};

std::string SystemError(const char* what) { return std::string(what) + ": " + std::strerror(errno); }

}  // namespace

TBufferPool::TBufferPool(TConnection& connection, int width, int height, int count) : connection_(connection) {
  if (width <= 0 || height <= 0 || count <= 0 || width > 1 << 14 || height > 1 << 14 || count > 16)
    throw EInvalidOperation("a buffer pool of " + std::to_string(count) + " buffers of " + std::to_string(width) +
                            "x" + std::to_string(height) + " pixels cannot be made");
  // Four bytes a pixel: at 100 x 50 the stride is 400 and a buffer takes 20000 bytes, so three
  // take 60000 and start at 0, 20000 and 40000.
  const int stride = width * 4;
  const size_t one = static_cast<size_t>(stride) * static_cast<size_t>(height);
  size_ = one * static_cast<size_t>(count);

  TFd memory{memfd_create("drawbench-buffers", MFD_CLOEXEC)};
  if (memory.fd < 0) throw EWayland(SystemError("cannot make shared memory for Wayland buffers"));
  if (ftruncate(memory.fd, static_cast<off_t>(size_)) < 0)
    throw EWayland(SystemError("cannot size shared memory for Wayland buffers"));
  // MAP_SHARED is what lets the compositor see the pixels written here.
  void* mapped = mmap(nullptr, size_, PROT_READ | PROT_WRITE, MAP_SHARED, memory.fd, 0);
  if (mapped == MAP_FAILED) throw EWayland(SystemError("cannot map shared memory for Wayland buffers"));
  memory_ = static_cast<uint8_t*>(mapped);

  // The buffers keep the compositor's side of the pool alive.
  Owned<wl_shm_pool> pool(wl_shm_create_pool(connection_.Shm(), memory.fd, static_cast<int32_t>(size_)));
  // Static because libwayland keeps the pointer to the listener, not a copy.
  static const wl_buffer_listener listener = {OnRelease};
  for (int i = 0; i < count; ++i) {
    // Allocated singly so that a slot's address stays put as the vector grows: the listener,
    // current_ and Acquire's callers all point into it.
    auto slot = std::make_unique<TSlot>();
    slot->Pool = this;
    const size_t offset = one * static_cast<size_t>(i);
    slot->Proxy.reset(wl_shm_pool_create_buffer(pool.get(), static_cast<int32_t>(offset), width, height, stride,
                                                WL_SHM_FORMAT_ARGB8888));
    wl_buffer_add_listener(slot->Proxy.get(), &listener, slot.get());
    slot->View = {slot->Proxy.get(), memory_ + offset, width, height, stride, 0};
    slots_.push_back(std::move(slot));
  }
}

namespace {
TPoolCounts all_pools;
}  // namespace

const TPoolCounts& TBufferPool::AllPools() { return all_pools; }

bool TPoolCounts::Behaviour(TReleaseKind& kind) const {
  // max_element returns the first of equals, so a tie goes to the earlier kind: counts of 2, 5, 5
  // give OnReplace. `kind` is left untouched on false.
  const uint64_t* most = std::max_element(std::begin(Releases), std::end(Releases));
  if (*most == 0) return false;
  kind = static_cast<TReleaseKind>(most - std::begin(Releases));
  return true;
}

TBufferPool::~TBufferPool() {
  // The slots go before the memory their views point into.
  slots_.clear();
  if (memory_) munmap(memory_, size_);
}

TShmBuffer& TBufferPool::Acquire(std::chrono::milliseconds bound) {
  auto free_slot = [this]() -> TSlot* {
    for (size_t i = 0; i < slots_.size(); ++i) {
      // Starts after the buffer attached last and wraps round: with three slots, next_ is 3 after
      // the last one and the search begins at slot 0.
      TSlot* slot = slots_[(next_ + i) % slots_.size()].get();
      if (!slot->Held) return slot;
    }
    return nullptr;
  };
  TSlot* slot = free_slot();
  if (!slot) {
    ++waits_;
    ++all_pools.Waits;
    const auto deadline = std::chrono::steady_clock::now() + bound;
    // The condition also sets `slot`, so it is not null once the wait succeeds.
    if (!connection_.DispatchUntil([&] { return (slot = free_slot()) != nullptr; }, deadline)) {
      connection_.ThrowIfFailed();
      throw EWayland("the Wayland compositor (" + connection_.CompositorName() + ") gave none of " +
                     std::to_string(slots_.size()) + " buffers back within " + std::to_string(bound.count()) +
                     " ms");
    }
  }
  return slot->View;
}

void TBufferPool::Attach(wl_surface* surface, TShmBuffer& buffer) {
  // Matched by address, so a copy of a TShmBuffer is refused.
  auto found = std::find_if(slots_.begin(), slots_.end(), [&](const auto& slot) { return &slot->View == &buffer; });
  if (found == slots_.end()) throw EInvalidOperation("attaching a buffer of another pool");
  TSlot& slot = **found;
  if (slot.Held) throw EInvalidOperation("attaching a buffer the compositor still holds");
  wl_surface_attach(surface, slot.Proxy.get(), 0, 0);
  // This is a different slot, since a held one was refused above. If it was released already,
  // there is no later release to classify.
  if (current_ && current_->Held) {
    current_->Replaced = true;
    current_->RoundtripsAtReplace = connection_.Roundtrips();
  }
  slot.Held = true;
  slot.Replaced = false;
  slot.RoundtripsAtCommit = connection_.Roundtrips();
  // Incremented first, so the first attach gets 1 and 0 stays free for "never".
  slot.View.Serial = ++serial_;
  current_ = &slot;
  next_ = static_cast<size_t>(found - slots_.begin()) + 1;
}

int TBufferPool::Held() const {
  return static_cast<int>(std::count_if(slots_.begin(), slots_.end(), [](const auto& slot) { return slot->Held; }));
}

bool TBufferPool::ReleaseBehaviour(TReleaseKind& kind) const {
  const uint64_t* most = std::max_element(std::begin(releases_), std::end(releases_));
  if (*most == 0) return false;
  kind = static_cast<TReleaseKind>(most - std::begin(releases_));
  return true;
}

void TBufferPool::OnRelease(void* slot, wl_buffer*) {
  auto* released = static_cast<TSlot*>(slot);
  released->Pool->Released(*released);
}

void TBufferPool::Released(TSlot& slot) {
  // The round trip counter moves once a round trip has ended, so a release
  // dispatched inside the round trip that followed a commit still sees the
  // count the commit saw.
  const uint64_t now = connection_.Roundtrips();
  TReleaseKind kind;
  // Attached at count 7, a release still at 7 is AtOnce and one at 8 is AfterRepaint. If replaced
  // at 9, a release still at 9 is OnReplace and one at 10 AfterRepaint.
  if (slot.Replaced)
    kind = now == slot.RoundtripsAtReplace ? TReleaseKind::OnReplace : TReleaseKind::AfterRepaint;
  else
    kind = now == slot.RoundtripsAtCommit ? TReleaseKind::AtOnce : TReleaseKind::AfterRepaint;
  ++releases_[static_cast<int>(kind)];
  ++all_pools.Releases[static_cast<int>(kind)];
  slot.Held = false;
}

}  // namespace ui::wl
