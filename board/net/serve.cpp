#include "board/net/serve.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cstdio>
#include <cerrno>
#include <condition_variable>
#include <csignal>
#include <cstring>
#include <functional>
#include <ctime>
#include <deque>
#include <fcntl.h>
#include <iostream>
#include <mutex>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <utility>

#include "board/core/burst_wait.h"
#include "board/data/data_service.h"
#include "board/data/mail_store.h"
#include "board/data/password.h"
#include "board/core/task_server.h"
#include "board/net/front_end.h"
#include "board/net/call_log_limit.h"
#include "board/net/listen_address.h"
#include "board/net/login_seats.h"
#include "board/net/node_state.h"
#include "board/net/kick_request.h"
#include "board/net/login_guard.h"
#include "board/net/password_checker.h"
#include "board/net/telnet_port.h"
#include "board/data/user_store.h"
#include "board/web/web_server.h"
#include "wire/layout.h"

namespace board {
namespace {

constexpr int kMaxTries = 3;
constexpr size_t kMaxLoginLine = 64;
constexpr int64_t kLoginTimeMs = 120000;   // to get from connecting to the door, whatever waits came
constexpr int64_t kHangupGraceMs = 10000;  // a door whose caller has gone ends by itself within this
constexpr int64_t kPostingGraceMs = 120000;  // ... or within this while it posts replies
constexpr int64_t kLingerMs = 3000;        // for the last words to reach a caller who is hung up on
constexpr int64_t kShutdownGraceMs = 5000; // doors get this long to end when the board goes down
constexpr int kPollCapMs = 1000;           // the pace of the login and linger deadlines
constexpr int kAcceptsPerRound = 256;      // calls taken from the listen queue between looks at the nodes

int signal_pipe[2] = {-1, -1};

// What a caller whom the sysop has locked out reads before the line is dropped.
constexpr const char* kLockedText = "Your account is locked. Please contact the sysop.\r\n";

constexpr char kStopByte = 1;   // SIGTERM, SIGINT: the board goes down
constexpr char kChildByte = 2;  // SIGCHLD: a door or a program has ended
constexpr char kKickByte = 3;   // SIGUSR1: the sysop asks to end calls (zelvic-host kick)
constexpr char kReopenByte = 4;  // SIGHUP: host.log is opened anew (after a rotation)

void on_signal(int) {
  int saved = errno;
  char c = kStopByte;
  [[maybe_unused]] ssize_t w = write(signal_pipe[1], &c, 1);
  errno = saved;
}

void on_kick(int) {
  int saved = errno;
  char c = kKickByte;
  [[maybe_unused]] ssize_t w = write(signal_pipe[1], &c, 1);
  errno = saved;
}

void on_hangup(int) {
  int saved = errno;
  char c = kReopenByte;
  [[maybe_unused]] ssize_t w = write(signal_pipe[1], &c, 1);
  errno = saved;
}

void on_child(int) {
  int saved = errno;
  char c = kChildByte;
  [[maybe_unused]] ssize_t w = write(signal_pipe[1], &c, 1);
  errno = saved;
}

// The caller's address with its port, and without it (the address is what logins are counted by).
std::string peer_name(const sockaddr_storage& a, std::string& address) {
  char text[INET6_ADDRSTRLEN] = "?";
  int port = 0;
  if (a.ss_family == AF_INET) {
    auto* in = reinterpret_cast<const sockaddr_in*>(&a);
    inet_ntop(AF_INET, &in->sin_addr, text, sizeof text);
    port = ntohs(in->sin_port);
  } else if (a.ss_family == AF_INET6) {
    auto* in = reinterpret_cast<const sockaddr_in6*>(&a);
    inet_ntop(AF_INET6, &in->sin6_addr, text, sizeof text);
    port = ntohs(in->sin6_port);
    address = text;
    return "[" + std::string(text) + "]:" + std::to_string(port);
  }
  address = text;
  return std::string(text) + ":" + std::to_string(port);
}

// held: a password waits for the wait that failed logins put on its address or name.
enum class Stage { name, password, held, checking, screen, queued, door };

bool logging_in(Stage s) { return s == Stage::name || s == Stage::password || s == Stage::held || s == Stage::checking; }

struct Session {
  uint64_t id = 0;
  std::shared_ptr<TelnetPort> port;
  std::string peer;
  std::string address;  // the peer without its port
  Stage stage = Stage::name;
  std::string line;  // what is typed at a login prompt
  bool last_was_cr = false;
  std::string name;
  int failures = 0;
  std::optional<UserStore::Login> login;
  int16_t screen_mode = 0;
  std::optional<uint16_t> task;
  bool given_to_host = false;  // the host holds the port (connect_caller)
  int64_t login_deadline = 0;   // the whole login
  int64_t prompt_deadline = 0;  // the prompt shown (none while a password waits or is checked)
  int64_t held_until = 0;
  std::string held_password;
  int64_t gone_at = -1;     // the caller went while the door ran
  int64_t posted_at = -1;   // when the door was last seen posting replies since then
  bool counted = false;     // its lines are counted, not logged (call_log_limit.h), until it logs in
};

class Board {
 public:
  Board(const BoardSettings& settings, HostCore& core, TaskServer& server, UserStore& store, HostLog& log)
      : settings_(settings), core_(core), server_(server), store_(store), log_(log), states_(settings.dir),
        guard_(settings.login_delay_ms) {
    nodes_.resize(size_t(settings.nodes));
    retired_.resize(size_t(settings.nodes));
    // The read pointers the door moved (command 22, the door's end) are kept at once.
    core_.on_user_changed([this](uint16_t node, const UserInfo& changed) {
      if (!store_.save(changed)) log_.log(node_text(node) + ": the user data of " + changed.name + " could not be saved");
    });
  }

