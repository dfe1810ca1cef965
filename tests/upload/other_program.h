// Another program on the machine that holds a shared data file open: a child process that opens
// the file with a sharing mode and keeps it until it is released.
#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>

#include "rep/open_shared.h"

namespace shared_files_test {

class OtherProgram {
 public:
  OtherProgram(const std::filesystem::path& path, uint16_t open_mode, uint16_t sharing) {
    int ready[2], release[2];
    if (::pipe(ready) != 0 || ::pipe(release) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(ready[0]);
      ::close(release[1]);
      rep::SharedFile f = rep::open_shared_once(path, open_mode, sharing);
      char c = f ? 'y' : 'n';
      (void)!::write(ready[1], &c, 1);
      (void)!::read(release[0], &c, 1);  // until the test closes its end
      ::_exit(0);
    }
    ::close(ready[1]);
    ::close(release[0]);
    release_fd_ = release[1];
    char c = 0;
    holds_ = ::read(ready[0], &c, 1) == 1 && c == 'y';
    ::close(ready[0]);
  }
  ~OtherProgram() { release(); }
  OtherProgram(const OtherProgram&) = delete;
  OtherProgram& operator=(const OtherProgram&) = delete;

  // The program has the file open.
  bool holds() const { return holds_; }
  // The program closes the file and ends.
  void release() {
    if (release_fd_ >= 0) ::close(release_fd_);
    release_fd_ = -1;
    if (pid_ > 0) ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
  int release_fd_ = -1;
  bool holds_ = false;
};

}  // namespace shared_files_test
