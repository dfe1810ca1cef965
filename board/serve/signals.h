// The signals the host process answers, turned into bytes on a pipe that the loop watches:
// SIGTERM and SIGINT take the board down, SIGCHLD tells of an ended child, SIGUSR1 of the
// sysop's kick requests, SIGHUP asks for host.log to be opened anew.  The handlers are set while
// a SignalPipe lives and put back to the defaults when it goes.
#pragma once

#include <memory>
#include <string>

namespace board {

class SignalPipe {
 public:
  // nullptr with `error` set when the pipe cannot be made.  One at a time.
  static std::unique_ptr<SignalPipe> open(std::string& error);
  ~SignalPipe();
  SignalPipe(const SignalPipe&) = delete;
  SignalPipe& operator=(const SignalPipe&) = delete;

  // Readable when signals came.
  int fd() const { return read_fd_; }

  struct Came {
    bool stop = false;
    bool child = false;
    bool kick = false;
    bool reopen = false;
  };
  // What came since the last look.
  Came take();

 private:
  SignalPipe(int read_fd, int write_fd) : read_fd_(read_fd), write_fd_(write_fd) {}
  int read_fd_;
  int write_fd_;
};

}  // namespace board
