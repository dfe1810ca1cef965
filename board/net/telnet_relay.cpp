// The relay of a running transfer: a thread of its own per transfer moves the program's bytes to
// the caller (0xFF doubled a run at a time) and the caller's data bytes to the program (IAC IAC
// undone by the port's TelnetInput, commands answered by the protocol library), so that many
// transfers at once use as many cores and none waits behind another.  The host's loop keeps the
// program, its limits and its end; the relay only tells it when to look.
#include <cerrno>
#include <chrono>
#include <csignal>
#include <ctime>
#include <fcntl.h>
#include <optional>
#include <poll.h>
#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>

#include "board/net/telnet_port.h"
#include "board/net/zmodem_end.h"

namespace board {
namespace {

constexpr size_t kChunk = 65536;                        // read from the program at a time
constexpr size_t kInputHeld = size_t(256) << 10;        // the caller's bytes held for a slow program
constexpr uint64_t kNoticeEvery = uint64_t(256) << 10;  // the loop looks at a receiver this often
// The caller's own program ends after the board's: a Zmodem receiver still has the sender's
// last "OO" to read, an X or Ymodem receiver its last ACK to send, and either has to exit before
// the caller's terminal is a screen again.  Until then what the board sends is that program's
// input, and a receiver that reads the door's next words with the "OO" throws them away.  The
// line is handed back this long after the board's program has ended; nothing tells sooner.
constexpr int kSettleMs = 250;

// A Zmodem receiver of the board, once it has answered the sender's ZFIN with its own, has
// everything and waits only for the sender's "OO", three tries of ten seconds.  Some callers'
// senders exit without it getting through (ztelnet's sz): when the caller's side stays silent
// this long after the receiver's ZFIN, the relay hands the receiver the "OO" itself.
constexpr int kByeWaitMs = 500;

// How long the relay lets a one-way stream of small writes gather before it reads again, and
// what it takes for one: this many reads in a row of one side only, each under kSmallRead.
// X and Ymodem, which wait for an answer to every block, never make a streak.
constexpr long kGatherNs = 200'000;
constexpr int kStreak = 4;
constexpr size_t kSmallRead = 16384;

// Reads of one side with nothing from the other in between.
struct Streak {
  int program = 0, caller = 0;
  // After a turn that read these counts of bytes: whether to let the next ones gather.
  bool wait_after(size_t from_program, size_t from_caller) {
    if (from_program && from_caller) program = caller = 0;
    else if (from_program) caller = 0, ++program;
    else if (from_caller) program = 0, ++caller;
    else return false;
    return (program >= kStreak && from_program < kSmallRead) || (caller >= kStreak && from_caller < kSmallRead);
  }
};

}  // namespace

class TelnetPort::Relay final : public TransferRelay {
 public:
  Relay(std::shared_ptr<TelnetPort> port, int from_program, int to_program, std::string first)
      : port_(std::move(port)), from_program_(from_program), to_program_(to_program), pending_(std::move(first)) {}
  Relay(const Relay&) = delete;
  Relay& operator=(const Relay&) = delete;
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
    for (int fd : {from_program_, to_program_}) fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
    {
      std::lock_guard lock(port_->mutex_);
      if (port_->relaying_) return false;
      port_->relaying_ = true;
      port_->relay_in_.clear();
    }
    // A program that has gone answers EPIPE, not a signal to the whole host.
    sigset_t pipe, old;
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe, &old);
    thread_ = std::thread([this] { run(); });
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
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
  uint64_t to_program() const override { return handed_.load(std::memory_order_relaxed); }

 private:
  void notify() {
    char c = 1;
    [[maybe_unused]] ssize_t w = ::write(notice_[1], &c, 1);  // a full pipe has a notice already
  }

  // Takes what the caller sent since (the port's relay_in_) behind what the program has yet to
  // take.  Answers the bytes taken.
  size_t take_input() {
    std::lock_guard lock(port_->mutex_);
    std::string& in = port_->relay_in_;
    size_t n = in.size();
    if (n == 0) return 0;
    if (pending_at_ == pending_.size()) {
      pending_.swap(in);
      pending_at_ = 0;
    } else {
      pending_.append(in);
    }
    in.clear();
    return n;
  }

