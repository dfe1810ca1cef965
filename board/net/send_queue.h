// Bytes waiting for a caller's socket: appended at the back, sent from the front as far as the
// socket takes them now (the socket does not block).
#pragma once

#include <cerrno>
#include <cstddef>
#include <string>
#include <string_view>
#include <sys/socket.h>

namespace board {

class SendQueue {
 public:
  size_t queued() const { return bytes_.size() - at_; }
  bool empty() const { return queued() == 0; }
  void append(std::string_view bytes) { bytes_.append(bytes); }
  void append(char c) { bytes_ += c; }
  void clear() {
    bytes_.clear();
    at_ = 0;
  }

  // Sends what the socket takes now; false when the connection is broken (the bytes then stay).
  bool send_to(int fd) {
    bool ok = true;
    while (at_ < bytes_.size()) {
      ssize_t w = ::send(fd, bytes_.data() + at_, bytes_.size() - at_, MSG_NOSIGNAL | MSG_DONTWAIT);
      if (w < 0 && errno == EINTR) continue;
      if (w < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
      if (w <= 0) {
        ok = false;
        break;
      }
      at_ += size_t(w);
    }
    // What went out is dropped from the front now and then, not after every send.
    if (at_ == bytes_.size()) {
      clear();
    } else if (at_ >= (size_t(1) << 20) || !ok) {
      bytes_.erase(0, at_);
      at_ = 0;
    }
    return ok;
  }

 private:
  std::string bytes_;
  size_t at_ = 0;  // bytes_ before this has been sent
};

}  // namespace board
