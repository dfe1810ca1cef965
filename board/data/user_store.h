// The board's users, kept in the board's SQLite database (board.db).
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "board/data/user_info.h"

struct sqlite3;

namespace board {

// Why NAME cannot be a user's ("" when it can): 1 to 31 characters on one line, with no blank at
// its start or end, since a login takes the name typed without them.
std::string user_name_fault(const std::string& name);

class UserStore {
 public:
  // Opens (and if need be creates) DIR/board.db; nullptr with `error` set on failure.
  static std::unique_ptr<UserStore> open(const std::filesystem::path& dir, std::string& error);
  ~UserStore();

  bool add(const UserInfo& user, std::string& error);
  std::optional<UserInfo> find(const std::string& name) const;  // letter case ignored
  std::vector<std::string> names() const;
  bool save(const UserInfo& user);
  // Takes the user out of the board (his record and password); false when there was none.
  bool remove(const std::string& name);

  // What a login needs beside the user: the stored password hash (empty: the user has no
  // password and cannot log in over the line) and whether the user's screen mode is a setting
  // (otherwise the caller is asked at each login).
  struct Login {
    UserInfo user;
    std::string password_hash;
    bool screen_mode_set = false;
    int64_t last_call = 0;  // when his last call began (Unix time), 0: never
    int64_t calls = 0;      // the calls he has made
    bool locked = false;    // the sysop has locked him out: his logins are refused
    bool screen_text_set = false;  // user.utf8 is his answer or the sysop's setting (else asked once)
  };
  std::optional<Login> find_login(const std::string& name) const;
  bool set_password_hash(const std::string& name, const std::string& hash);
  // Counts a call of the user that began at `when` (Unix time).
  bool record_call(const std::string& name, int64_t when);
  bool set_locked(const std::string& name, bool locked);
  // Makes `mode` the user's setting, or (nullopt) has the caller asked again.
  bool set_screen_mode(const std::string& name, std::optional<int16_t> mode);
  // Makes UTF-8 (true) or CP437 the user's screen text, or (nullopt) has him asked at his next login.
  bool set_screen_text(const std::string& name, std::optional<bool> utf8);
  // What the caller's packets over the web collect, as the web server writes it (empty: all).
  std::string collect_choices(const std::string& name) const;
  bool set_collect_choices(const std::string& name, const std::string& choices);

 private:
  explicit UserStore(sqlite3* db) : db_(db) {}
  sqlite3* db_;
};

}  // namespace board
