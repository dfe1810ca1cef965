// The telnet nodes' listening socket: the calls waiting in its queue are taken a round at a
// time, each with the caller's address (a flood of calls that keeps the queue full must not keep
// the loop from the callers already on the nodes).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace board {

class HostLog;

class Listener {
 public:
  // Listens on `address` ("HOST:PORT"); nullptr with `error` set when it cannot.
  static std::unique_ptr<Listener> open(const std::string& address, std::string& error);
  ~Listener();
  Listener(const Listener&) = delete;
  Listener& operator=(const Listener&) = delete;

  int fd() const { return fd_; }
  // Whether calls are taken now (after a failure to take one, the queue waits a moment).
  bool taking(int64_t now) const { return now >= paused_until_; }

  struct Call {
    int fd;               // non-blocking, the caller's to close
    std::string peer;     // the caller's address with its port
    std::string address;  // without it (what logins are counted by)
  };
  // The calls waiting, at most a round of them; a failure other than an empty queue goes into
  // the log and pauses the taking.
  std::vector<Call> take(int64_t now, HostLog& log);

 private:
  explicit Listener(int fd) : fd_(fd) {}
  int fd_;
  int64_t paused_until_ = 0;
};

}  // namespace board
