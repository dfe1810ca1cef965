#include "qwk/msg_read_ahead.h"

#include <system_error>
#include <utility>

namespace qwk {

// Each side that has to wait for the other waits for half the slots, so that the two take turns
// in runs of messages rather than at every one.
namespace {
constexpr uint64_t kRun = MsgReadAhead::kSlots / 2;
}

MsgReadAhead::MsgReadAhead(const echo::MsgDirectory& listing, std::filesystem::path busy_file, uint32_t first,
                           uint32_t last)
    : listing_(listing), busy_file_(std::move(busy_file)), first_(first), last_(last), slots_(kSlots) {
  try {
    reader_ = std::thread([this] { read_all(); });
  } catch (const std::system_error&) {
    // No thread to be had: next() reads each file itself.
  }
}

MsgReadAhead::~MsgReadAhead() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stop_ = true;
  }
  changed_.notify_all();
  if (reader_.joinable()) reader_.join();
}

uint32_t MsgReadAhead::following(uint32_t n) const {
  for (uint32_t i = n == 0 ? first_ : n + 1; i <= last_ && i != 0; ++i)
    if (i != 1 && listing_.name(i)) return i;
  return 0;
}

void MsgReadAhead::read_all() {
  for (uint32_t n = following(0); n != 0; n = following(n)) {
    size_t at;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      if (produced_ - freed_ == kSlots) {
        reader_waits_ = true;
        changed_.wait(lock, [&] { return stop_ || produced_ - freed_ <= kRun; });
        reader_waits_ = false;
      }
      if (stop_) return;
      at = size_t(produced_ % kSlots);
    }
    // The slot is this thread's until it is counted as produced.
    Slot& slot = slots_[at];
    slot.number = n;
    try {
      slot.attempt = attempt_stored_read(listing_, listing_.name(n), busy_file_, slot.bytes);
    } catch (const std::bad_alloc&) {
      slot.attempt = StoredAttempt{StoredRead::held};  // out of memory for now
    }
    std::lock_guard<std::mutex> lock(mutex_);
    ++produced_;
    if (door_waits_ && produced_ - taken_ >= kRun) changed_.notify_all();
  }
  std::lock_guard<std::mutex> lock(mutex_);
  done_ = true;
  if (door_waits_) changed_.notify_all();
}

MsgReadAhead::Taken MsgReadAhead::next() {
  if (!reader_.joinable()) {
    if (ended_) return {};
    Slot& slot = slots_[0];
    slot.number = following(slot.number);
    if (slot.number == 0) {
      ended_ = true;
      return {};
    }
    slot.attempt = attempt_stored_read(listing_, listing_.name(slot.number), busy_file_, slot.bytes);
    return {slot.number, slot.attempt, &slot.bytes};
  }
  std::unique_lock<std::mutex> lock(mutex_);
  freed_ = taken_;  // the slot handed over last time is free again
  if (reader_waits_ && produced_ - freed_ <= kRun) changed_.notify_all();
  if (taken_ == produced_ && !done_) {
    door_waits_ = true;
    changed_.wait(lock, [&] { return done_ || produced_ - taken_ >= kRun; });
    door_waits_ = false;
  }
  if (taken_ == produced_) return {};
  Slot& slot = slots_[size_t(taken_ % kSlots)];
  ++taken_;
  return {slot.number, slot.attempt, &slot.bytes};
}

}  // namespace qwk
