// A *.MSG area's message files read ahead, on a thread of their own, while the door puts the
// messages before them into the packet: opening, locking, reading and closing a file costs the
// system more than reflowing and writing its message, and the two now overlap.
//
// The thread only makes attempts (qwk/stored_read.h): it never waits and never talks to the host,
// so whatever the door shows or asks comes at the message's turn, as it would without it.  The
// messages are handed over in the order of their numbers, at most kSlots ahead of the door; the
// door taking them in that order makes the packet the same byte for byte.  A file larger than
// kMaxAhead is left for the door to read at its turn, so that what is held ahead stays small
// whatever lies in the area.  A read ahead that the
// door no longer takes (the caller stopped, the packet is full) is a look at a file and nothing
// more.  Should no thread be had, each attempt is made when its message is asked for.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "echo/msg_dir.h"
#include "qwk/stored_read.h"

namespace qwk {

class MsgReadAhead {
 public:
  static constexpr size_t kSlots = 32;
  static constexpr size_t kMaxAhead = 256 * 1024;
  // Two readers: opening and closing a file costs the system more than the door's work on it.
  static constexpr int kReaders = 2;

  // Reads the listed files numbered first..last in order, 1.msg (the tosser's mark) never.  The
  // listing stays alive and unchanged for as long as this does.
  MsgReadAhead(const echo::MsgDirectory& listing, std::filesystem::path busy_file, uint32_t first, uint32_t last);
  // Stops the reading and waits for its thread.
  ~MsgReadAhead();
  MsgReadAhead(const MsgReadAhead&) = delete;
  MsgReadAhead& operator=(const MsgReadAhead&) = delete;

  struct Taken {
    uint32_t number = 0;
    StoredAttempt attempt;
    std::string* bytes = nullptr;  // what it read; the door's to use until the next call
  };
  // The number of the file next() hands over next (0 when none is left).
  uint32_t upcoming() const { return taken_ < numbers_.size() ? numbers_[size_t(taken_)] : 0; }
  // The next file's attempt: the lowest number above the last one taken that the listing has a
  // file for (numbers run out at `last`: then number 0).
  Taken next();

 private:
  struct Slot {
    uint32_t number = 0;
    StoredAttempt attempt;
    std::string bytes;
    bool filled = false;  // by a reader, and not yet given back by the door
  };

  void attempt(Slot& slot, uint32_t number);
  void read();  // a reader's loop

  const echo::MsgDirectory& listing_;
  const std::filesystem::path busy_file_;
  std::vector<uint32_t> numbers_;  // the files' numbers, in order; the n-th file goes to slot n % kSlots
  std::vector<Slot> slots_;

  std::mutex mutex_;
  std::condition_variable changed_;
  uint64_t claimed_ = 0;  // files a reader has taken on
  uint64_t ready_ = 0;    // files read, from the first on without a gap
  uint64_t taken_ = 0;    // files handed to the door
  uint64_t freed_ = 0;    // files whose slots the door gave back (all it was handed but the last)
  bool stop_ = false;     // the door wants no more
  bool door_waits_ = false;
  int readers_waiting_ = 0;
  std::vector<std::thread> readers_;
};

}  // namespace qwk
