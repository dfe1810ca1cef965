// The caller's side of the console node of a running host: the socket of a `zelvic-host local`
// (console_socket.h).  Bytes go as they are both ways; the host's loop reads and flushes it.
// It takes no transfer program: the host copies a packet to the downloads folder, or takes one
// from the uploads folder, as for the console of a host of its own.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <utility>

#include "board/core/caller_port.h"
#include "board/net/send_queue.h"

namespace board {

class ConsolePort final : public CallerPort {
 public:
  explicit ConsolePort(int fd) : fd_(fd) {}  // a connected, non-blocking socket
  ~ConsolePort() override { close(); }
  ConsolePort(const ConsolePort&) = delete;
  ConsolePort& operator=(const ConsolePort&) = delete;

  void write(std::string_view bytes) override;
  bool connected() const override { return fd_ >= 0 && !broken_; }

  int fd() const { return fd_; }
  size_t queued() const { return out_.queued(); }
  // What the socket has; an empty answer with `ended` set when the caller's side sends no more.
  std::string read(bool& ended);
  bool flush();
  // Something was shown since the last look (a script's next line waits for the door's answer).
  bool take_wrote() { return std::exchange(wrote_, false); }
  void shutdown_send();
  void close();

 private:
  int fd_;
  SendQueue out_;
  bool broken_ = false;
  bool wrote_ = false;
};

}  // namespace board
