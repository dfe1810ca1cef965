#include "qwk/msg_read_ahead.h"

#include <system_error>
#include <utility>

namespace qwk {

// Each side that has to wait for the other waits for half the slots, so that they take turns in
// runs of messages rather than at every one.
namespace {
constexpr uint64_t kRun = MsgReadAhead::kSlots / 2;
}

MsgReadAhead::MsgReadAhead(const echo::MsgDirectory& listing, std::filesystem::path busy_file, uint32_t first,
                           uint32_t last)
    : listing_(listing), busy_file_(std::move(busy_file)), slots_(kSlots) {
  for (uint32_t i = first; i <= last && i != 0; ++i)
    if (i != 1 && listing_.name(i)) numbers_.push_back(i);
  if (numbers_.size() < 2) return;  // nothing to read ahead of
  try {
    for (int i = 0; i < kReaders; ++i) readers_.emplace_back([this] { read(); });
  } catch (const std::system_error&) {
    // Fewer threads, or none: with none next() reads each file itself.
  }
}

MsgReadAhead::~MsgReadAhead() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stop_ = true;
  }
  changed_.notify_all();
  for (std::thread& t : readers_) t.join();
}

void MsgReadAhead::attempt(Slot& slot, uint32_t number) {
  slot.number = number;
  try {
    slot.attempt = attempt_stored_read(listing_, listing_.name(number), busy_file_, slot.bytes, kMaxAhead);
  } catch (const std::bad_alloc&) {
    slot.attempt = StoredAttempt{StoredRead::held};  // out of memory for now
  }
}

void MsgReadAhead::read() {
  for (;;) {
    uint64_t at;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      if (claimed_ - freed_ == kSlots) {
        ++readers_waiting_;
        changed_.wait(lock, [&] { return stop_ || claimed_ - freed_ <= kRun; });
        --readers_waiting_;
      }
      if (stop_ || claimed_ == numbers_.size()) return;
      at = claimed_++;
    }
    // The slot is this thread's until it is marked filled.
    Slot& slot = slots_[size_t(at % kSlots)];
    attempt(slot, numbers_[size_t(at)]);
    std::lock_guard<std::mutex> lock(mutex_);
    slot.filled = true;
    // The door takes the files in order: what it may take ends at the first slot not yet filled.
    while (ready_ < claimed_ && slots_[size_t(ready_ % kSlots)].filled) ++ready_;
    if (door_waits_ && (ready_ - taken_ >= kRun || ready_ == numbers_.size())) changed_.notify_all();
  }
}

MsgReadAhead::Taken MsgReadAhead::next() {
  if (taken_ == numbers_.size()) return {};
  if (readers_.empty()) {
    Slot& slot = slots_[0];
    attempt(slot, numbers_[size_t(taken_++)]);
    return {slot.number, slot.attempt, &slot.bytes};
  }
  std::unique_lock<std::mutex> lock(mutex_);
  if (taken_ > freed_) {  // the slot handed over last time is free again
    Slot& given_back = slots_[size_t(freed_ % kSlots)];
    given_back.filled = false;
    // A large file the door read into it itself: its room goes with it.
    if (given_back.bytes.capacity() > 2 * kMaxAhead) std::string().swap(given_back.bytes);
    freed_ = taken_;
    if (readers_waiting_ > 0 && claimed_ - freed_ <= kRun) changed_.notify_all();
  }
  if (ready_ == taken_) {
    door_waits_ = true;
    changed_.wait(lock, [&] { return ready_ - taken_ >= kRun || ready_ == numbers_.size(); });
    door_waits_ = false;
  }
  Slot& slot = slots_[size_t(taken_ % kSlots)];
  ++taken_;
  return {slot.number, slot.attempt, &slot.bytes};
}

}  // namespace qwk
