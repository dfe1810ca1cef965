#include "board/net/telnet_port.h"

#include <cerrno>
#include <cstring>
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
  // No relay runs any more: its thread holds the port.
  close_locked();
  if (telnet_) telnet_free(telnet_);
}

bool TelnetPort::connected() const {
  std::lock_guard lock(mutex_);
  return fd_ >= 0 && !broken_;
}

int TelnetPort::fd() const {
  std::lock_guard lock(mutex_);
  return fd_;
}

size_t TelnetPort::queued() const {
  std::lock_guard lock(mutex_);
  return out_.queued();
}

bool TelnetPort::relaying() const {
  std::lock_guard lock(mutex_);
  return relaying_;
}

void TelnetPort::set_input(Sink sink) {
  std::lock_guard lock(mutex_);
  input_ = std::move(sink);
}

void TelnetPort::close() {
  std::lock_guard lock(mutex_);
  if (relaying_) {
    // The relay's thread still polls the socket: it is shut now and closed when the relay ends.
    if (fd_ >= 0) ::shutdown(fd_, SHUT_RDWR);
    broken_ = true;
    close_after_relay_ = true;
    return;
  }
  close_locked();
}

void TelnetPort::close_locked() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

void TelnetPort::shutdown_send() {
  std::lock_guard lock(mutex_);
  if (fd_ >= 0) ::shutdown(fd_, SHUT_WR);
}

void TelnetPort::on_event(telnet_t*, telnet_event_t* ev, void* self) { static_cast<TelnetPort*>(self)->event(*ev); }

void TelnetPort::event(telnet_event_t& ev) {
  switch (ev.type) {
    case TELNET_EV_DATA:
      if (relaying_) relay_in_.append(ev.data.buffer, ev.data.size);
      else if (input_ && ev.data.size > 0) input_(std::string_view(ev.data.buffer, ev.data.size));
      break;
    case TELNET_EV_SEND:
      if (out_.queued() + ev.data.size > kMaxQueued) {
        broken_ = true;
        out_.clear();
      } else {
        out_.append(std::string_view(ev.data.buffer, ev.data.size));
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
    case TELNET_EV_COMPRESS:
      if (ev.compress.state) reader_.hand_all_to_library();  // the bytes from here on are inflated
      break;
    case TELNET_EV_ERROR:
      broken_ = true;
      break;
    default:
      break;
  }
}

void TelnetPort::write(std::string_view bytes) {
  std::lock_guard lock(mutex_);
  if (!connected() || bytes.empty()) return;
  telnet_send(telnet_, bytes.data(), bytes.size());
  flush_locked();
}

void TelnetPort::write_doubled(std::string_view bytes) {
  std::lock_guard lock(mutex_);
  if (!connected() || bytes.empty()) return;
  // What telnet_send does, a run at a time rather than byte by byte: 0xFF goes out twice.
  if (out_.queued() + bytes.size() * 2 > kMaxQueued) {
    telnet_send(telnet_, bytes.data(), bytes.size());  // the library's way to the limit
  } else {
    while (!bytes.empty()) {
      const void* iac = std::memchr(bytes.data(), 0xFF, bytes.size());
      size_t run = iac ? size_t(static_cast<const char*>(iac) - bytes.data()) + 1 : bytes.size();
      out_.append(bytes.substr(0, run));
      if (iac) out_.append('\xff');
      bytes.remove_prefix(run);
    }
  }
  flush_locked();
}

void TelnetPort::set_binary(bool on) {
  std::lock_guard lock(mutex_);
  if (!connected()) return;
  telnet_negotiate(telnet_, on ? TELNET_WILL : TELNET_WONT, TELNET_TELOPT_BINARY);
  telnet_negotiate(telnet_, on ? TELNET_DO : TELNET_DONT, TELNET_TELOPT_BINARY);
  flush();
}

bool TelnetPort::begin_transfer() {
  std::lock_guard lock(mutex_);
  if (!connected()) return false;
  set_binary(true);
  transferring_ = true;
  return true;
}

void TelnetPort::end_transfer() {
  std::lock_guard lock(mutex_);
  if (!transferring_) return;
  transferring_ = false;
  set_binary(false);
}

bool TelnetPort::on_readable() {
  std::lock_guard lock(mutex_);
  if (!connected()) return false;
  char buf[65536];
  ssize_t r = recv(fd_, buf, sizeof buf, 0);
  if (r < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return true;
  if (r <= 0) {
    broken_ = true;
    return false;
  }
  // While a relay runs the data bytes go straight to its program's buffer; else to the input
  // sink, each run before the command that follows it.
  std::string typed;
  std::string& data = relaying_ ? relay_in_ : typed;
  auto pass_typed = [&] {
    if (!typed.empty() && input_) input_(std::string_view(typed));
    typed.clear();
  };
  reader_.take(std::string_view(buf, size_t(r)), data, [&](std::string_view command) {
    pass_typed();
    telnet_recv(telnet_, command.data(), command.size());
  });
  pass_typed();
  if (!out_.empty()) flush_locked();  // answers to the caller's negotiation
  return connected();
}

bool TelnetPort::flush() {
  std::lock_guard lock(mutex_);
  return flush_locked();
}

bool TelnetPort::flush_locked() {
  if (connected() && !out_.send_to(fd_)) broken_ = true;
  return connected();
}

}  // namespace board
