#include "board/serve/console_node.h"

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <sys/socket.h>
#include <unistd.h>

#include "board/net/console_socket.h"

namespace board {
namespace {

constexpr int64_t kHelloMs = 10000;         // for the hello to come whole
constexpr int64_t kHangupGraceMs = 10000;   // a door whose caller has gone ends by itself within this
constexpr int64_t kPostingGraceMs = 120000; // ... or within this while it posts replies
constexpr int64_t kShutdownGraceMs = 5000;  // when the board goes down
constexpr int64_t kLingerMs = 3000;         // for the last words to reach the console

}  // namespace

struct ConsoleNode::Call {
  std::shared_ptr<ConsolePort> port;
  uid_t peer = 0;
  enum class Stage { hello, waiting, door } stage = Stage::hello;
  int64_t hello_deadline = 0;
  std::string hello;          // what came of the hello so far
  ConsoleHello said;
  UserInfo user;
  std::optional<uint16_t> task;
  std::string typed;          // a script's lines not given to the door yet
  bool shown = false;         // the door has shown something since the last line was given
  bool input_ended = false;
  bool hangup_pending = false;
  int64_t gone_at = -1;
  int64_t posted_at = -1;
};

ConsoleNode::ConsoleNode(const BoardSettings& settings, HostCore& core, TaskServer& server, UserStore& store,
                         HostLog& log, NodeStateFile& states, uint16_t node)
    : settings_(settings), core_(core), server_(server), store_(store), log_(log), states_(states), node_(node),
      path_(console_socket_path(settings.dir)) {}

ConsoleNode::~ConsoleNode() {
  if (listen_fd_ >= 0) {
    close(listen_fd_);
    unlink(path_.c_str());
  }
}

bool ConsoleNode::open(std::string& error) {
  listen_fd_ = listen_console(path_, error);
  return listen_fd_ >= 0;
}

void ConsoleNode::watch(std::vector<pollfd>& fds) {
  size_t from = fds.size();
  if (listen_fd_ >= 0 && !shutting_down_) fds.push_back({listen_fd_, POLLIN, 0});
  if (call_ && call_->port->connected())
    fds.push_back({call_->port->fd(), short((call_->input_ended ? 0 : POLLIN) | (call_->port->queued() ? POLLOUT : 0)), 0});
  for (auto& l : lingering_)
    if (l.first->connected() && l.first->queued()) fds.push_back({l.first->fd(), POLLOUT, 0});
  watched_ = fds.size() - from;
}

void ConsoleNode::serve(std::span<const pollfd> fds, int64_t now) {
  for (const pollfd& p : fds.first(std::min(watched_, fds.size()))) {
    if (!p.revents) continue;
    if (p.fd == listen_fd_) {
      accept_call(now);
    } else if (call_ && p.fd == call_->port->fd()) {
      if (p.revents & POLLOUT) call_->port->flush();
      if (!(p.revents & (POLLIN | POLLHUP | POLLERR)) || call_->input_ended) continue;
      bool ended = false;
      std::string bytes = call_->port->read(ended);
      if (call_->stage == Call::Stage::hello) {
        call_->hello += bytes;
        if (ended) call_->input_ended = true;
        take_hello();
        if (!call_) continue;
      } else if (call_->stage == Call::Stage::door && call_->said.terminal) {
        core_.caller_input(node_, bytes);
      } else {
        call_->typed += bytes;
      }
      if (ended) {
        call_->input_ended = true;
        call_->hangup_pending = true;
      }
    } else {
      for (auto& l : lingering_)
        if (p.fd == l.first->fd()) l.first->flush();
    }
  }
  if (call_) look_after(now);
  std::erase_if(lingering_, [&](auto& l) {
    if (l.first->connected() && l.first->queued() && now < l.second) return false;
    l.first->close();
    return true;
  });
}

void ConsoleNode::accept_call(int64_t now) {
  int fd = accept4(listen_fd_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
  if (fd < 0) return;
  auto peer = console_peer(fd);
  // The socket is the owner's alone; the host looks all the same (a mode someone changed).
  if (!peer || !console_peer_allowed(*peer, geteuid())) {
    log_.log("node " + std::to_string(node_) + ": a console call from " +
             (peer ? "user id " + std::to_string(*peer) : std::string("an unknown user")) +
             " was refused: the console is the board owner's and root's");
    const std::string no = "refused the console of this board is its owner's\n";
    [[maybe_unused]] ssize_t w = ::send(fd, no.data(), no.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    close(fd);
    return;
  }
  if (call_) {
    const std::string no = "refused the console node is in use (zelvic-host who)\n";
    [[maybe_unused]] ssize_t w = ::send(fd, no.data(), no.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    close(fd);
    return;
  }
  call_ = std::make_unique<Call>();
  call_->port = std::make_shared<ConsolePort>(fd);
  call_->peer = *peer;
  call_->hello_deadline = now + kHelloMs;
}

void ConsoleNode::refuse(const std::string& why) {
  log_.log("node " + std::to_string(node_) + ": a console call was refused: " + why);
  call_->port->write("refused " + why + "\n");
  call_->port->shutdown_send();
  lingering_.emplace_back(std::move(call_->port), core_.clock().now_ms() + kLingerMs);
  call_.reset();
}

void ConsoleNode::take_hello() {
  size_t used = 0;
  bool bad = false;
  auto hello = parse_hello(call_->hello, used, bad);
  if (!hello) {
    if (bad || call_->input_ended) refuse("that was no console's hello");
    return;
  }
  auto login = store_.find_login(hello->user);
  if (!login) return refuse("no user named \"" + hello->user + "\" on this board");
  if (login->locked) return refuse(login->user.name + " is locked out of the board (zelvic-host user unlock)");
  if (shutting_down_) return refuse("the board is going down");
  call_->said = *hello;
  call_->user = login->user;
  // His screen text when it is set (his answer or the sysop's), else the console's own.
  if (!login->screen_text_set) call_->user.utf8 = hello->utf8;
  // What came after the hello is typing.
  call_->typed = call_->hello.substr(used);
  call_->hello.clear();
  call_->stage = Call::Stage::waiting;
  call_->port->write("ok\n");
  call_->shown = false;
  (void)call_->port->take_wrote();
  if (!store_.record_call(call_->user.name, std::time(nullptr)))
    log_.log("node " + std::to_string(node_) + ": the call of " + call_->user.name + " could not be counted");
  log_.log("node " + std::to_string(node_) + ": " + call_->user.name + " calls in from the console (user id " +
           std::to_string(call_->peer) + ")");
  states_.set(node_, call_->user.name + " (console)", "waiting for the door");
}

void ConsoleNode::look_after(int64_t now) {
  Call& c = *call_;
  if (c.stage == Call::Stage::hello) {
    if (now > c.hello_deadline) refuse("the hello did not come in time");
    return;
  }
  if (c.stage == Call::Stage::waiting) {
    if (!c.port->connected()) {
      log_.log("node " + std::to_string(node_) + ": the console hung up before its door started");
      return end_call(now);
    }
    // One door starts at a time: the attach information of a starting door waits in the shared
    // mailbox until that door takes it.
    if (core_.attach_waiting() || shutting_down_) return;
    core_.connect_caller(node_, c.port.get(), c.user);
    retired_.reset();
    c.task = server_.spawn_node_door(node_);
    if (!c.task) {
      log_.log("node " + std::to_string(node_) + ": the door could not be started for " + c.user.name);
      c.port->write("The door cannot be started just now.\r\n");
      core_.caller_gone(node_);
      return end_call(now);
    }
    c.stage = Call::Stage::door;
    states_.set(node_, c.user.name + " (console)", "in the door");
    log_.log("node " + std::to_string(node_) + ": " + c.user.name + " is in the door (" + server_.door_command() +
             ", task " + std::to_string(*c.task) + ")");
    return;
  }
  if (!server_.alive(*c.task)) {
    log_.log("node " + std::to_string(node_) + ": the door has ended for " + c.user.name);
    if (c.gone_at < 0) core_.caller_gone(node_);
    return end_call(now);
  }
  if (c.port->take_wrote()) c.shown = true;
  // A script's next line, once the door has taken the one before it and answered.
  if (!c.typed.empty() && c.shown && c.gone_at < 0 && server_.idle(*c.task)) {
    size_t end = c.typed.find_first_of("\r\n");
    end = end == std::string::npos ? c.typed.size() : end + 1;
    if (end < c.typed.size() && c.typed[end - 1] == '\r' && c.typed[end] == '\n') ++end;
    core_.caller_input(node_, std::string_view(c.typed).substr(0, end));
    c.typed.erase(0, end);
    c.shown = false;
    server_.service_waiting();  // the door waits for the line: wake it now, not at its next tick
  }
  if (c.gone_at < 0 && !c.port->connected()) {
    log_.log("node " + std::to_string(node_) + ": the console's connection has gone");
    c.typed.clear();
    c.hangup_pending = true;
  }
  if (c.hangup_pending && c.gone_at < 0 && (c.typed.empty() || !c.port->connected()) && server_.idle(*c.task)) {
    c.hangup_pending = false;
    core_.caller_gone(node_);
    c.gone_at = now;
  }
  core_.check_inactivity(node_);
  if (c.gone_at < 0 && !core_.carrier(node_)) c.gone_at = now;  // the host ended the call
  // A door posting replies is let finish them (for a while), and then end as after a hang-up.
  if (c.gone_at >= 0 && core_.posting(node_) && now - c.gone_at <= kPostingGraceMs) c.posted_at = now;
  bool overdue = c.gone_at >= 0 && now - std::max(c.gone_at, c.posted_at) > kHangupGraceMs;
  if (overdue || (shutting_down_ && now - shutdown_at_ > kShutdownGraceMs)) {
    log_.log("node " + std::to_string(node_) + ": the door did not end after the caller left; stopping it");
    server_.kill(*c.task);
    c.gone_at = now;
    shutdown_at_ = now;
  }
}

void ConsoleNode::end_call(int64_t now) {
  Call& c = *call_;
  c.port->shutdown_send();
  states_.clear(node_);
  if (c.task) retired_ = c.port;  // the host holds it (connect_caller) until the next call
  lingering_.emplace_back(std::move(c.port), now + kLingerMs);
  call_.reset();
}

// A door running on the call sees the caller gone and ends in its own time; before the door, the
// call ends now.
void ConsoleNode::hang_up(int64_t now) {
  if (call_->stage != Call::Stage::door) {
    end_call(now);
  } else if (call_->gone_at < 0) {
    core_.caller_gone(node_);
    call_->gone_at = now;
  }
}

void ConsoleNode::end_by_sysop(int64_t now) {
  if (!call_ || call_->stage == Call::Stage::hello) {
    log_.log("node " + std::to_string(node_) + ": the sysop asked to end its call, but there is no console call on it");
    return;
  }
  log_.log("node " + std::to_string(node_) + ": the sysop ends the call of " + call_->user.name + " (zelvic-host kick)");
  call_->port->write("\r\nThe sysop has ended your call.\r\n");
  call_->typed.clear();
  hang_up(now);
}

void ConsoleNode::begin_shutdown(int64_t now) {
  shutting_down_ = true;
  shutdown_at_ = now;
  if (!call_) return;
  call_->port->write("\r\n\r\nThe board is going down. Goodbye.\r\n");
  hang_up(now);
}

}  // namespace board
