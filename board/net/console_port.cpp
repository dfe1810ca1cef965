#include "board/net/console_port.h"

#include <cerrno>
#include <sys/socket.h>
#include <unistd.h>
#include <utility>

namespace board {
namespace {

// A console that takes nothing while the door keeps writing is cut off rather than kept in memory.
constexpr size_t kMaxQueued = size_t(4) << 20;

}  // namespace

void ConsolePort::write(std::string_view bytes) {
  if (!connected()) return;
  out_.append(bytes);
  wrote_ = true;
  flush();
  if (queued() > kMaxQueued) broken_ = true;
}

bool ConsolePort::flush() {
  if (connected() && !out_.send_to(fd_)) broken_ = true;
  return connected();
}

std::string ConsolePort::read(bool& ended) {
  ended = false;
  std::string got;
  char buf[4096];
  while (fd_ >= 0) {
    ssize_t r = ::recv(fd_, buf, sizeof buf, 0);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
    if (r <= 0) {
      ended = true;
      break;
    }
    got.append(buf, size_t(r));
  }
  return got;
}

void ConsolePort::shutdown_send() {
  if (fd_ >= 0) ::shutdown(fd_, SHUT_WR);
}

void ConsolePort::close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

}  // namespace board
