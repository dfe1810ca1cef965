// The board's users, kept in the board's SQLite database (board.db).
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "board/core.h"

struct sqlite3;

namespace board {

class UserStore {
 public:
  // Opens (and if need be creates) DIR/board.db; nullptr with `error` set on failure.
  static std::unique_ptr<UserStore> open(const std::filesystem::path& dir, std::string& error);
  ~UserStore();

  bool add(const UserInfo& user, std::string& error);
  std::optional<UserInfo> find(const std::string& name) const;  // letter case ignored
  std::vector<std::string> names() const;
  bool save(const UserInfo& user);

 private:
  explicit UserStore(sqlite3* db) : db_(db) {}
  sqlite3* db_;
};

}  // namespace board
