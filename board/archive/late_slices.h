// Slices still being deflated ahead when the zip writer starts.
//
// The zip writer runs in a process of its own, forked from the host: what the host's workers
// finish after the fork would be lost to it, and it would deflate those slices again.  Each
// slice a worker is deflating at the fork gets a slot in memory shared with the writer (mapped
// before the fork, so both processes see it); the worker puts its result there, and the writer
// waits for it (a futex on the slot's state) instead of deflating the slice a second time.  A
// slot the host gives up on (the file changed, the watch ended) or that takes too long is
// deflated by the writer as any other slice.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

namespace board {

class LateSlices {
 public:
  // What a slot holds.  `state` says whether the rest is written yet.
  struct Slot {
    enum State : uint32_t { running = 0, done = 1, given_up = 2 };
    std::atomic<uint32_t> state;
    uint32_t size;                 // deflate bytes in `data`
    std::array<uint8_t, 16> mac;   // keyed hash of the slice's input (AheadSlices::mac_of)
  };                               // and after it, `capacity` bytes of deflate data
  static_assert(std::atomic<uint32_t>::is_always_lock_free);

  // Shared slots for `count` slices of `slice_bytes`; nullptr when no memory could be mapped.
  static std::shared_ptr<LateSlices> make(size_t count, size_t slice_bytes);
  ~LateSlices();
  LateSlices(const LateSlices&) = delete;
  LateSlices& operator=(const LateSlices&) = delete;

  size_t count() const { return count_; }
  // The deflate data of slot `i`, put there by the deflating side; false when it does not fit
  // (the slot is given up then).
  bool put(size_t i, std::span<const uint8_t> out, const std::array<uint8_t, 16>& mac);
  void give_up(size_t i);
  // Waits at most `wait_ms` for slot `i`: its deflate data when it is done with `mac`, or nothing.
  std::optional<std::span<const uint8_t>> take(size_t i, const std::array<uint8_t, 16>& mac, int wait_ms) const;

 private:
  LateSlices(uint8_t* base, size_t bytes, size_t stride, size_t count, size_t capacity)
      : base_(base), bytes_(bytes), stride_(stride), count_(count), capacity_(capacity) {}
  Slot& slot(size_t i) const { return *reinterpret_cast<Slot*>(base_ + i * stride_); }
  uint8_t* data(size_t i) const { return base_ + i * stride_ + sizeof(Slot); }
  void publish(Slot& s, uint32_t state);

  uint8_t* base_;
  size_t bytes_;
  size_t stride_;
  size_t count_;
  size_t capacity_;
};

}  // namespace board
