/*
 * Stamps each line and writes it out when there is an output, and keeps the recent lines,
 * unstamped, in memory. One mutex covers both, and readers get a copy.
 */
#include "board/log.h"

#include <chrono>
#include <ctime>

namespace board {

void HostLog::log(const std::string& line) {
  std::lock_guard lock(mutex_);
  if (out_) {
    std::time_t now = std::time(nullptr);
    std::tm tm{};
    localtime_r(&now, &tm);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &tm);
    *out_ << stamp << ' ' << line << '\n';
    out_->flush();
  }
  kept_.push_back(line);
  // The 1001st line drops the oldest 500 and leaves 501, so the shifting is paid once in 500
  // lines.
  if (kept_.size() > 1000) kept_.erase(kept_.begin(), kept_.begin() + 500);
}

std::vector<std::string> HostLog::lines() const {
  std::lock_guard lock(mutex_);
  return kept_;
}

}  // namespace board
