#include "board/serve/serve.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <deque>
#include <functional>
#include <iostream>
#include <poll.h>
#include <utility>

#include "board/core/burst_wait.h"
#include "board/core/task_server.h"
#include "board/data/data_service.h"
#include "board/data/mail_store.h"
#include "board/data/password.h"
#include "board/data/user_store.h"
#include "board/front/front_end.h"
#include "board/front/kick_request.h"
#include "board/front/login_guard.h"
#include "board/front/node_state.h"
#include "board/net/call_log_limit.h"
#include "board/net/login_seats.h"
#include "board/net/telnet_port.h"
#include "board/serve/console_node.h"
#include "board/serve/listener.h"
#include "board/base/log_tee.h"
#include "board/serve/login_session.h"
#include "board/serve/signals.h"
#include "board/web/web_server.h"

namespace board {
namespace {

constexpr int64_t kHangupGraceMs = 10000;  // a door whose caller has gone ends by itself within this
constexpr int64_t kPostingGraceMs = 120000;  // ... or within this while it posts replies
constexpr int64_t kLingerMs = 3000;        // for the last words to reach a caller who is hung up on
constexpr int64_t kShutdownGraceMs = 5000; // doors get this long to end when the board goes down
constexpr int kPollCapMs = 1000;           // the pace of the login and linger deadlines

class Board final : public LoginDesk::Board {
 public:
  Board(const BoardSettings& settings, HostCore& core, TaskServer& server, UserStore& store, HostLog& log)
      : settings_(settings), core_(core), server_(server), store_(store), log_(log), states_(settings.dir),
        guard_(settings.login_delay_ms), desk_(settings, core.clock(), store, log, guard_, call_log_, *this) {
    nodes_.resize(size_t(settings.nodes));
    retired_.resize(size_t(settings.nodes));
    // The read pointers the door moved (command 22, the door's end) are kept at once.
    core_.on_user_changed([this](uint16_t node, const UserInfo& changed) {
      if (!store_.save(changed)) log_.log(node_text(node) + ": the user data of " + changed.name + " could not be saved");
    });
  }

  // The console node, when the board has its socket.
  void add_console(ConsoleNode* console) { console_ = console; }

  // What SIGHUP does (host.log opened anew).
  void on_reopen(std::function<void()> f) { on_reopen_ = std::move(f); }

