// The one clock the door and the host read; tests put a virtual clock in its place.
#pragma once

#include <cstdint>
#include <ctime>

namespace util {

class Clock {
 public:
  virtual ~Clock() = default;
  // Milliseconds since 1 January 1970 (UTC).
  virtual int64_t now_ms() const = 0;

  int64_t now_seconds() const { return now_ms() / 1000; }
  // The wall-clock time of the board's time zone, broken down.
  std::tm local_time() const;
};

class SystemClock final : public Clock {
 public:
  int64_t now_ms() const override;
};

// A clock that moves only when told to.
class VirtualClock final : public Clock {
 public:
  explicit VirtualClock(int64_t start_ms = 0) : now_(start_ms) {}
  int64_t now_ms() const override { return now_; }
  void advance_ms(int64_t ms) { now_ += ms; }
  void set_ms(int64_t ms) { now_ = ms; }

 private:
  int64_t now_;
};

}  // namespace util
