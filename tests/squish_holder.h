// Another program using a Squish base, as the tosser or a door on another node does: a child
// process that locks the base's data file as the kit does (exclusive to write, shared to read)
// and keeps the lock until it is released.
#pragma once

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

namespace testing_support {

class SquishHolder {
 public:
  // `lock` is F_WRLCK or F_RDLCK.
  SquishHolder(const std::filesystem::path& sqd, short lock) {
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
      const int fd = ::open(sqd.c_str(), O_RDWR);
      struct flock fl {};
      fl.l_type = lock;
      fl.l_whence = SEEK_SET;
      char c = fd >= 0 && ::fcntl(fd, F_OFD_SETLK, &fl) == 0 ? 'y' : 'n';
      (void)!::write(ready[1], &c, 1);
      (void)!::read(release[0], &c, 1);  // until the test closes its end
      ::_exit(0);
    }
    ::close(ready[1]);
    ::close(release[0]);
    release_fd_ = release[1];
    char c = 0;
    holds_ = pid_ > 0 && ::read(ready[0], &c, 1) == 1 && c == 'y';
    ::close(ready[0]);
  }
  ~SquishHolder() { release(); }
  SquishHolder(const SquishHolder&) = delete;
  SquishHolder& operator=(const SquishHolder&) = delete;

  // The lock is taken.
  bool holds() const { return holds_; }
  // The program lets go and ends.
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
