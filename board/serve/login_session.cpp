#include "board/serve/login_session.h"

#include <cstdio>
#include <ctime>

#include "board/base/log.h"
#include "board/data/password.h"
#include "wire/layout.h"

namespace board {
namespace {

constexpr int kMaxTries = 3;
constexpr size_t kMaxLoginLine = 64;
constexpr int64_t kLoginTimeMs = 120000;  // to get from connecting to the door, whatever waits came

// What a caller whom the sysop has locked out reads before the line is dropped.
constexpr const char* kLockedText = "Your account is locked. Please contact the sysop.\r\n";

// The screen text question shows its box in UTF-8: a terminal that shows a box takes UTF-8, a
// CP437 one shows other characters.
constexpr const char* kScreenTextQuestion =
    "Screen text: does \xE2\x94\x8C\xE2\x94\x80\xE2\x94\x90 show the top of a box (y/N)? ";

bool yes(const std::string& line) { return !line.empty() && (line[0] == 'y' || line[0] == 'Y'); }

std::string seconds_text(int64_t ms) {
  if (ms < 10000) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f s", double(ms) / 1000);
    return text;
  }
  return std::to_string((ms + 999) / 1000) + " s";
}

}  // namespace

bool logging_in(Stage s) {
  return s == Stage::name || s == Stage::password || s == Stage::held || s == Stage::checking;
}

void LoginDesk::start(Session& s, int64_t now) const {
  s.login_deadline = now + kLoginTimeMs;
  s.prompt_deadline = now + prompt_ms();
}

void LoginDesk::typed(uint16_t node, Session& s, std::string_view bytes) {
  if (s.stage != Stage::name && s.stage != Stage::password && s.stage != Stage::screen &&
      s.stage != Stage::screen_text)
    return;
  bool secret = s.stage == Stage::password;
  for (char ch : bytes) {
    auto c = static_cast<unsigned char>(ch);
    if (c == '\r' || (c == '\n' && !s.last_was_cr)) {
      s.last_was_cr = c == '\r';
      s.say("\r\n");
      std::string line = s.line;
      wipe(s.line);
      entered(node, s, line);
      wipe(line);
      // The rest of what came with the line is type-ahead for a prompt not shown yet: dropped.
      return;
    }
    s.last_was_cr = false;
    if (c == '\n' || c == 0) continue;
    if (c == 0x08 || c == 0x7F) {
      if (!s.line.empty()) {
        s.line.pop_back();
        if (!secret) s.say("\b \b");
      }
    } else if (c >= 0x20 && c < 0x7F && s.line.size() < kMaxLoginLine) {
      s.line += ch;
      if (!secret) s.say(std::string_view(&ch, 1));
    }
  }
}

