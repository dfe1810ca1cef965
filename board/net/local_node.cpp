#include "board/net/local_node.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <memory>
#include <ctime>
#include <fcntl.h>
#include <iostream>
#include <poll.h>
#include <unistd.h>

#include "board/base/log_tee.h"
#include "board/core/burst_wait.h"
#include "board/data/data_service.h"
#include "board/data/mail_store.h"
#include "board/core/task_server.h"
#include "board/front/kick_request.h"
#include "board/front/node_state.h"
#include "board/net/raw_terminal.h"
#include "board/data/user_store.h"

namespace board {
namespace {

class TerminalPort final : public CallerPort {
 public:
  void write(std::string_view bytes) override {
    while (!bytes.empty()) {
      ssize_t w = ::write(1, bytes.data(), bytes.size());
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) {
        connected_ = false;
        return;
      }
      bytes.remove_prefix(size_t(w));
    }
    wrote = true;
  }
  bool connected() const override { return connected_; }
  bool connected_ = true;
  bool wrote = false;  // something was shown since the last look
};

constexpr int64_t kHangupGraceMs = 10000;
constexpr int64_t kPostingGraceMs = 120000;  // for a door posting replies

// SIGUSR1 (zelvic-host kick): the sysop ends the console's call.
volatile sig_atomic_t kick_asked = 0;
void on_kick(int) { kick_asked = 1; }

}  // namespace

int run_local_node(const BoardSettings& settings, const std::string& user_name, std::string& error) {
  auto store = UserStore::open(settings.dir, error);
  if (!store) return 1;
  auto login = store->find_login(user_name);
  if (!login) {
    error = "no user named \"" + user_name + "\" on this board";
    return 1;
  }
  if (login->locked) {
    error = login->user.name + " is locked out of the board (zelvic-host user unlock)";
    return 1;
  }
  auto user = std::optional<UserInfo>(login->user);
  // The console's own terminal, unless the user's screen text is set (his answer or the sysop's).
  if (!login->screen_text_set) user->utf8 = console_shows_utf8();
  store->record_call(user->name, std::time(nullptr));
  auto image = SharedImage::create(image::kSize, error);
  if (!image) return 1;

  util::SystemClock clock;
  std::unique_ptr<HostLog> log = open_host_log(settings.dir / "host.log", settings.log_limit_bytes, false);
  HostLog& file_log = *log;
  HostCore core(settings, image->bytes(), clock, file_log);
  auto mail = MailStore::open(settings.dir, error, [&](const std::string& line) { file_log.log(line); });
  if (!mail) return 1;
  DataService data(*mail, file_log, settings);
  core.set_data_service(&data);
  core.publish_folders(mail->folders());
  TaskServer server(core, *image);
  TerminalPort port;
  RawTerminal terminal;
  // Log lines that go to standard error share the raw terminal with the caller's screen.
  if (terminal.active() && isatty(STDERR_FILENO)) file_log.end_echoed_lines_with("\r\n");

  core.on_user_changed([&](uint16_t, const UserInfo& changed) {
    if (!store->save(changed)) file_log.log("node 0: the user data of " + changed.name + " could not be saved");
  });
  if (terminal.active()) port.write("Local console: Ctrl-D or Ctrl-C hangs up.\r\n");
  core.connect_caller(0, &port, *user);
  NodeStateFile states(settings.dir);
  states.set(0, user->name + " (local)", "in the door");
  auto task = server.spawn_node_door(0);
  if (!task) {
    error = "the door could not be started";
    return 1;
  }

  kick_asked = 0;
  struct sigaction kick{};
  kick.sa_handler = on_kick;
  sigemptyset(&kick.sa_mask);
  sigaction(SIGUSR1, &kick, nullptr);
  bool input_open = true;
  bool hangup_pending = false;
  std::string typed;  // input has ended: hang up once the door has taken what came before
  int64_t gone_at = -1;
  int64_t posted_at = -1;  // when the door was last seen posting replies since then
  BurstWait burst;
  while (server.alive(*task)) {
    std::vector<pollfd> fds;
    if (input_open) fds.push_back({0, POLLIN, 0});
    for (int fd : server.channel_fds()) fds.push_back({fd, POLLIN, 0});
    size_t program_from = fds.size();
    for (int fd : core.program_fds()) fds.push_back({fd, POLLIN, 0});
    int timeout = server.next_timeout_ms();
    if (timeout < 0 || timeout > 1000) timeout = 1000;  // also the pace of reaping children
    timeout = burst.timeout(core, timeout);
    int n = poll(fds.data(), fds.size(), timeout);
    if (n < 0 && errno != EINTR) break;
    if (n == 0 && timeout > 0) core.idle();
    for (size_t i = 0; i < fds.size(); ++i) {
      pollfd& p = fds[i];
      if (i >= program_from || !(p.revents & (POLLIN | POLLHUP | POLLERR))) continue;
      if (p.fd == 0) {
        char buf[512];
        ssize_t r = read(0, buf, sizeof buf);
        std::string_view bytes(buf, r > 0 ? size_t(r) : 0);
        if (r <= 0 || (terminal.active() && bytes.find_first_of(kConsoleHangup) != std::string_view::npos)) {
          input_open = false;
          hangup_pending = true;
        } else if (terminal.active()) {
          core.caller_input(0, bytes);
        } else {
          typed.append(bytes);
        }
      } else {
        server.on_readable(p.fd);
      }
    }
    core.pump_programs();
    server.service_waiting();
    // Input that does not come from a terminal (a script) is typed a line at a time, each once
    // the door has taken the line before it and answered with something on the screen.
    if (!typed.empty() && port.wrote && server.idle(*task)) {
      size_t end = typed.find_first_of("\r\n");
      end = end == std::string::npos ? typed.size() : end + 1;
      if (end < typed.size() && typed[end - 1] == '\r' && typed[end] == '\n') ++end;
      core.caller_input(0, std::string_view(typed).substr(0, end));
      typed.erase(0, end);
      port.wrote = false;
      server.service_waiting();  // the door waits for the line: wake it now, not at its next tick
    }
    if (kick_asked && !take_kick_requests(settings.dir, 1).empty() && gone_at < 0) {
      kick_asked = 0;
      file_log.log("node 0: the sysop ends the call of " + user->name + " (zelvic-host kick)");
      port.write("\r\nThe sysop has ended your call.\r\n");
      input_open = false;
      typed.clear();
      core.caller_gone(0);
      gone_at = clock.now_ms();
    }
    if (hangup_pending && typed.empty() && server.idle(*task)) {
      hangup_pending = false;
      core.caller_gone(0);
      gone_at = clock.now_ms();
    }
    core.check_inactivity(0);
    if (gone_at < 0 && !core.carrier(0)) gone_at = clock.now_ms();  // the host ended the call
    // A door posting replies is let finish them (for a while), and then end as after a hang-up.
    if (gone_at >= 0 && core.posting(0) && clock.now_ms() - gone_at <= kPostingGraceMs) posted_at = clock.now_ms();
    if (gone_at >= 0 && clock.now_ms() - std::max(gone_at, posted_at) > kHangupGraceMs) {
      file_log.log("node 0: the door did not end after the caller left; stopping it");
      server.kill(*task);
      gone_at = clock.now_ms();
    }
  }
  signal(SIGUSR1, SIG_DFL);
  if (terminal.active()) port.write("\r\n");
  return 0;
}

}  // namespace board