  // Hands the program what it takes of the caller's bytes now.
  void put_pending() {
    while (pending_at_ < pending_.size()) {
      ssize_t put = ::write(to_program_, pending_.data() + pending_at_, pending_.size() - pending_at_);
      if (put < 0 && errno == EINTR) continue;
      if (put < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
      if (put <= 0) {
        pending_at_ = pending_.size();  // the program takes nothing more
        break;
      }
      pending_at_ += size_t(put);
      uint64_t total = handed_.fetch_add(uint64_t(put), std::memory_order_relaxed) + uint64_t(put);
      if (total - noticed_at_ >= kNoticeEvery) {
        noticed_at_ = total;
        notify();
      }
    }
    pending_.clear();
    pending_at_ = 0;
  }

  void run() {
    TelnetPort& port = *port_;
    std::string buf(kChunk, '\0');
    bool program_open = true;  // the program may still write
    bool told_gone = false;
    Streak streak;
    while (true) {
      int caller_fd = -1;
      bool there = false;
      size_t queued = 0;
      {
        std::lock_guard lock(port.mutex_);
        there = port.connected();
        caller_fd = port.fd_;
        queued = port.out_.queued();
      }
      if (!there && !told_gone) {
        told_gone = true;  // the loop sees to the program
        notify();
      }
      if (!program_open && (queued == 0 || !there)) break;
      if (!program_open) {
        pending_.clear();
        pending_at_ = 0;
      }
      const size_t pending = pending_.size() - pending_at_;
      // The caller is read only while the program keeps up; the program only while the
      // caller does (a caller who has gone no longer holds it back: its bytes go nowhere).
      pollfd fds[4] = {
          {there ? caller_fd : -1, short((program_open && pending < kInputHeld ? POLLIN : 0) | (queued ? POLLOUT : 0)), 0},
          {program_open && (queued <= kTransferBacklog || !there) ? from_program_ : -1, POLLIN, 0},
          {program_open && pending ? to_program_ : -1, POLLOUT, 0},
          {stop_[0], POLLIN, 0},
      };
      int timeout = -1;
      if (bye_at_) {
        auto left = std::chrono::ceil<std::chrono::milliseconds>(*bye_at_ - std::chrono::steady_clock::now()).count();
        timeout = int(std::max<int64_t>(left, 0));
      }
      if (poll(fds, 4, timeout) < 0) {
        if (errno == EINTR) continue;
        break;
      }
      if (fds[3].revents) break;
      if (fds[0].revents & POLLOUT) port.flush();
      size_t from_caller = 0, from_program = 0;
      if (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) {
        port.on_readable();  // the data bytes into relay_in_, the commands answered
        from_caller = take_input();
        if (from_caller) watch_caller(std::string_view(pending_).substr(pending_.size() - from_caller));
      }
      // The program's socket mostly has room: the caller's bytes go on at once, not after
      // another poll.
      if (program_open && (from_caller || fds[2].revents)) put_pending();
      if (fds[1].revents & (POLLIN | POLLHUP | POLLERR)) {
        ssize_t got = ::read(from_program_, buf.data(), buf.size());
        if (got > 0) {
          from_program = size_t(got);
          if (caller_fin_) watch_program(std::string_view(buf.data(), from_program));
          port.write_doubled(std::string_view(buf.data(), from_program));  // dropped once the caller has gone
        } else if (got == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
          program_open = false;
        }
      }
      if (bye_at_ && std::chrono::steady_clock::now() >= *bye_at_) {
        bye_at_.reset();
        bye_done_ = true;
        pending_.append("OO");
        if (program_open) put_pending();
      }
      if (streak.wait_after(from_program, from_caller)) {
        // A stream runs one way in small writes (a Zmodem sender's subpackets): what comes in
        // the next moment is taken at once rather than a few hundred bytes at a wake-up.
        pollfd stop{stop_[0], POLLIN, 0};
        const timespec gather{0, kGatherNs};
        ppoll(&stop, 1, &gather, nullptr);
      }
    }
    settle();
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

  // The end of a Zmodem session the caller sends and the board's receiver answers.
  void watch_caller(std::string_view bytes) {
    if (!caller_fin_) caller_fin_ = caller_end_.feed(bytes);
    if (bye_at_ && bytes.find('O') != std::string_view::npos) {
      bye_at_.reset();  // the caller's own "OO"
      bye_done_ = true;
    }
  }
  void watch_program(std::string_view bytes) {
    bool fin = program_end_.feed(bytes);
    if (fin && caller_fin_ && !bye_done_ && !bye_at_)
      bye_at_ = std::chrono::steady_clock::now() + std::chrono::milliseconds(kByeWaitMs);
  }

  // Waits out kSettleMs after the program's end (not when the caller has gone or the relay is
  // stopped); what the caller's side sends meanwhile is its program's last words, for nobody.
  void settle() {
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(kSettleMs);
    while (true) {
      int caller_fd = -1;
      {
        std::lock_guard lock(port_->mutex_);
        port_->relay_in_.clear();
        if (port_->connected()) caller_fd = port_->fd_;
      }
      if (caller_fd < 0) return;
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now()).count();
      if (left <= 0) return;
      pollfd fds[2] = {{caller_fd, POLLIN, 0}, {stop_[0], POLLIN, 0}};
      int ready = poll(fds, 2, int(left));
      if (ready < 0 && errno != EINTR) return;
      if (fds[1].revents) return;
      if (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) port_->on_readable();
    }
  }

  std::shared_ptr<TelnetPort> port_;
  int from_program_;  // what the program writes
  int to_program_;  // what it reads
  std::string pending_;  // the caller's bytes the program has not taken yet (from pending_at_ on)
  size_t pending_at_ = 0;
  uint64_t noticed_at_ = 0;  // handed_ when the loop was last told
  int notice_[2] = {-1, -1};
  int stop_[2] = {-1, -1};
  std::atomic<bool> done_{false};
  std::atomic<uint64_t> handed_{0};  // the caller's bytes the program has taken
  std::thread thread_;
  ZfinWatch caller_end_, program_end_;
  bool caller_fin_ = false;  // the caller has sent ZFIN: his side of the session is over
  std::optional<std::chrono::steady_clock::time_point> bye_at_;  // when the receiver gets "OO"
  bool bye_done_ = false;
};

std::unique_ptr<TransferRelay> TelnetPort::relay_transfer(int from_program, int to_program, std::string first) {
  auto self = weak_from_this().lock();
  if (!self || from_program < 0 || to_program < 0 || !connected()) return nullptr;
  auto relay = std::make_unique<Relay>(std::move(self), from_program, to_program, std::move(first));
  if (!relay->start()) return nullptr;
  return relay;
}

}  // namespace board
