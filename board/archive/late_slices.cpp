/*
 * Passes finished slices from one process to another through shared anonymous memory, one slot per
 * slice. The mapping has no name, so make must run before the fork that parts writer and reader. A
 * slot starts as running and leaves that state through put or give_up, while take waits for the
 * change on a futex in the slot's state word.
 */
#include "board/archive/late_slices.h"

#include <linux/futex.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstring>
#include <ctime>
#include <new>

namespace board {
namespace {

// The futex calls are the shared kind (no FUTEX_PRIVATE_FLAG): the waiter is another process.
long futex(std::atomic<uint32_t>& word, int op, uint32_t value, const timespec* timeout) {
  return syscall(SYS_futex, reinterpret_cast<uint32_t*>(&word), op, value, timeout, nullptr, 0);
}

}  // namespace

std::shared_ptr<LateSlices> LateSlices::make(size_t count, size_t slice_bytes) {
  if (count == 0) return nullptr;
  // Room for what deflate may make of a slice that does not shrink, with its sync flush.
  const size_t capacity = slice_bytes + slice_bytes / 8 + 1024;
  const size_t page = size_t(sysconf(_SC_PAGESIZE));
  // Rounds header plus data up to whole pages, so each slot starts on a page boundary. A
  // 131072-byte slice gives a capacity of 148480.
  const size_t stride = (sizeof(Slot) + capacity + page - 1) / page * page;
  const size_t bytes = stride * count;
  void* p = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
  if (p == MAP_FAILED) return nullptr;
  auto* base = static_cast<uint8_t*>(p);
  for (size_t i = 0; i < count; ++i) {
    Slot* s = new (base + i * stride) Slot;
    s->state.store(Slot::running, std::memory_order_relaxed);
    s->size = 0;
  }
  return std::shared_ptr<LateSlices>(new LateSlices(base, bytes, stride, count, capacity));
}

LateSlices::~LateSlices() { munmap(base_, bytes_); }

// The release store comes before the wake, so a reader that sees the new state also sees the
// bytes, size and mac written before it.
void LateSlices::publish(Slot& s, uint32_t state) {
  s.state.store(state, std::memory_order_release);
  futex(s.state, FUTEX_WAKE, INT_MAX, nullptr);
}

bool LateSlices::put(size_t i, std::span<const uint8_t> out, const std::array<uint8_t, 16>& mac) {
  Slot& s = slot(i);
  if (s.state.load(std::memory_order_acquire) != Slot::running) return false;
  if (out.size() > capacity_) {
    publish(s, Slot::given_up);
    return false;
  }
  std::memcpy(data(i), out.data(), out.size());
  s.size = uint32_t(out.size());
  s.mac = mac;
  publish(s, Slot::done);
  return true;
}

// Does nothing once the slot is settled, so a late call cannot undo a successful put.
void LateSlices::give_up(size_t i) {
  Slot& s = slot(i);
  if (s.state.load(std::memory_order_acquire) == Slot::running) publish(s, Slot::given_up);
}

std::optional<std::span<const uint8_t>> LateSlices::take(size_t i, const std::array<uint8_t, 16>& mac,
                                                         int wait_ms) const {
  Slot& s = slot(i);
  using clock = std::chrono::steady_clock;
  // A fixed deadline keeps early wake-ups from lengthening the wait.
  const auto until = clock::now() + std::chrono::milliseconds(wait_ms);
  uint32_t state;
  while ((state = s.state.load(std::memory_order_acquire)) == Slot::running) {
    const auto left = until - clock::now();
    if (left <= clock::duration::zero()) return std::nullopt;
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(left).count();
    const timespec timeout{time_t(ns / 1000000000), long(ns % 1000000000)};
    // The kernel sleeps only if the word still reads running; a publish just before the call gives
    // EAGAIN and the loop reads again.
    if (futex(s.state, FUTEX_WAIT, Slot::running, &timeout) != 0 && errno != EAGAIN && errno != EINTR &&
        errno != ETIMEDOUT)
      return std::nullopt;
  }
  if (state != Slot::done || s.mac != mac || s.size > capacity_) return std::nullopt;
  // The span points into the mapping, so it is valid only while this object lives.
  return std::span<const uint8_t>(data(i), s.size);
}

}  // namespace board
