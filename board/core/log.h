// The host's log for the sysop.
#pragma once

#include <mutex>
#include <ostream>
#include <string>
#include <vector>

namespace board {

class HostLog {
 public:
  // Lines go to `out` when given; a log keeps the last lines for a look from tests as well.
  explicit HostLog(std::ostream* out = nullptr) : out_(out) {}
  void log(const std::string& line);
  std::vector<std::string> lines() const;

 private:
  std::ostream* out_;
  mutable std::mutex mutex_;
  std::vector<std::string> kept_;
};

}  // namespace board