  void run(Listener& listener, SignalPipe& signals) {
    while (true) {
      int64_t now = core_.clock().now_ms();
      std::vector<pollfd> fds;
      fds.push_back({signals.fd(), POLLIN, 0});
      fds.push_back({desk_.fd(), POLLIN, 0});
      bool listening = !shutting_down_ && listener.taking(now);
      if (listening) fds.push_back({listener.fd(), POLLIN, 0});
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
      size_t first_console = fds.size();
      if (console_) console_->watch(fds);
      int ready = poll(fds.data(), fds.size(), timeout);
      if (ready < 0 && errno != EINTR) {
        log_.log(std::string("poll failed: ") + std::strerror(errno));
        break;
      }
      if (ready == 0 && timeout > 0) core_.idle();
      now = core_.clock().now_ms();

      if (fds[0].revents & POLLIN) {
        const SignalPipe::Came came = signals.take();
        if (came.child) server_.child_ended();
        if (came.reopen && on_reopen_) on_reopen_();
        if (came.kick)
          for (uint16_t n : take_kick_requests(settings_.dir, 64)) end_by_sysop(n, now);
        if (came.stop && !shutting_down_) begin_shutdown(now);
      }
      if (fds[1].revents & POLLIN) desk_.checked(nodes_, now);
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
      if (front_) front_->serve(std::span<const pollfd>(fds).subspan(first_front, first_console - first_front), now);

      for (uint16_t n = 0; n < nodes_.size(); ++n)
        if (nodes_[n]) look_after(n, now);
      start_doors(now);
      if (console_) console_->serve(std::span<const pollfd>(fds).subspan(first_console), now);
      for (const std::string& line : call_log_.due(now)) log_.log(line);
      std::erase_if(lingering_, [&](auto& l) { return linger_over(*l.first, l.second, now); });

      if (shutting_down_) {
        bool any = !lingering_.empty() || (front_ && !front_->done()) || (console_ && !console_->done());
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
  // The caller has logged in (LoginDesk::Board).
  void logged_in(uint16_t node) override { queue(node); }

  // Every call waiting in the listen queue is taken (a burst of calls must not wait there until
  // the callers send something), a round of them at a time.
  void accept_callers(Listener& listener, int64_t now) {
    for (Listener::Call& call : listener.take(now, log_)) {
      auto port = std::make_shared<TelnetPort>(call.fd);
      const std::string& address = call.address;
      const std::string& peer = call.peer;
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
        gone.say("\r\nAnother call needs this node. Please call again later.\r\n");
        end_call(seat.node, now);
      }
      uint16_t node = seat.node;
      auto s = std::make_unique<Session>();
      s->id = ++next_id_;
      s->port = std::move(port);
      s->peer = peer;
      s->address = address;
      s->counted = !logged;
      desk_.start(*s, now);
      s->port->set_input([this, node](std::string_view bytes) { typed(node, bytes); });
      if (logged) log_.log(node_text(node) + ": a call from " + peer);
      nodes_[node] = std::move(s);
      states_.set(node, "(" + peer + ")", "logging in");
      nodes_[node]->say("\r\nZelvic BBS, node " + std::to_string(node) + "\r\n\r\nName: ");
    }
  }

  // What the caller types: the door's when it runs, else the login's.
  void typed(uint16_t node, std::string_view bytes) {
    Session& s = *nodes_[node];
    if (s.stage == Stage::door) core_.caller_input(node, bytes);
    else desk_.typed(node, s, bytes);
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
      user.utf8 = s->utf8;
      core_.connect_caller(node, s->port.get(), user);
      s->given_to_host = true;
      retired_[node].reset();  // the port of the node's call before (the host held it until now)
      auto task = server_.spawn_node_door(node);
      if (!task) {
        log_.log(node_text(node) + ": the door could not be started for " + s->name);
        s->say("The door cannot be started just now. Please call again later.\r\n");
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
      s.say("\r\nThank you for calling. Goodbye!\r\n");
      core_.caller_gone(node);  // the host hangs up: the node has no carrier any more
    }
    end_call(node, now);
  }

  // The node is free at once; the connection lingers a moment for the last words to get out.
  // The host keeps the port of the node's last call until the next call (it is never written to
  // without a door on the node, but it stays a valid object).
  void end_call(uint16_t node, int64_t now) override {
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
        desk_.look_after(node, s, now);
        break;
    }
  }

  // zelvic-host kick: the call on `node` ends as a hang-up does, the door's exit path and all.
  void end_by_sysop(uint16_t node, int64_t now) {
    if (console_ && node == console_->node()) return console_->end_by_sysop(now);
    Session* s = node < nodes_.size() ? nodes_[node].get() : nullptr;
    if (!s) {
      log_.log(node_text(node) + ": the sysop asked to end its call, but there is no telnet call on it");
      return;
    }
    log_.log(node_text(node) + ": the sysop ends the call of " + s->name + " (zelvic-host kick)");
    if (s->stage == Stage::door) {
      core_.caller_gone(node);  // the door has reply 8 and ends; its end says goodbye and hangs up
      s->say("\r\nThe sysop has ended your call.\r\n");
    } else {
      s->say("\r\nThe sysop has ended your call.\r\n");
      end_call(node, now);
    }
  }

  void begin_shutdown(int64_t now) {
    shutting_down_ = true;
    shutdown_at_ = now;
    log_.log("the board is going down");
    if (front_) front_->begin_shutdown();
    if (console_) console_->begin_shutdown(now);
    for (uint16_t n = 0; n < nodes_.size(); ++n) {
      Session* s = nodes_[n].get();
      if (!s) continue;
      s->say("\r\n\r\nThe board is going down. Goodbye.\r\n");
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
  LoginDesk desk_;
  std::vector<std::unique_ptr<Session>> nodes_;
  std::vector<std::shared_ptr<TelnetPort>> retired_;
  std::vector<std::pair<std::shared_ptr<TelnetPort>, int64_t>> lingering_;
  std::deque<std::pair<uint16_t, uint64_t>> waiting_;
  uint64_t next_id_ = 0;
  BurstWait burst_;  // a moment without sleep after a task's message
  FrontEnd* front_ = nullptr;  // the web server, when the board has one
  ConsoleNode* console_ = nullptr;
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
  auto listener = Listener::open(address, error);
  if (!listener) return 1;
  auto image = SharedImage::create(image::kSize, error);
  if (!image) return 1;
  auto signals = SignalPipe::open(error);
  if (!signals) return 1;

  std::unique_ptr<HostLog> log = open_host_log(settings.dir / "host.log", settings.log_limit_bytes, options.log_stderr);
  unknown_user_hash();  // made once now, not at the first caller's login

  auto mail = MailStore::open(settings.dir, error, [&](const std::string& line) { log->log(line); });
  if (!mail) return 1;

  util::SystemClock clock;
  {
    // The web nodes follow the telnet nodes, and the console's node follows them.
    BoardSettings host_settings = settings;
    if (settings.web.enabled()) host_settings.nodes += settings.web.nodes;
    const auto console_node = uint16_t(host_settings.nodes);
    host_settings.nodes += 1;
    HostCore core(host_settings, image->bytes(), clock, *log);
    DataService data(*mail, *log, settings);
    core.set_data_service(&data);
    core.publish_folders(mail->folders());
    TaskServer server(core, *image);
    server.reap_when_told();  // SIGCHLD wakes the loop (the signal pipe above)
    Board board(settings, core, server, *store, *log);
    board.on_reopen([&] { reopen_host_log(*log, options.log_stderr); });
    std::unique_ptr<FrontEnd> web;
    if (settings.web.enabled()) {
      web = start_web({settings, core, server, *store, *log, board.guard(), board.states()}, error);
      if (!web) return 1;
      board.add_front_end(web.get());
    }
    ConsoleNode console(settings, core, server, *store, *log, board.states(), console_node);
    if (console.open(error)) {
      board.add_console(&console);
      log->log("the console (zelvic-host local) calls in on node " + std::to_string(console_node));
    } else {
      log->log(error + "; zelvic-host local cannot call in while the board is served");
      error.clear();
    }
    log->log("serving " + std::to_string(settings.nodes) + " nodes on " + address);
    std::cout << "zelvic-host: serving " << settings.dir.string() << " on " << address << " with " << settings.nodes
              << " nodes\n"
              << std::flush;
    board.run(*listener, *signals);
  }
  listener.reset();
  mail.reset();
  store.reset();
  log->log("the board is down");
  return 0;  // the signals' handlers go back to the defaults with the signal pipe
}

}  // namespace board
