// Password checks take a good fraction of a second by design; one worker does them so that the
// host's loop serves its callers meanwhile.  One at a time keeps the memory they take small.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace board {

class PasswordChecker {
 public:
  PasswordChecker();
  ~PasswordChecker();
  PasswordChecker(const PasswordChecker&) = delete;
  PasswordChecker& operator=(const PasswordChecker&) = delete;
  // Readable when results wait.
  int fd() const { return wake_[0]; }
  // Checks `password` against `hash` (the password is wiped here); the answer comes under `id`.
  void submit(uint64_t id, std::string hash, std::string& password);
  // The checks done since the last look: id, and whether the password matched.
  std::vector<std::pair<uint64_t, bool>> take();

 private:
  struct Job {
    uint64_t id;
    std::string hash;
    std::string password;
  };
  void work();

  int wake_[2];
  std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<Job> jobs_;
  std::vector<std::pair<uint64_t, bool>> done_;
  bool stop_ = false;
  std::thread worker_;
};

}  // namespace board