void LoginDesk::entered(uint16_t node, Session& s, std::string& line) {
  switch (s.stage) {
    case Stage::name: {
      size_t b = line.find_first_not_of(' '), e = line.find_last_not_of(' ');
      if (b == std::string::npos) {
        s.say("Name: ");
        return;
      }
      s.name = line.substr(b, e - b + 1).substr(0, wire::user_record::name_width - 1);
      s.stage = Stage::password;
      s.prompt_deadline = clock_.now_ms() + prompt_ms();
      s.say("Password: ");
      return;
    }
    case Stage::password: {
      int64_t now = clock_.now_ms();
      int64_t allowed = guard_.allowed_at(s.address, s.name, now);
      if (allowed > now) {
        if (allowed > s.login_deadline) {
          if (!s.counted)
            log_.log(node_text(node) + ": a login from " + s.peer +
                     " was turned away: after failed logins the next one " +
                     "from there or under that name waits another " + seconds_text(allowed - now));
          else
            call_log_.ended(s.address, "turned away, held back after failed logins", now);
          s.say(
              "Logins from your address or under this name are held back after failed tries. "
              "Please call again later.\r\n");
          board_.end_call(node, now);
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
      s.screen_mode = yes(line) ? 1 : 0;
      s.login->screen_mode_set = true;  // for this login; the ANSI question is asked at the next one again
      ask_screen(node, s, clock_.now_ms());
      return;
    case Stage::screen_text:
      s.utf8 = yes(line);
      s.login->screen_text_set = true;
      if (!store_.set_screen_text(s.name, s.utf8))
        log_.log(node_text(node) + ": the screen text of " + s.name + " could not be kept; he is asked again next time");
      ask_screen(node, s, clock_.now_ms());
      return;
    default:
      return;
  }
}
// The password goes to the checker (and is wiped here).
void LoginDesk::check_password(Session& s, std::string& password, int64_t now) {
  s.login = store_.find_login(s.name);
  // An unknown name, or a user without a password, is checked against a hash nobody
  // matches, so the answer and the time it takes are those of a wrong password.
  std::string hash = s.login && !s.login->password_hash.empty() ? s.login->password_hash : unknown_user_hash();
  s.stage = Stage::checking;
  guard_.checking(s.address, s.name, now);
  checker_.submit(s.id, hash, password);
}

void LoginDesk::checked(std::span<const std::unique_ptr<Session>> nodes, int64_t now) {
  for (auto [id, ok] : checker_.take()) {
    for (uint16_t n = 0; n < nodes.size(); ++n) {
      Session* s = nodes[n].get();
      if (!s || s->id != id || s->stage != Stage::checking) continue;
      if (ok && s->login && !s->login->password_hash.empty()) {
        guard_.succeeded(s->name);
        s->counted = false;  // a caller who logs in is logged
        s->name = s->login->user.name;
        if (s->login->locked) {
          log_.log(node_text(n) + ": " + s->name + " is locked (zelvic-host user unlock); the login from " + s->peer +
                   " is refused");
          s->say(kLockedText);
          board_.end_call(n, now);
          continue;
        }
        log_.log(node_text(n) + ": " + s->name + " logged in from " + s->peer);
        if (!store_.record_call(s->name, std::time(nullptr)))
          log_.log(node_text(n) + ": the call of " + s->name + " could not be counted");
        if (s->login->screen_mode_set) s->screen_mode = s->login->user.screen_mode;
        s->utf8 = s->login->user.utf8;
        ask_screen(n, *s, now);
      } else {
        ++s->failures;
        // The name tried is logged when it is a user's, never the password, nor a name that is no
        // user's (that may be a password typed a line early).
        std::string refused = node_text(n) + ": login refused for " +
                              (s->login ? "\"" + s->login->user.name + "\"" : std::string("a name that is no user's")) +
                              " from " + s->peer + " (try " + std::to_string(s->failures) + ")";
        if (s->login && s->login->password_hash.empty())
          refused += ": the user has no password set";
        else if (!s->login)
          refused += ": no such user";
        log_.log(refused);
        auto f = guard_.failed(s->address, s->name, now);
        log_.log(node_text(n) + ": after " + std::to_string(f.address_failures) + " failed logins from " + s->address +
                 " the next one from there waits " + seconds_text(f.address_wait) + "; after " +
                 std::to_string(f.name_failures) + " under " + (s->login ? s->login->user.name : "that name") + ", " +
                 seconds_text(f.name_wait));
        s->login.reset();
        s->say("Wrong name or password.\r\n");
        if (s->failures >= kMaxTries) {
          s->say("Too many tries. Goodbye.\r\n");
          board_.end_call(n, now);
        } else {
          s->stage = Stage::name;
          s->prompt_deadline = now + prompt_ms();
          s->say("\r\nName: ");
        }
      }
    }
  }
}

void LoginDesk::ask_screen(uint16_t node, Session& s, int64_t now) {
  if (!s.login->screen_mode_set) {
    s.stage = Stage::screen;
    s.prompt_deadline = now + prompt_ms();
    s.say("ANSI graphics (y/N)? ");
  } else if (!s.login->screen_text_set) {
    s.stage = Stage::screen_text;
    s.prompt_deadline = now + prompt_ms();
    s.say(kScreenTextQuestion);
  } else {
    board_.logged_in(node);
  }
}

void LoginDesk::look_after(uint16_t node, Session& s, int64_t now) {
  bool there = s.port->connected();
  if (!there) {
    if (s.counted)
      call_log_.ended(s.address, "hung up at the login", now);
    else
      log_.log(node_text(node) + ": the caller hung up before reaching the door");
    board_.end_call(node, now);
  } else if (now > s.login_deadline || (s.stage != Stage::held && s.stage != Stage::checking &&
                                        s.stage != Stage::queued && now > s.prompt_deadline)) {
    s.say("\r\nTime is up. Goodbye.\r\n");
    if (s.counted)
      call_log_.ended(s.address, "timed out at the login", now);
    else
      log_.log(node_text(node) + ": the login took too long");
    board_.end_call(node, now);
  } else if (s.stage == Stage::held) {
    // Another login may have moved the wait on since this one was held.
    s.held_until = guard_.allowed_at(s.address, s.name, now);
    if (now >= s.held_until) {
      std::string password = s.held_password;
      wipe(s.held_password);
      check_password(s, password, now);
    }
  }
}

}  // namespace board