  // What SIGHUP does (host.log opened anew).
  void on_reopen(std::function<void()> f) { on_reopen_ = std::move(f); }

  void run(int listener) {
    while (true) {
      int64_t now = core_.clock().now_ms();
      std::vector<pollfd> fds;
      fds.push_back({signal_pipe[0], POLLIN, 0});
      fds.push_back({checker_.fd(), POLLIN, 0});
      bool listening = !shutting_down_ && now >= accept_paused_until_;
      if (listening) fds.push_back({listener, POLLIN, 0});
      size_t first_port = fds.size();
      std::vector<TelnetPort*> ports;
      // A port whose transfer is relayed is its relay thread's to read and write until it ends.
      auto watch = [&](TelnetPort* p) {
        if (!p || p->fd() < 0 || !p->connected() || p->relaying()) return;
        fds.push_back({p->fd(), short(POLLIN | (p->queued() ? POLLOUT : 0)), 0});
        ports.push_back(p);
      };
      for (auto& s : nodes_)
        if (s) watch(s->port.get());
      for (auto& l : lingering_) watch(l.first.get());
      size_t first_channel = fds.size();
      for (int fd : server_.channel_fds()) fds.push_back({fd, POLLIN, 0});
      size_t server_channels = fds.size() - first_channel;
      // A transfer program's bytes wait in its socket while its caller's connection is behind.
      for (int fd : core_.program_fds()) fds.push_back({fd, POLLIN, 0});

      int timeout = server_.next_timeout_ms();
      if (timeout < 0 || timeout > kPollCapMs) timeout = kPollCapMs;
      for (auto& s : nodes_)
        if (s && s->stage == Stage::held) timeout = int(std::clamp<int64_t>(s->held_until - now, 0, timeout));
      timeout = burst_.timeout(core_, timeout);
      size_t first_front = fds.size();
      if (front_) front_->watch(fds, timeout);
      int ready = poll(fds.data(), fds.size(), timeout);
      if (ready < 0 && errno != EINTR) {
        log_.log(std::string("poll failed: ") + std::strerror(errno));
        break;
      }
      if (ready == 0 && timeout > 0) core_.idle();
      now = core_.clock().now_ms();

      if (fds[0].revents & POLLIN) {
        char buf[16];
        bool stop = false, kick = false, reopen = false;
        for (ssize_t got; (got = read(signal_pipe[0], buf, sizeof buf)) > 0;)
          for (ssize_t i = 0; i < got; ++i) {
            if (buf[i] == kChildByte) server_.child_ended();
            else if (buf[i] == kKickByte) kick = true;
            else if (buf[i] == kReopenByte) reopen = true;
            else stop = true;
          }
        if (reopen && on_reopen_) on_reopen_();
        if (kick)
          for (uint16_t n : take_kick_requests(settings_.dir, 64)) end_by_sysop(n, now);
        if (stop && !shutting_down_) begin_shutdown(now);
      }
      if (fds[1].revents & POLLIN) checked(checker_.take(), now);
      if (listening && !shutting_down_ && (fds[2].revents & POLLIN)) accept_callers(listener, now);
      for (size_t i = first_port; i < first_channel; ++i) {
        TelnetPort* p = ports[i - first_port];
        if (fds[i].revents & (POLLIN | POLLHUP | POLLERR)) p->on_readable();
        if (fds[i].revents & POLLOUT) p->flush();
      }
      for (size_t i = first_channel; i < first_channel + server_channels; ++i)
        if (fds[i].revents & (POLLIN | POLLHUP | POLLERR)) server_.on_readable(fds[i].fd);
      core_.pump_programs();
      server_.service_waiting();
      if (front_) front_->serve(std::span<const pollfd>(fds).subspan(first_front), now);

      for (uint16_t n = 0; n < nodes_.size(); ++n)
        if (nodes_[n]) look_after(n, now);
      start_doors(now);
      for (const std::string& line : call_log_.due(now)) log_.log(line);
      std::erase_if(lingering_, [&](auto& l) { return linger_over(*l.first, l.second, now); });

      if (shutting_down_) {
        bool any = !lingering_.empty() || (front_ && !front_->done());
        for (auto& s : nodes_) any = any || s;
        if (!any) break;
        if (now - shutdown_at_ > kShutdownGraceMs && !killed_) {
          killed_ = true;
          for (auto& s : nodes_)
            if (s && s->task && server_.alive(*s->task)) {
              log_.log("the door of " + s->name + " did not end; stopping it");
              server_.kill(*s->task);
            }
        }
        if (now - shutdown_at_ > kShutdownGraceMs + kLingerMs + 2000) break;
      }
    }
    for (const std::string& line : call_log_.due(core_.clock().now_ms(), true)) log_.log(line);
  }

