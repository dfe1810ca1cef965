/*
 * Hands password checks from the submitting thread to one worker and brings the answers back. Both
 * queues and the stop flag are shared under one mutex; a byte in the pipe makes the descriptor
 * readable for the loop's poll.
 */
#include "board/front/password_checker.h"

#include <fcntl.h>
#include <unistd.h>

#include "board/data/password.h"

namespace board {

PasswordChecker::PasswordChecker() {
  if (pipe2(wake_, O_CLOEXEC | O_NONBLOCK) != 0) wake_[0] = wake_[1] = -1;
  worker_ = std::thread([this] { work(); });
}

PasswordChecker::~PasswordChecker() {
  {
    std::lock_guard lock(mutex_);
    stop_ = true;
    for (auto& job : jobs_) wipe(job.password);
  }
  cv_.notify_one();
  worker_.join();
  if (wake_[0] >= 0) close(wake_[0]);
  if (wake_[1] >= 0) close(wake_[1]);
}

void PasswordChecker::submit(uint64_t id, std::string hash, std::string& password) {
  {
    std::lock_guard lock(mutex_);
    jobs_.push_back({id, std::move(hash), password});
  }
  wipe(password);
  cv_.notify_one();
}

std::vector<std::pair<uint64_t, bool>> PasswordChecker::take() {
  char buf[64];
  // The pipe is drained before the results are taken: one finished in between is either taken now
  // or announced by its own byte.
  while (read(wake_[0], buf, sizeof buf) > 0) {
  }
  std::lock_guard lock(mutex_);
  return std::exchange(done_, {});
}

void PasswordChecker::work() {
  std::unique_lock lock(mutex_);
  while (true) {
    cv_.wait(lock, [this] { return stop_ || !jobs_.empty(); });
    // Stopping comes before waiting jobs, which go unanswered; a check under way is finished
    // first.
    if (stop_) return;
    Job job = std::move(jobs_.front());
    jobs_.pop_front();
    lock.unlock();
    bool ok = verify_password(job.hash, job.password);
    wipe(job.password);
    lock.lock();
    done_.emplace_back(job.id, ok);
    char c = 1;
    [[maybe_unused]] ssize_t w = write(wake_[1], &c, 1);
  }
}

}  // namespace board
