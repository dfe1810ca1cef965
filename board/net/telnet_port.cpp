#include "board/net/telnet_port.h"

#include <cerrno>
#include <libtelnet.h>
#include <sys/socket.h>
#include <unistd.h>

namespace board {
namespace {

// What the host takes part in: it echoes, it suppresses go-ahead, and either side may go binary.
// Everything else the caller's side offers is refused by the library.
const telnet_telopt_t kOptions[] = {
    {TELNET_TELOPT_ECHO, TELNET_WILL, TELNET_DONT},
    {TELNET_TELOPT_SGA, TELNET_WILL, TELNET_DO},
    {TELNET_TELOPT_BINARY, TELNET_WILL, TELNET_DO},
    {-1, 0, 0},
};

// A caller who takes nothing while the door keeps writing is cut off rather than kept in memory.
constexpr size_t kMaxQueued = size_t(4) << 20;

}  // namespace

TelnetPort::TelnetPort(int fd) : fd_(fd) {
  telnet_ = telnet_init(kOptions, &TelnetPort::on_event, 0, this);
  if (!telnet_) {
    broken_ = true;
    return;
  }
  telnet_negotiate(telnet_, TELNET_WILL, TELNET_TELOPT_ECHO);
  telnet_negotiate(telnet_, TELNET_WILL, TELNET_TELOPT_SGA);
  telnet_negotiate(telnet_, TELNET_DO, TELNET_TELOPT_SGA);
  flush();
}

TelnetPort::~TelnetPort() {
  close();
  if (telnet_) telnet_free(telnet_);
}

void TelnetPort::close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

void TelnetPort::shutdown_send() {
  if (fd_ >= 0) ::shutdown(fd_, SHUT_WR);
}

void TelnetPort::on_event(telnet_t*, telnet_event_t* ev, void* self) { static_cast<TelnetPort*>(self)->event(*ev); }

void TelnetPort::event(telnet_event_t& ev) {
  switch (ev.type) {
    case TELNET_EV_DATA:
      if (input_ && ev.data.size > 0) input_(std::string_view(ev.data.buffer, ev.data.size));
      break;
    case TELNET_EV_SEND:
      if (out_.size() + ev.data.size > kMaxQueued) {
        broken_ = true;
        out_.clear();
      } else {
        out_.append(ev.data.buffer, ev.data.size);
      }
      break;
    case TELNET_EV_DO:
      if (ev.neg.telopt == TELNET_TELOPT_BINARY) binary_send_ = true;
      break;
    case TELNET_EV_DONT:
      if (ev.neg.telopt == TELNET_TELOPT_BINARY) binary_send_ = false;
      break;
    case TELNET_EV_WILL:
      if (ev.neg.telopt == TELNET_TELOPT_BINARY) binary_receive_ = true;
      break;
    case TELNET_EV_WONT:
      if (ev.neg.telopt == TELNET_TELOPT_BINARY) binary_receive_ = false;
      break;
    case TELNET_EV_ERROR:
      broken_ = true;
      break;
    default:
      break;
  }
}

void TelnetPort::write(std::string_view bytes) {
  if (!connected() || bytes.empty()) return;
  telnet_send(telnet_, bytes.data(), bytes.size());
  flush();
}

void TelnetPort::set_binary(bool on) {
  if (!connected()) return;
  telnet_negotiate(telnet_, on ? TELNET_WILL : TELNET_WONT, TELNET_TELOPT_BINARY);
  telnet_negotiate(telnet_, on ? TELNET_DO : TELNET_DONT, TELNET_TELOPT_BINARY);
  flush();
}

bool TelnetPort::begin_transfer() {
  if (!connected()) return false;
  set_binary(true);
  transferring_ = true;
  return true;
}

void TelnetPort::end_transfer() {
  if (!transferring_) return;
  transferring_ = false;
  set_binary(false);
}

bool TelnetPort::on_readable() {
  if (!connected()) return false;
  char buf[4096];
  ssize_t r = recv(fd_, buf, sizeof buf, 0);
  if (r < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return true;
  if (r <= 0) {
    broken_ = true;
    return false;
  }
  telnet_recv(telnet_, buf, size_t(r));
  if (!out_.empty()) flush();  // answers to the caller's negotiation
  return connected();
}

bool TelnetPort::flush() {
  while (!out_.empty() && connected()) {
    ssize_t w = send(fd_, out_.data(), out_.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (w < 0 && errno == EINTR) continue;
    if (w < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
    if (w <= 0) {
      broken_ = true;
      break;
    }
    out_.erase(0, size_t(w));
  }
  return connected();
}

}  // namespace board