  // What the web server shares with the telnet nodes.
  LoginGuard& guard() { return guard_; }
  NodeStateFile& states() { return states_; }
  void add_front_end(FrontEnd* front) { front_ = front; }

 private:
  void say(Session& s, std::string_view text) {
    if (s.port) s.port->write(text);
  }
  std::string node_text(uint16_t n) const { return "node " + std::to_string(n); }

  // Every call waiting in the listen queue is taken (a burst of calls must not wait there until
  // the callers send something), a round of them at a time: a flood of calls that keeps the queue
  // full must not keep the loop from the callers already on the nodes.
  void accept_callers(int listener, int64_t now) {
    for (int taken = 0; taken < kAcceptsPerRound; ++taken) {
      sockaddr_storage addr{};
      socklen_t len = sizeof addr;
      int fd = accept4(listener, reinterpret_cast<sockaddr*>(&addr), &len, SOCK_NONBLOCK | SOCK_CLOEXEC);
      if (fd < 0) {
        if (errno == EINTR || errno == ECONNABORTED) continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK) {
          log_.log(std::string("cannot take a call: ") + std::strerror(errno));
          accept_paused_until_ = now + 1000;  // out of descriptors: the queue waits a moment
        }
        return;
      }
      int one = 1;
      setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
      auto port = std::make_shared<TelnetPort>(fd);
      std::string address;
      std::string peer = peer_name(addr, address);
      auto turn_away = [&](std::string_view words) {
        port->set_input([](std::string_view) {});
        port->write(words);
        lingering_.emplace_back(port, now + kLingerMs);
      };
      bool logged = call_log_.call(address, now);
      std::vector<std::optional<NodeHolder>> holders(nodes_.size());
      for (size_t n = 0; n < nodes_.size(); ++n)
        if (nodes_[n]) holders[n] = NodeHolder{logging_in(nodes_[n]->stage), nodes_[n]->address, nodes_[n]->id};
      Seat seat = choose_seat(holders, address, settings_.login_nodes, settings_.logins_per_address);
      if (seat.kind == Seat::Kind::every_node_busy) {
        if (logged) log_.log("a call from " + peer + " was turned away: every node is busy");
        else call_log_.ended(address, "turned away, every node busy", now);
        turn_away("\r\nAll nodes of this board are busy. Please call again later.\r\n");
        continue;
      }
      if (seat.kind == Seat::Kind::address_at_limit) {
        if (logged)
          log_.log("a call from " + peer + " was turned away: " + std::to_string(settings_.logins_per_address) +
                   " calls from there are at the login");
        else call_log_.ended(address, "turned away, too many calls from there at the login", now);
        turn_away("\r\nToo many calls from your address are logging in. Please call again later.\r\n");
        continue;
      }
      if (seat.kind == Seat::Kind::takes_place) {
        Session& gone = *nodes_[seat.node];
        if (!gone.counted)
          log_.log(node_text(seat.node) + ": the call from " + gone.peer + " at the login gave way to a call from " + peer);
        else call_log_.ended(gone.address, "gave way at the login to a newer call", now);
        say(gone, "\r\nAnother call needs this node. Please call again later.\r\n");
        end_call(seat.node, now);
      }
      uint16_t node = seat.node;
      auto s = std::make_unique<Session>();
      s->id = ++next_id_;
      s->port = std::move(port);
      s->peer = peer;
      s->address = address;
      s->counted = !logged;
      s->login_deadline = now + kLoginTimeMs;
      s->prompt_deadline = now + prompt_ms();
      s->port->set_input([this, node](std::string_view bytes) { typed(node, bytes); });
      if (logged) log_.log(node_text(node) + ": a call from " + peer);
      nodes_[node] = std::move(s);
      states_.set(node, "(" + peer + ")", "logging in");
      say(*nodes_[node], "\r\nZelvic BBS, node " + std::to_string(node) + "\r\n\r\nName: ");
    }
  }

