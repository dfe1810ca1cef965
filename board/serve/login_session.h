// The login of a telnet call: its prompts (name, password, the screen questions), the line the
// caller edits at them, the password check on the checker's thread, the waits failed logins put
// on an address or a name, and the deadlines of the prompts and the whole login.  A caller who
// logs in is handed back to the board, which starts his door.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "board/base/settings.h"
#include "board/data/user_store.h"
#include "board/front/login_guard.h"
#include "board/front/password_checker.h"
#include "board/net/call_log_limit.h"
#include "board/net/telnet_port.h"
#include "util/clock.h"

namespace board {

class HostLog;

// held: a password waits for the wait that failed logins put on its address or name.
// screen: the ANSI question; screen_text: whether his terminal shows UTF-8 (asked once, kept).
enum class Stage { name, password, held, checking, screen, screen_text, queued, door };

bool logging_in(Stage s);

inline std::string node_text(uint16_t n) { return "node " + std::to_string(n); }

// One call on a telnet node, from its connection until its node is free again.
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
  bool utf8 = false;
  std::optional<uint16_t> task;
  bool given_to_host = false;   // the host holds the port (connect_caller)
  int64_t login_deadline = 0;   // the whole login
  int64_t prompt_deadline = 0;  // the prompt shown (none while a password waits or is checked)
  int64_t held_until = 0;
  std::string held_password;
  int64_t gone_at = -1;    // the caller went while the door ran
  int64_t posted_at = -1;  // when the door was last seen posting replies since then
  bool counted = false;    // its lines are counted, not logged (call_log_limit.h), until it logs in

  void say(std::string_view text) {
    if (port) port->write(text);
  }
};

class LoginDesk {
 public:
  // What a login asks of the board around it.
  class Board {
   public:
    virtual ~Board() = default;
    // The call ends; its node is free.
    virtual void end_call(uint16_t node, int64_t now) = 0;
    // The caller has logged in: he waits for his door.
    virtual void logged_in(uint16_t node) = 0;
  };

  LoginDesk(const BoardSettings& settings, const util::Clock& clock, UserStore& store, HostLog& log, LoginGuard& guard,
            CallLogLimit& call_log, Board& board)
      : settings_(settings),
        clock_(clock),
        store_(store),
        log_(log),
        guard_(guard),
        call_log_(call_log),
        board_(board) {}

  // Readable when password checks are done.
  int fd() const { return checker_.fd(); }
  // A new call's deadlines.
  void start(Session& s, int64_t now) const;
  // What the caller types at a login prompt, edited here.
  void typed(uint16_t node, Session& s, std::string_view bytes);
  // The answers of the password checks done, for the calls on `nodes`.
  void checked(std::span<const std::unique_ptr<Session>> nodes, int64_t now);
  // A call at the login: its hang-up, its deadlines, a held password whose wait is over.
  void look_after(uint16_t node, Session& s, int64_t now);

 private:
  void entered(uint16_t node, Session& s, std::string& line);
  // The screen questions not settled yet, then the door.
  void ask_screen(uint16_t node, Session& s, int64_t now);
  // The password goes to the checker (and is wiped here).
  void check_password(Session& s, std::string& password, int64_t now);
  int64_t prompt_ms() const { return int64_t(settings_.login_time) * 1000; }

  const BoardSettings& settings_;
  const util::Clock& clock_;
  UserStore& store_;
  HostLog& log_;
  LoginGuard& guard_;
  CallLogLimit& call_log_;
  Board& board_;
  PasswordChecker checker_;
};

}  // namespace board
