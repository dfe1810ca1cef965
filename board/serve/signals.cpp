#include "board/serve/signals.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace board {
namespace {

// The pipe's writing end for the handlers (a handler can reach nothing else); set while a
// SignalPipe lives.
volatile sig_atomic_t signal_fd = -1;

constexpr char kStopByte = 1;    // SIGTERM, SIGINT: the board goes down
constexpr char kChildByte = 2;   // SIGCHLD: a door or a program has ended
constexpr char kKickByte = 3;    // SIGUSR1: the sysop asks to end calls (zelvic-host kick)
constexpr char kReopenByte = 4;  // SIGHUP: host.log is opened anew (after a rotation)

void put(char c) {
  int saved = errno;
  [[maybe_unused]] ssize_t w = write(signal_fd, &c, 1);
  errno = saved;
}

void on_signal(int) { put(kStopByte); }
void on_kick(int) { put(kKickByte); }
void on_hangup(int) { put(kReopenByte); }
void on_child(int) { put(kChildByte); }

}  // namespace

std::unique_ptr<SignalPipe> SignalPipe::open(std::string& error) {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) {
    error = std::string("cannot make a pipe: ") + std::strerror(errno);
    return nullptr;
  }
  std::unique_ptr<SignalPipe> pipe(new SignalPipe(fds[0], fds[1]));
  signal_fd = fds[1];
  struct sigaction sa {};
  sa.sa_handler = on_signal;
  sigemptyset(&sa.sa_mask);
  sigaction(SIGTERM, &sa, nullptr);
  sigaction(SIGINT, &sa, nullptr);
  struct sigaction kick {};
  kick.sa_handler = on_kick;
  kick.sa_flags = SA_RESTART;
  sigemptyset(&kick.sa_mask);
  sigaction(SIGUSR1, &kick, nullptr);
  struct sigaction hangup = kick;
  hangup.sa_handler = on_hangup;
  sigaction(SIGHUP, &hangup, nullptr);
  struct sigaction child {};
  child.sa_handler = on_child;
  child.sa_flags = SA_RESTART | SA_NOCLDSTOP;
  sigemptyset(&child.sa_mask);
  sigaction(SIGCHLD, &child, nullptr);
  return pipe;
}

SignalPipe::~SignalPipe() {
  signal(SIGTERM, SIG_DFL);
  signal(SIGINT, SIG_DFL);
  signal(SIGUSR1, SIG_DFL);
  signal(SIGHUP, SIG_DFL);
  signal(SIGCHLD, SIG_DFL);
  signal_fd = -1;
  close(read_fd_);
  close(write_fd_);
}

SignalPipe::Came SignalPipe::take() {
  Came came;
  char buf[16];
  for (ssize_t got; (got = read(read_fd_, buf, sizeof buf)) > 0;)
    for (ssize_t i = 0; i < got; ++i) {
      if (buf[i] == kChildByte)
        came.child = true;
      else if (buf[i] == kKickByte)
        came.kick = true;
      else if (buf[i] == kReopenByte)
        came.reopen = true;
      else
        came.stop = true;
    }
  return came;
}

}  // namespace board