  // What the caller types: the door's when it runs, else the login's, edited here.
  void typed(uint16_t node, std::string_view bytes) {
    Session& s = *nodes_[node];
    if (s.stage == Stage::door) {
      core_.caller_input(node, bytes);
      return;
    }
    if (s.stage != Stage::name && s.stage != Stage::password && s.stage != Stage::screen) return;
    bool secret = s.stage == Stage::password;
    for (char ch : bytes) {
      auto c = static_cast<unsigned char>(ch);
      if (c == '\r' || (c == '\n' && !s.last_was_cr)) {
        s.last_was_cr = c == '\r';
        say(s, "\r\n");
        std::string line = s.line;
        wipe(s.line);
        entered(node, line);
        wipe(line);
        // The rest of what came with the line is type-ahead for a prompt not shown yet: dropped.
        return;
      }
      s.last_was_cr = false;
      if (c == '\n' || c == 0) continue;
      if (c == 0x08 || c == 0x7F) {
        if (!s.line.empty()) {
          s.line.pop_back();
          if (!secret) say(s, "\b \b");
        }
      } else if (c >= 0x20 && c < 0x7F && s.line.size() < kMaxLoginLine) {
        s.line += ch;
        if (!secret) say(s, std::string_view(&ch, 1));
      }
    }
  }

