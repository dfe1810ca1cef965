// How long a host loop may sleep in poll while a task is reading data requests.
//
// A task collecting mail sends its next data request a few microseconds after the answer to the
// last one.  Sleeping in between costs the host a wake-up on every request, which on a busy
// machine is most of the round trip; so for a moment after it served one the loop looks again
// without sleeping.  Only data requests start that moment, so idle tasks cost nothing more.
#pragma once

#include <chrono>
#include <cstdint>

#include "board/core/core.h"

namespace board {

class BurstWait {
 public:
  // The timeout to poll with: 0 for a moment after a data request, else `timeout_ms`.
  int timeout(const HostCore& core, int timeout_ms) {
    auto now = std::chrono::steady_clock::now();
    if (core.data_requests_served() != seen_) {
      seen_ = core.data_requests_served();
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
