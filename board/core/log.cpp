#include "board/core/log.h"

#include <chrono>
#include <cstdio>
#include <ctime>

namespace board {

void HostLog::log(const std::string& line) {
  std::lock_guard lock(mutex_);
  if (out_) {
    // To the millisecond, so that the log shows how long a program the host ran took.
    auto now = std::chrono::system_clock::now();
    std::time_t seconds = std::chrono::system_clock::to_time_t(now);
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
    std::tm tm{};
    localtime_r(&seconds, &tm);
    char stamp[40];
    size_t n = std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &tm);
    std::snprintf(stamp + n, sizeof stamp - n, ".%03d", int(ms));
    *out_ << stamp << ' ' << line << '\n';
    out_->flush();
  }
  kept_.push_back(line);
  if (kept_.size() > 1000) kept_.erase(kept_.begin(), kept_.begin() + 500);
}

std::vector<std::string> HostLog::lines() const {
  std::lock_guard lock(mutex_);
  return kept_;
}

}  // namespace board
