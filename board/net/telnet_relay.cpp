// The relay of a running transfer: a thread of its own per transfer moves the program's bytes to
// the caller (0xFF doubled by the protocol library) and the caller's data bytes to the program,
// so that many transfers at once use as many cores and none waits behind another.  The host's
// loop keeps the program, its limits and its end; the relay only tells it when to look.
#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>

#include "board/net/telnet_port.h"

namespace board {
namespace {

constexpr size_t kChunk = 65536;                        // read from the program at a time
constexpr size_t kInputHeld = size_t(256) << 10;        // the caller's bytes held for a slow program
constexpr uint64_t kNoticeEvery = uint64_t(256) << 10;  // the loop looks at a receiver this often

}  // namespace

class TelnetPort::Relay final : public TransferRelay {
 public:
  Relay(std::shared_ptr<TelnetPort> port, int program_fd, std::string first)
      : port_(std::move(port)), program_(program_fd), pending_(std::move(first)) {}
  ~Relay() override {
    if (thread_.joinable()) {
      char c = 1;
      [[maybe_unused]] ssize_t w = ::write(stop_[1], &c, 1);
      thread_.join();
    }
    for (int fd : {notice_[0], notice_[1], stop_[0], stop_[1]})
      if (fd >= 0) ::close(fd);
  }

  bool start() {
    if (pipe2(notice_, O_CLOEXEC | O_NONBLOCK) != 0 || pipe2(stop_, O_CLOEXEC | O_NONBLOCK) != 0) return false;
    {
      std::lock_guard lock(port_->mutex_);
      if (port_->relaying_) return false;
      port_->relaying_ = true;
      port_->relay_in_.clear();
    }
    thread_ = std::thread([this] { run(); });
    pthread_setname_np(thread_.native_handle(), "relay");  // as it shows in top and perf
    return true;
  }

  int notice_fd() const override { return notice_[0]; }
  void take_notices() override {
    char buf[64];
    while (::read(notice_[0], buf, sizeof buf) > 0) {
    }
  }
  bool done() const override { return done_.load(std::memory_order_acquire); }
  uint64_t to_program() const override { return to_program_.load(std::memory_order_relaxed); }

 private:
  void notify() {
    char c = 1;
    [[maybe_unused]] ssize_t w = ::write(notice_[1], &c, 1);  // a full pipe has a notice already
  }

  void run() {
    TelnetPort& port = *port_;
    std::string buf(kChunk, '\0');
    bool program_open = true;  // the program may still write
    bool told_gone = false;
    uint64_t noticed_at = 0;
    size_t pending_at = 0;
    while (true) {
      int caller_fd = -1;
      bool there = false;
      size_t queued = 0;
      {
        std::lock_guard lock(port.mutex_);
        if (!port.relay_in_.empty()) {
          if (pending_at == pending_.size()) {
            pending_.swap(port.relay_in_);
            pending_at = 0;
          } else {
            pending_.append(port.relay_in_);
          }
          port.relay_in_.clear();
        }
        there = port.connected();
        caller_fd = port.fd_;
        queued = port.out_.size() - port.out_at_;
      }
      if (!there && !told_gone) {
        told_gone = true;  // the loop sees to the program
        notify();
      }
      if (!program_open && (queued == 0 || !there)) break;
      if (!program_open || pending_at == pending_.size()) {
        pending_.clear();
        pending_at = 0;
      }
      const size_t pending = pending_.size() - pending_at;
      // The caller is read only while the program keeps up; the program only while the
      // caller does (a caller who has gone no longer holds it back: its bytes go nowhere).
      pollfd fds[3] = {
          {there ? caller_fd : -1, short((program_open && pending < kInputHeld ? POLLIN : 0) | (queued ? POLLOUT : 0)), 0},
          {program_open ? program_ : -1,
           short((queued <= kTransferBacklog || !there ? POLLIN : 0) | (pending ? POLLOUT : 0)), 0},
          {stop_[0], POLLIN, 0},
      };
      if (poll(fds, 3, -1) < 0) {
        if (errno == EINTR) continue;
        break;
      }
      if (fds[2].revents) break;
      if (fds[0].revents & POLLOUT) port.flush();
      if (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) port.on_readable();  // into relay_in_
      if (fds[1].revents & POLLOUT) {
        ssize_t put = ::send(program_, pending_.data() + pending_at, pending, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (put > 0) {
          pending_at += size_t(put);
          uint64_t total = to_program_.fetch_add(uint64_t(put), std::memory_order_relaxed) + uint64_t(put);
          if (total - noticed_at >= kNoticeEvery) {
            noticed_at = total;
            notify();
          }
        } else if (put < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
          pending_at = pending_.size();  // the program takes nothing more
        }
      }
      if (fds[1].revents & (POLLIN | POLLHUP | POLLERR)) {
        ssize_t got = ::read(program_, buf.data(), buf.size());
        if (got > 0) port.write_doubled(std::string_view(buf.data(), size_t(got)));  // dropped once the caller has gone
        else if (got == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) program_open = false;
      }
    }
    {
      // The line goes back to the host's loop; caller bytes the program did not take are dropped
      // as they always were once its side had ended.
      std::lock_guard lock(port.mutex_);
      port.relaying_ = false;
      port.relay_in_.clear();
      if (port.close_after_relay_) port.close_locked();
    }
    done_.store(true, std::memory_order_release);
    notify();
  }

  std::shared_ptr<TelnetPort> port_;
  int program_;
  std::string pending_;  // the caller's bytes the program has not taken yet
  int notice_[2] = {-1, -1};
  int stop_[2] = {-1, -1};
  std::atomic<bool> done_{false};
  std::atomic<uint64_t> to_program_{0};
  std::thread thread_;
};

std::unique_ptr<TransferRelay> TelnetPort::relay_transfer(int program_fd, std::string first) {
  auto self = weak_from_this().lock();
  if (!self || program_fd < 0 || !connected()) return nullptr;
  auto relay = std::make_unique<Relay>(std::move(self), program_fd, std::move(first));
  if (!relay->start()) return nullptr;
  return relay;
}

}  // namespace board