  void entered(uint16_t node, std::string& line) {
    Session& s = *nodes_[node];
    switch (s.stage) {
      case Stage::name: {
        size_t b = line.find_first_not_of(' '), e = line.find_last_not_of(' ');
        if (b == std::string::npos) {
          say(s, "Name: ");
          return;
        }
        s.name = line.substr(b, e - b + 1).substr(0, wire::user_record::name_width - 1);
        s.stage = Stage::password;
        s.prompt_deadline = core_.clock().now_ms() + prompt_ms();
        say(s, "Password: ");
        return;
      }
      case Stage::password: {
        int64_t now = core_.clock().now_ms();
        int64_t allowed = guard_.allowed_at(s.address, s.name, now);
        if (allowed > now) {
          if (allowed > s.login_deadline) {
            if (!s.counted)
              log_.log(node_text(node) + ": a login from " + s.peer + " was turned away: after failed logins the next one " +
                       "from there or under that name waits another " + seconds_text(allowed - now));
            else call_log_.ended(s.address, "turned away, held back after failed logins", now);
            say(s, "Logins from your address or under this name are held back after failed tries. "
                   "Please call again later.\r\n");
            end_call(node, now);
            return;
          }
          s.stage = Stage::held;
          s.held_until = allowed;
          s.held_password = line;
          return;
        }
        check_password(s, line, now);
        return;
      }
      case Stage::screen:
        s.screen_mode = (!line.empty() && (line[0] == 'y' || line[0] == 'Y')) ? 1 : 0;
        queue(node);
        return;
      default:
        return;
    }
  }

  // The password goes to the checker (and is wiped here).
  void check_password(Session& s, std::string& password, int64_t now) {
    s.login = store_.find_login(s.name);
    // An unknown name, or a user without a password, is checked against a hash nobody
    // matches, so the answer and the time it takes are those of a wrong password.
    std::string hash = s.login && !s.login->password_hash.empty() ? s.login->password_hash : unknown_user_hash();
    s.stage = Stage::checking;
    guard_.checking(s.address, s.name, now);
    checker_.submit(s.id, hash, password);
  }

  int64_t prompt_ms() const { return int64_t(settings_.login_time) * 1000; }
  static std::string seconds_text(int64_t ms) {
    if (ms < 10000) {
      char text[32];
      std::snprintf(text, sizeof text, "%.1f s", double(ms) / 1000);
      return text;
    }
    return std::to_string((ms + 999) / 1000) + " s";
  }

  void checked(const std::vector<std::pair<uint64_t, bool>>& results, int64_t now) {
    for (auto [id, ok] : results) {
      for (uint16_t n = 0; n < nodes_.size(); ++n) {
        Session* s = nodes_[n].get();
        if (!s || s->id != id || s->stage != Stage::checking) continue;
        if (ok && s->login && !s->login->password_hash.empty()) {
          guard_.succeeded(s->name);
          s->counted = false;  // a caller who logs in is logged
          s->name = s->login->user.name;
          if (s->login->locked) {
            log_.log(node_text(n) + ": " + s->name + " is locked (zelvic-host user unlock); the login from " + s->peer +
                     " is refused");
            say(*s, kLockedText);
            end_call(n, now);
            continue;
          }
          log_.log(node_text(n) + ": " + s->name + " logged in from " + s->peer);
          if (!store_.record_call(s->name, std::time(nullptr)))
            log_.log(node_text(n) + ": the call of " + s->name + " could not be counted");
          if (s->login->screen_mode_set) {
            s->screen_mode = s->login->user.screen_mode;
            queue(n);
          } else {
            s->stage = Stage::screen;
            s->prompt_deadline = now + prompt_ms();
            say(*s, "ANSI graphics (y/N)? ");
          }
        } else {
          ++s->failures;
          // The name tried is logged when it is a user's, never the password, nor a name that is no
          // user's (that may be a password typed a line early).
          std::string refused = node_text(n) + ": login refused for " +
                                (s->login ? "\"" + s->login->user.name + "\"" : std::string("a name that is no user's")) +
                                " from " + s->peer + " (try " + std::to_string(s->failures) + ")";
          if (s->login && s->login->password_hash.empty()) refused += ": the user has no password set";
          else if (!s->login) refused += ": no such user";
          log_.log(refused);
          auto f = guard_.failed(s->address, s->name, now);
          log_.log(node_text(n) + ": after " + std::to_string(f.address_failures) + " failed logins from " + s->address +
                   " the next one from there waits " + seconds_text(f.address_wait) + "; after " +
                   std::to_string(f.name_failures) + " under " + (s->login ? s->login->user.name : "that name") +
                   ", " + seconds_text(f.name_wait));
          s->login.reset();
          say(*s, "Wrong name or password.\r\n");
          if (s->failures >= kMaxTries) {
            say(*s, "Too many tries. Goodbye.\r\n");
            end_call(n, now);
          } else {
            s->stage = Stage::name;
            s->prompt_deadline = now + prompt_ms();
            say(*s, "\r\nName: ");
          }
        }
      }
    }
  }

