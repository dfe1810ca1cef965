// Message texts reflowed on a thread of their own while the door writes the messages before
// them: the reflow is the largest part of the door's own work on a message, and it needs nothing
// but the text.
//
// The door hands the texts over in order and takes their QWK text back in the same order, so the
// packet is the same byte for byte.  The thread touches nothing but the texts it is given (which
// the door keeps alive and unchanged until it takes them) and the output it makes: it neither
// reads a base nor talks to the host.  A text longer than kMaxText is left for the door to reflow
// at its turn, so that what is held ahead stays small.  Should no thread be had, each text is
// reflowed when it is taken.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "qwk/reflow.h"

namespace qwk {

class ReflowAhead {
 public:
  static constexpr size_t kMaxText = kReflowSpillAt;

  explicit ReflowAhead(ReflowVariant variant);
  ~ReflowAhead() { stop(); }
  ReflowAhead(const ReflowAhead&) = delete;
  ReflowAhead& operator=(const ReflowAhead&) = delete;

  // Hands a text over; answers its ticket (0, 1, 2, ... in the order of the calls).
  uint64_t post(std::string_view text);
  // The QWK text of the posted text `ticket` (tickets are taken in order, each at most once, and
  // the texts of earlier tickets are done with), valid until the next call; nullptr for a text
  // longer than kMaxText, which the door reflows itself.
  const std::string* take(uint64_t ticket);
  // Stops the reflowing and waits for its thread: the texts handed over are free to go.
  void stop();

 private:
  struct Job {
    std::string_view text;
    std::string out;
    bool done = false;
  };

  void reflow(Job& job) const;
  void work();  // the thread's loop

  const ReflowVariant variant_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<Job> jobs_;      // from ticket first_ on; elements stay in place while others come and go
  uint64_t first_ = 0;        // the ticket of jobs_.front()
  uint64_t next_ = 0;         // the next ticket the thread takes on
  bool stop_ = false;
  bool door_waits_ = false;
  std::thread thread_;
};

}  // namespace qwk
