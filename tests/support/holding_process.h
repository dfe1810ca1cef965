// A child process that takes hold of something (a lock, an open file) as another program on the
// machine would, tells the test whether it could, and keeps it until the test lets it go.
#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <utility>

namespace testing_support {

class HoldingProcess {
 public:
  // `take` runs in the child: true when it holds what it was to take.  What it opened stays open
  // until the child ends.
  template <typename Take>
  explicit HoldingProcess(Take take) : HoldingProcess(take, [] {}) {}
  // The same, and `after` runs in the child once the test lets go, before the child ends (and
  // before release() returns): a writer that finishes what it began.
  template <typename Take, typename After>
  HoldingProcess(Take take, After after) {
    int ready[2], release[2];
    if (::pipe(ready) != 0) return;
    if (::pipe(release) != 0) {
      ::close(ready[0]);
      ::close(ready[1]);
      return;
    }
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(ready[0]);
      ::close(release[1]);
      char c = take() ? 'y' : 'n';
      (void)!::write(ready[1], &c, 1);
      (void)!::read(release[0], &c, 1);  // until the test closes its end
      after();
      ::_exit(0);
    }
    ::close(ready[1]);
    ::close(release[0]);
    release_fd_ = release[1];
    char c = 0;
    holds_ = pid_ > 0 && ::read(ready[0], &c, 1) == 1 && c == 'y';
    ::close(ready[0]);
  }
  ~HoldingProcess() { release(); }
  HoldingProcess(const HoldingProcess&) = delete;
  HoldingProcess& operator=(const HoldingProcess&) = delete;

  // The child holds it.
  bool holds() const { return holds_; }
  // The child lets go and ends.
  void release() {
    if (release_fd_ >= 0) ::close(release_fd_);
    release_fd_ = -1;
    if (pid_ > 0) ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
    holds_ = false;
  }

 private:
  pid_t pid_ = -1;
  int release_fd_ = -1;
  bool holds_ = false;
};

}  // namespace testing_support