  void queue(uint16_t node) {
    Session& s = *nodes_[node];
    s.stage = Stage::queued;
    states_.set(node, s.name, "waiting for the door");
    waiting_.push_back({node, s.id});
  }

  // One door starts at a time: the attach information of a starting door waits in the shared
  // mailbox 1 until that door takes it.
  void start_doors(int64_t now) {
    while (!waiting_.empty() && !core_.attach_waiting() && !shutting_down_) {
      auto [node, id] = waiting_.front();
      waiting_.pop_front();
      Session* s = nodes_[node].get();
      if (!s || s->id != id || s->stage != Stage::queued) continue;
      UserInfo user = s->login->user;
      user.screen_mode = s->screen_mode;
      core_.connect_caller(node, s->port.get(), user);
      s->given_to_host = true;
      retired_[node].reset();  // the port of the node's call before (the host held it until now)
      auto task = server_.spawn_node_door(node);
      if (!task) {
        log_.log(node_text(node) + ": the door could not be started for " + s->name);
        say(*s, "The door cannot be started just now. Please call again later.\r\n");
        core_.caller_gone(node);
        end_call(node, now);
        continue;
      }
      s->task = task;
      s->stage = Stage::door;
      states_.set(node, s->name, "in the door");
      log_.log(node_text(node) + ": " + s->name + " is in the door (" + server_.door_command() + ", task " +
               std::to_string(*task) + ")");
    }
  }

  void door_ended(uint16_t node, int64_t now) {
    Session& s = *nodes_[node];
    log_.log(node_text(node) + ": the door has ended for " + s.name);
    s.task.reset();
    if (s.port->connected() && !shutting_down_) {
      say(s, "\r\nThank you for calling. Goodbye!\r\n");
      core_.caller_gone(node);  // the host hangs up: the node has no carrier any more
    }
    end_call(node, now);
  }

  // The node is free at once; the connection lingers a moment for the last words to get out.
  // The host keeps the port of the node's last call until the next call (it is never written to
  // without a door on the node, but it stays a valid object).
  void end_call(uint16_t node, int64_t now) {
    Session& s = *nodes_[node];
    wipe(s.held_password);
    s.port->set_input([](std::string_view) {});
    if (s.given_to_host) retired_[node] = s.port;
    if (s.port->connected()) lingering_.emplace_back(s.port, now + kLingerMs);
    else s.port->close();
    nodes_[node].reset();
    states_.clear(node);
  }

  // The last words go out, then the sending side is shut and the caller's side gets a moment to
  // close (closing at once with unread input would reset the connection and lose the words).
  static bool linger_over(TelnetPort& p, int64_t deadline, int64_t now) {
    if (p.connected() && now < deadline) {
      p.flush();
      if (p.queued() == 0) p.shutdown_send();
      return false;
    }
    p.close();
    return true;
  }

