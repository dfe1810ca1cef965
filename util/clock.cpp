/*
 * Reads the system clock in milliseconds since 1970 and breaks any clock's whole seconds down into
 * local calendar time.
 */
#include "util/clock.h"

#include <chrono>

namespace util {

std::tm Clock::local_time() const {
  std::time_t t = std::time_t(now_seconds());
  std::tm tm{};
  localtime_r(&t, &tm);
  return tm;
}

int64_t SystemClock::now_ms() const {
  using namespace std::chrono;
  return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

}  // namespace util
