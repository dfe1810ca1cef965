// The log's lines about calls that end before they log in (turned away, hung up or timed out at
// the login, made to give way to a newer call) are limited per address: the first calls of an
// address in an interval are logged line by line, the rest are counted, and one summary line for
// the address ends the interval.  A loop that connects and hangs up adds a few lines a minute.
// Addresses beyond `kAddresses` in an interval are counted together.
#pragma once

#include <cstdint>
#include <limits>
#include <map>
#include <string>
#include <vector>

namespace board {

class CallLogLimit {
 public:
  static constexpr int64_t kIntervalMs = 60000;
  static constexpr int kCallsLogged = 5;  // calls of one address logged line by line in an interval
  static constexpr size_t kAddresses = 1000;

  // A call from `address` comes: true when its lines are logged one by one, false when it is
  // counted instead.
  bool call(const std::string& address, int64_t now);
  // A call that was counted, not logged, ends before its login: `why` ("hung up at the login").
  void ended(const std::string& address, const std::string& why, int64_t now);
  // The summary lines of the intervals over by `now`; of every interval when `all` (the board
  // goes down).
  std::vector<std::string> due(int64_t now, bool all = false);

 private:
  struct Count {
    int64_t since = 0;
    int logged = 0;
    uint64_t counted = 0;                    // calls not logged one by one
    std::map<std::string, uint64_t> ends;    // how the counted calls ended
  };
  Count& count_for(const std::string& address, int64_t now, bool& others);
  static std::string summary(const std::string& from, const Count& c, int64_t now);

  std::map<std::string, Count> counts_;
  Count others_;
  bool others_open_ = false;
  int64_t next_due_ = std::numeric_limits<int64_t>::max();
};

}  // namespace board
