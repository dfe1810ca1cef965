// A child process the host started, with one owner: one that has not been reaped when its owner
// lets it go is killed and reaped, so that no child outlives the host's record of it and none is
// left a zombie.
#pragma once

#include <optional>
#include <sys/types.h>

namespace board {

class ChildProcess {
 public:
  // What a signal reaches: the child alone, or its process group (a child that is the leader of
  // a session of its own, with everything it started).
  enum class Reach { process, group };

  ChildProcess() = default;
  ChildProcess(pid_t pid, Reach reach) : pid_(pid), reach_(reach) {}
  ~ChildProcess();
  ChildProcess(ChildProcess&& other) noexcept;
  ChildProcess& operator=(ChildProcess&& other) noexcept;
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  // Its process id, kept after it has been reaped (-1 when there is none).
  pid_t pid() const { return pid_; }
  // Started and not reaped yet.
  bool running() const { return pid_ > 0 && !reaped_; }
  // Sends `sig` while it runs.
  void signal(int sig) const;
  // Its wait status once it has ended (without waiting), nullopt while it runs.
  std::optional<int> poll();
  // Waits for its end: its wait status, nullopt when there is nothing to wait for.
  std::optional<int> wait();

 private:
  void kill_and_reap();

  pid_t pid_ = -1;
  Reach reach_ = Reach::process;
  bool reaped_ = false;
};

}  // namespace board
