/*
 * Signals and reaps one child process, each only while it is still unreaped, because the system
 * may give a reaped id to another process; a move leaves the source with no child, so two owners
 * never wait for the same one.
 */
#include "board/core/child_process.h"

#include <csignal>
#include <sys/wait.h>
#include <utility>

namespace board {

ChildProcess::~ChildProcess() { kill_and_reap(); }

ChildProcess::ChildProcess(ChildProcess&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)), reach_(other.reach_), reaped_(std::exchange(other.reaped_, false)) {}

ChildProcess& ChildProcess::operator=(ChildProcess&& other) noexcept {
  if (this != &other) {
    kill_and_reap();
    pid_ = std::exchange(other.pid_, -1);
    reach_ = other.reach_;
    reaped_ = std::exchange(other.reaped_, false);
  }
  return *this;
}

void ChildProcess::signal(int sig) const {
  // This also keeps an id of -1 away from kill, which would take it as every process it may
  // signal. A negated id reaches the whole group.
  if (!running()) return;
  ::kill(reach_ == Reach::group ? -pid_ : pid_, sig);
}

std::optional<int> ChildProcess::poll() {
  if (!running()) return std::nullopt;
  int status = 0;
  if (waitpid(pid_, &status, WNOHANG) != pid_) return std::nullopt;
  reaped_ = true;
  return status;
}

std::optional<int> ChildProcess::wait() {
  if (!running()) return std::nullopt;
  int status = 0;
  const bool ended = waitpid(pid_, &status, 0) == pid_;
  reaped_ = true;  // nothing more to wait for either way
  if (!ended) return std::nullopt;
  return status;
}

void ChildProcess::kill_and_reap() {
  if (!running()) return;
  signal(SIGKILL);
  waitpid(pid_, nullptr, 0);
  reaped_ = true;
}

}  // namespace board