  void look_after(uint16_t node, int64_t now) {
    Session& s = *nodes_[node];
    bool there = s.port->connected();
    switch (s.stage) {
      case Stage::door:
        if (!server_.alive(*s.task)) {
          door_ended(node, now);
          break;
        }
        core_.check_inactivity(node);
        // The caller dropped the line, or the host ended the call (the inactivity limit): the
        // door has reply 8 and must end soon.
        if ((!there || !core_.carrier(node)) && s.gone_at < 0) {
          if (!there) log_.log(node_text(node) + ": " + s.name + " dropped the connection");
          core_.caller_gone(node);
          s.gone_at = now;
        }
        // A door posting replies is let finish them (for a while), and then end as after a
        // hang-up.
        if (s.gone_at >= 0 && core_.posting(node) && now - s.gone_at <= kPostingGraceMs) s.posted_at = now;
        if (s.gone_at >= 0 && now - std::max(s.gone_at, s.posted_at) > kHangupGraceMs) {
          log_.log(node_text(node) + ": the door did not end after the caller left; stopping it");
          server_.kill(*s.task);
          s.gone_at = now;
        }
        break;
      default:
        if (!there) {
          if (s.counted) call_log_.ended(s.address, "hung up at the login", now);
          else log_.log(node_text(node) + ": the caller hung up before reaching the door");
          end_call(node, now);
        } else if (now > s.login_deadline || (s.stage != Stage::held && s.stage != Stage::checking &&
                                               s.stage != Stage::queued && now > s.prompt_deadline)) {
          say(s, "\r\nTime is up. Goodbye.\r\n");
          if (s.counted) call_log_.ended(s.address, "timed out at the login", now);
          else log_.log(node_text(node) + ": the login took too long");
          end_call(node, now);
        } else if (s.stage == Stage::held) {
          // Another login may have moved the wait on since this one was held.
          s.held_until = guard_.allowed_at(s.address, s.name, now);
          if (now >= s.held_until) {
            std::string password = s.held_password;
            wipe(s.held_password);
            check_password(s, password, now);
          }
        }
        break;
    }
  }

  // zelvic-host kick: the call on `node` ends as a hang-up does, the door's exit path and all.
  void end_by_sysop(uint16_t node, int64_t now) {
    Session* s = node < nodes_.size() ? nodes_[node].get() : nullptr;
    if (!s) {
      log_.log(node_text(node) + ": the sysop asked to end its call, but there is no telnet call on it");
      return;
    }
    log_.log(node_text(node) + ": the sysop ends the call of " + s->name + " (zelvic-host kick)");
    if (s->stage == Stage::door) {
      core_.caller_gone(node);  // the door has reply 8 and ends; its end says goodbye and hangs up
      say(*s, "\r\nThe sysop has ended your call.\r\n");
    } else {
      say(*s, "\r\nThe sysop has ended your call.\r\n");
      end_call(node, now);
    }
  }

  void begin_shutdown(int64_t now) {
    shutting_down_ = true;
    shutdown_at_ = now;
    log_.log("the board is going down");
    if (front_) front_->begin_shutdown();
    for (uint16_t n = 0; n < nodes_.size(); ++n) {
      Session* s = nodes_[n].get();
      if (!s) continue;
      say(*s, "\r\n\r\nThe board is going down. Goodbye.\r\n");
      if (s->stage == Stage::door) {
        core_.caller_gone(n);
        if (s->gone_at < 0) s->gone_at = now;
      } else {
        end_call(n, now);
      }
    }
  }

  const BoardSettings& settings_;
  HostCore& core_;
  TaskServer& server_;
  UserStore& store_;
  HostLog& log_;
  NodeStateFile states_;  // for zelvic-host who
  LoginGuard guard_;
  CallLogLimit call_log_;  // lines about calls that end before their login
  PasswordChecker checker_;
  std::vector<std::unique_ptr<Session>> nodes_;
  std::vector<std::shared_ptr<TelnetPort>> retired_;
  std::vector<std::pair<std::shared_ptr<TelnetPort>, int64_t>> lingering_;
  std::deque<std::pair<uint16_t, uint64_t>> waiting_;
  uint64_t next_id_ = 0;
  int64_t accept_paused_until_ = 0;
  BurstWait burst_;  // a moment without sleep after a data request
  FrontEnd* front_ = nullptr;  // the web server, when the board has one
  bool shutting_down_ = false;
  bool killed_ = false;
  std::function<void()> on_reopen_;
  int64_t shutdown_at_ = 0;
};

}  // namespace

