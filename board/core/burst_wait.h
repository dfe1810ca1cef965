// How long a host loop may sleep in poll while a task is sending it messages.
//
// A task collecting mail sends its next data request a few microseconds after the answer to the
// last one, and one posting replies a text and a data request for each.  Sleeping in between
// costs the host a wake-up on every message, which on a busy machine is most of the round trip;
// so for a moment after it took one the loop looks again without sleeping.  Only messages (texts,
// commands, data requests) start that moment, never a yield, so idle tasks cost nothing more.
#pragma once

#include <chrono>
#include <cstdint>

#include "board/core/core.h"

namespace board {

class BurstWait {
 public:
  // The timeout to poll with: 0 for a moment after a message, else `timeout_ms`.
  int timeout(const HostCore& core, int timeout_ms) {
    auto now = std::chrono::steady_clock::now();
    if (core.messages_taken() != seen_) {
      seen_ = core.messages_taken();
      until_ = now + kLookAgain;
    }
    return now < until_ ? 0 : timeout_ms;
  }

 private:
  static constexpr std::chrono::microseconds kLookAgain{100};
  uint64_t seen_ = 0;
  std::chrono::steady_clock::time_point until_{};
};

}  // namespace board