int run_serve(const BoardSettings& settings, const ServeOptions& options, std::string& error) {
  auto store = UserStore::open(settings.dir, error);
  if (!store) return 1;
  std::string address = options.listen.empty() ? settings.listen : options.listen;
  int listener = open_listener(address, error);
  if (listener < 0) return 1;
  auto image = SharedImage::create(image::kSize, error);
  if (!image) {
    close(listener);
    return 1;
  }
  if (pipe2(signal_pipe, O_CLOEXEC | O_NONBLOCK) != 0) {
    error = std::string("cannot make a pipe: ") + std::strerror(errno);
    close(listener);
    return 1;
  }
  struct sigaction sa{};
  sa.sa_handler = on_signal;
  sigemptyset(&sa.sa_mask);
  sigaction(SIGTERM, &sa, nullptr);
  sigaction(SIGINT, &sa, nullptr);
  struct sigaction kick{};
  kick.sa_handler = on_kick;
  kick.sa_flags = SA_RESTART;
  sigemptyset(&kick.sa_mask);
  sigaction(SIGUSR1, &kick, nullptr);
  struct sigaction hangup = kick;
  hangup.sa_handler = on_hangup;
  sigaction(SIGHUP, &hangup, nullptr);
  struct sigaction child{};
  child.sa_handler = on_child;
  child.sa_flags = SA_RESTART | SA_NOCLDSTOP;
  sigemptyset(&child.sa_mask);
  sigaction(SIGCHLD, &child, nullptr);

  HostLog log(options.log_stderr ? &std::cerr : nullptr);
  std::string log_error;
  if (!log.to_file(settings.dir / "host.log", settings.log_limit_bytes, log_error)) {
    // Never a host that logs nothing without a word: its lines go to standard error instead.
    std::cerr << "zelvic-host: " << log_error << "; the host's log goes to standard error instead\n";
    log.echo_to(&std::cerr);
  }
  unknown_user_hash();  // made once now, not at the first caller's login

  auto mail = MailStore::open(settings.dir, error, [&](const std::string& line) { log.log(line); });
  if (!mail) {
    close(listener);
    return 1;
  }

  util::SystemClock clock;
  {
    // The web nodes follow the telnet nodes.
    BoardSettings host_settings = settings;
    if (settings.web.enabled()) host_settings.nodes += settings.web.nodes;
    HostCore core(host_settings, image->bytes(), clock, log);
    DataService data(*mail, log, settings);
    core.set_data_service(&data);
    core.publish_folders(mail->folders());
    TaskServer server(core, *image);
    server.reap_when_told();  // SIGCHLD wakes the loop (set above)
    Board board(settings, core, server, *store, log);
    board.on_reopen([&] {
      std::string why;
      if (log.reopen(why)) {
        log.echo_to(options.log_stderr ? &std::cerr : nullptr);
        log.log("host.log opened anew (SIGHUP)");
      } else {
        std::cerr << "zelvic-host: " << why << "; the host's log goes to standard error instead\n";
        log.echo_to(&std::cerr);
      }
    });
    std::unique_ptr<FrontEnd> web;
    if (settings.web.enabled()) {
      web = start_web({settings, core, server, *store, log, board.guard(), board.states()}, error);
      if (!web) {
        close(listener);
        return 1;
      }
      board.add_front_end(web.get());
    }
    log.log("serving " + std::to_string(settings.nodes) + " nodes on " + address);
    std::cout << "zelvic-host: serving " << settings.dir.string() << " on " << address << " with " << settings.nodes
              << " nodes\n"
              << std::flush;
    board.run(listener);
  }
  close(listener);
  mail.reset();
  store.reset();
  log.log("the board is down");
  signal(SIGTERM, SIG_DFL);
  signal(SIGINT, SIG_DFL);
  signal(SIGUSR1, SIG_DFL);
  signal(SIGHUP, SIG_DFL);
  signal(SIGCHLD, SIG_DFL);
  close(signal_pipe[0]);
  close(signal_pipe[1]);
  return 0;
}

}  // namespace board
