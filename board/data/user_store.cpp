/*
 * Keeps the board's users as rows of one SQLite table, a row holding both the user's record and
 * his login data. UserStore::open prepares the database, creating the table or adding columns an
 * older one lacks, and hands the connection to the store, which closes it when destroyed. The
 * methods each prepare a statement, bind its values, step it and finalize it on return. add, save
 * and the finders share one column order, so a change to the record has to be made in several
 * places together. Names are matched by the column's NOCASE collation, which ignores case for
 * ASCII letters only.
 */
#include "board/data/user_store.h"
#include "board/base/private_file.h"

#include <sqlite3.h>

#include <algorithm>
#include <utility>

namespace board {

std::string user_name_fault(const std::string& name) {
  // The cast matters where char is signed: a byte such as 0xE9 would be -23 there and pass for a
  // control character.
  bool controls = std::any_of(name.begin(), name.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20; });
  // Length is counted in bytes. The empty name must be turned away here, since front() and back()
  // below need at least one character.
  if (name.empty() || name.size() > 31 || controls) return "a name has 1 to 31 characters on one line";
  if (name.front() == ' ' || name.back() == ' ')
    return "a name has no blank at its start or end (\"" + name + "\": a login takes the name without them)";
  return "";
}
namespace {

// IF NOT EXISTS leaves an existing table as it is, so a new column belongs here and in
// kAddedColumns too. The default -1 of the access columns is all 64 bits set, the same as
// UserInfo's default.
constexpr const char* kSchema = R"(
CREATE TABLE IF NOT EXISTS users (
  name TEXT NOT NULL UNIQUE COLLATE NOCASE,
  alias TEXT NOT NULL DEFAULT '',
  screen_mode INTEGER NOT NULL DEFAULT 0,
  msgbase_date INTEGER NOT NULL DEFAULT 0,
  msgbase_time INTEGER NOT NULL DEFAULT 0,
  bulletin_time INTEGER NOT NULL DEFAULT 0,
  files_date INTEGER NOT NULL DEFAULT 0,
  folder_access INTEGER NOT NULL DEFAULT -1,
  folder_skip INTEGER NOT NULL DEFAULT 0,
  library_access INTEGER NOT NULL DEFAULT -1,
  user_flags INTEGER NOT NULL DEFAULT 0,
  file_tag TEXT NOT NULL DEFAULT '',
  password_hash TEXT NOT NULL DEFAULT '',
  screen_mode_set INTEGER NOT NULL DEFAULT 0,
  collect_choices TEXT NOT NULL DEFAULT '',
  last_call INTEGER NOT NULL DEFAULT 0,
  calls INTEGER NOT NULL DEFAULT 0,
  locked INTEGER NOT NULL DEFAULT 0,
  screen_text INTEGER NOT NULL DEFAULT 0
);)";

// Columns added after the first boards were made: a board.db without them gets them on open.
constexpr std::pair<const char*, const char*> kAddedColumns[] = {
    {"password_hash", "TEXT NOT NULL DEFAULT ''"},
    {"screen_mode_set", "INTEGER NOT NULL DEFAULT 0"},
    {"collect_choices", "TEXT NOT NULL DEFAULT ''"},
    {"last_call", "INTEGER NOT NULL DEFAULT 0"},
    {"calls", "INTEGER NOT NULL DEFAULT 0"},
    {"locked", "INTEGER NOT NULL DEFAULT 0"},
    {"screen_text", "INTEGER NOT NULL DEFAULT 0"},
};

// The screen_text column: the caller's terminal, or not asked yet.
constexpr int kTextAsked = 0, kTextCp437 = 1, kTextUtf8 = 2;

// This order is shared: bind_user numbers it from 1, read_user from 0, add has one placeholder for
// each of the twelve, and find_login's extra columns start at index 12.
constexpr const char* kColumns =
    "name, alias, screen_mode, msgbase_date, msgbase_time, bulletin_time, files_date, folder_access, "
    "folder_skip, library_access, user_flags, file_tag";

// Owns a prepared statement for one scope. When preparing fails `s` stays null; stepping it then
// returns an error code, which the callers treat like any other failure, and finalizing null does
// nothing.
struct Statement {
  Statement(sqlite3* db, const char* sql) { sqlite3_prepare_v2(db, sql, -1, &s, nullptr); }
  ~Statement() { sqlite3_finalize(s); }
  sqlite3_stmt* s = nullptr;
};

// Fills parameters 1 to 12 for both add and save. SQLITE_TRANSIENT has SQLite copy the text, so
// the strings need not outlive the call.
void bind_user(sqlite3_stmt* s, const UserInfo& u) {
  sqlite3_bind_text(s, 1, u.name.c_str(), -1, SQLITE_TRANSIENT);
  sqlite3_bind_text(s, 2, u.alias.c_str(), -1, SQLITE_TRANSIENT);
  sqlite3_bind_int(s, 3, u.screen_mode);
  sqlite3_bind_int(s, 4, u.msgbase_date);
  sqlite3_bind_int(s, 5, u.msgbase_time);
  // Bound as 64 bits because an unsigned 32-bit value may exceed what an int holds.
  sqlite3_bind_int64(s, 6, u.bulletin_time);
  sqlite3_bind_int(s, 7, u.files_date);
  // SQLite integers are signed, so the masks are stored by bit pattern: all ones becomes -1, and
  // read_user's cast turns it back into all ones.
  sqlite3_bind_int64(s, 8, int64_t(u.folder_access));
  sqlite3_bind_int64(s, 9, int64_t(u.folder_skip));
  sqlite3_bind_int64(s, 10, int64_t(u.library_access));
  sqlite3_bind_int(s, 11, u.user_flags);
  sqlite3_bind_text(s, 12, u.file_tag.c_str(), -1, SQLITE_TRANSIENT);
}

std::string column_text(sqlite3_stmt* s, int i) {
  // A null pointer, as for an SQL NULL, becomes the empty string: building a std::string from it
  // is not allowed.
  const unsigned char* t = sqlite3_column_text(s, i);
  return t ? reinterpret_cast<const char*>(t) : "";
}

UserInfo read_user(sqlite3_stmt* s) {
  UserInfo u;
  u.name = column_text(s, 0);
  u.alias = column_text(s, 1);
  u.screen_mode = int16_t(sqlite3_column_int(s, 2));
  u.msgbase_date = uint16_t(sqlite3_column_int(s, 3));
  u.msgbase_time = uint16_t(sqlite3_column_int(s, 4));
  u.bulletin_time = uint32_t(sqlite3_column_int64(s, 5));
  u.files_date = uint16_t(sqlite3_column_int(s, 6));
  u.folder_access = uint64_t(sqlite3_column_int64(s, 7));
  u.folder_skip = uint64_t(sqlite3_column_int64(s, 8));
  u.library_access = uint64_t(sqlite3_column_int64(s, 9));
  u.user_flags = uint16_t(sqlite3_column_int(s, 10));
  u.file_tag = column_text(s, 11);
  return u;
}

bool add_missing_columns(sqlite3* db, std::string& error) {
  std::vector<std::string> present;
  {
    // The inner block finalizes this query before the table is altered. Column 1 of each row of
    // table_info is the column's name.
    Statement st(db, "PRAGMA table_info(users)");
    while (sqlite3_step(st.s) == SQLITE_ROW) present.push_back(column_text(st.s, 1));
  }
  for (auto [name, type] : kAddedColumns) {
    if (std::find(present.begin(), present.end(), name) != present.end()) continue;
    // SQLite adds a NOT NULL column only with a default that is not null; the existing rows then
    // read as that default.
    std::string sql = std::string("ALTER TABLE users ADD COLUMN ") + name + " " + type;
    char* message = nullptr;
    if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &message) != SQLITE_OK) {
      error = std::string("board.db: ") + (message ? message : "cannot add a column");
      sqlite3_free(message);
      return false;
    }
  }
  return true;
}

}  // namespace

std::unique_ptr<UserStore> UserStore::open(const std::filesystem::path& dir, std::string& error) {
  sqlite3* db = nullptr;
  if (sqlite3_open((dir / "board.db").string().c_str(), &db) != SQLITE_OK) {
    // sqlite3_open usually leaves a handle even when it fails: it holds the error text and must
    // still be closed. It is null only when memory ran out.
    error = "cannot open board.db: " + std::string(db ? sqlite3_errmsg(db) : "out of memory");
    sqlite3_close(db);
    return nullptr;
  }
  // A statement that meets another connection's lock retries for up to 5 seconds before it fails
  // as busy.
  sqlite3_busy_timeout(db, 5000);
  keep_private(dir / "board.db");  // password hashes and private mail: the owner's alone
  char* message = nullptr;
  if (sqlite3_exec(db, kSchema, nullptr, nullptr, &message) != SQLITE_OK) {
    error = std::string("board.db: ") + (message ? message : "cannot create the tables");
    sqlite3_free(message);
    sqlite3_close(db);
    return nullptr;
  }
  // Must come before the store is handed out: find_login names these columns, and its statement
  // would not prepare without them.
  if (!add_missing_columns(db, error)) {
    sqlite3_close(db);
    return nullptr;
  }
  // The constructor is private, so make_unique cannot reach it. From here on the store owns the
  // connection.
  return std::unique_ptr<UserStore>(new UserStore(db));
}

UserStore::~UserStore() { sqlite3_close(db_); }

// Columns not in kColumns take their defaults: no password, not locked, no calls, screen text not
// asked; u.utf8 is not stored. A name already present, even in other letter case, breaks the
// UNIQUE rule and returns false with SQLite's message.
bool UserStore::add(const UserInfo& u, std::string& error) {
  std::string sql = std::string("INSERT INTO users (") + kColumns + ") VALUES (?,?,?,?,?,?,?,?,?,?,?,?)";
  Statement st(db_, sql.c_str());
  bind_user(st.s, u);
  if (sqlite3_step(st.s) != SQLITE_DONE) {
    error = sqlite3_errmsg(db_);
    return false;
  }
  return true;
}

// The name returned is spelled as stored, not as asked for. `utf8` keeps its default of false
// here; find_login is what fills it in.
std::optional<UserInfo> UserStore::find(const std::string& name) const {
  std::string sql = std::string("SELECT ") + kColumns + " FROM users WHERE name = ?";
  Statement st(db_, sql.c_str());
  sqlite3_bind_text(st.s, 1, name.c_str(), -1, SQLITE_TRANSIENT);
  if (sqlite3_step(st.s) != SQLITE_ROW) return std::nullopt;
  return read_user(st.s);
}

std::optional<UserStore::Login> UserStore::find_login(const std::string& name) const {
  std::string sql = std::string("SELECT ") + kColumns +
                    ", password_hash, screen_mode_set, last_call, calls, locked, screen_text FROM users WHERE name = ?";
  Statement st(db_, sql.c_str());
  sqlite3_bind_text(st.s, 1, name.c_str(), -1, SQLITE_TRANSIENT);
  if (sqlite3_step(st.s) != SQLITE_ROW) return std::nullopt;
  Login l;
  l.user = read_user(st.s);
  l.password_hash = column_text(st.s, 12);
  l.screen_mode_set = sqlite3_column_int(st.s, 13) != 0;
  l.last_call = sqlite3_column_int64(st.s, 14);
  l.calls = sqlite3_column_int64(st.s, 15);
  l.locked = sqlite3_column_int(st.s, 16) != 0;
  // One column gives two answers: 0 is not set, 1 is set with utf8 false, 2 is set with utf8 true.
  const int text = sqlite3_column_int(st.s, 17);
  l.screen_text_set = text != kTextAsked;
  l.user.utf8 = text == kTextUtf8;
  return l;
}

bool UserStore::record_call(const std::string& name, int64_t when) {
  // The sum is made inside the database, so calls recorded at the same time by two connections are
  // both counted.
  Statement st(db_, "UPDATE users SET last_call=?2, calls=calls+1 WHERE name=?1");
  sqlite3_bind_text(st.s, 1, name.c_str(), -1, SQLITE_TRANSIENT);
  sqlite3_bind_int64(st.s, 2, when);
  // An UPDATE that matches no row also ends in SQLITE_DONE; the change count tells whether the
  // user exists. It is read only after a successful step, since otherwise it would be that of an
  // earlier statement.
  return sqlite3_step(st.s) == SQLITE_DONE && sqlite3_changes(db_) == 1;
}

bool UserStore::set_locked(const std::string& name, bool locked) {
  Statement st(db_, "UPDATE users SET locked=?2 WHERE name=?1");
  sqlite3_bind_text(st.s, 1, name.c_str(), -1, SQLITE_TRANSIENT);
  sqlite3_bind_int(st.s, 2, locked ? 1 : 0);
  // SQLite counts matched rows even when the value stays the same, so locking a locked user again
  // returns true.
  return sqlite3_step(st.s) == SQLITE_DONE && sqlite3_changes(db_) == 1;
}

bool UserStore::set_password_hash(const std::string& name, const std::string& hash) {
  Statement st(db_, "UPDATE users SET password_hash=?2 WHERE name=?1");
  sqlite3_bind_text(st.s, 1, name.c_str(), -1, SQLITE_TRANSIENT);
  sqlite3_bind_text(st.s, 2, hash.c_str(), -1, SQLITE_TRANSIENT);
  return sqlite3_step(st.s) == SQLITE_DONE && sqlite3_changes(db_) == 1;
}

bool UserStore::set_screen_mode(const std::string& name, std::optional<int16_t> mode) {
  Statement st(db_, "UPDATE users SET screen_mode=?2, screen_mode_set=?3 WHERE name=?1");
  sqlite3_bind_text(st.s, 1, name.c_str(), -1, SQLITE_TRANSIENT);
  // A mode of 3 is stored as 3 with the flag 1; nullopt as 0 with the flag 0, which keeps it apart
  // from a chosen mode 0.
  sqlite3_bind_int(st.s, 2, mode.value_or(0));
  sqlite3_bind_int(st.s, 3, mode ? 1 : 0);
  return sqlite3_step(st.s) == SQLITE_DONE && sqlite3_changes(db_) == 1;
}

bool UserStore::set_screen_text(const std::string& name, std::optional<bool> utf8) {
  Statement st(db_, "UPDATE users SET screen_text=?2 WHERE name=?1");
  sqlite3_bind_text(st.s, 1, name.c_str(), -1, SQLITE_TRANSIENT);
  sqlite3_bind_int(st.s, 2, !utf8 ? kTextAsked : *utf8 ? kTextUtf8 : kTextCp437);
  return sqlite3_step(st.s) == SQLITE_DONE && sqlite3_changes(db_) == 1;
}

std::vector<std::string> UserStore::names() const {
  // A new row gets a rowid above the highest present, so the names come in the order the users
  // were added.
  Statement st(db_, "SELECT name FROM users ORDER BY rowid");
  std::vector<std::string> out;
  while (sqlite3_step(st.s) == SQLITE_ROW) out.push_back(column_text(st.s, 0));
  return out;
}

// Leaves the login columns alone, screen_mode_set among them, and does not store `utf8`. The
// result tells only that the statement ran: it is true also when no row has that name.
bool UserStore::save(const UserInfo& u) {
  Statement st(db_,
               "UPDATE users SET alias=?2, screen_mode=?3, msgbase_date=?4, msgbase_time=?5, bulletin_time=?6, "
               "files_date=?7, folder_access=?8, folder_skip=?9, library_access=?10, user_flags=?11, file_tag=?12 "
               "WHERE name=?1");
  bind_user(st.s, u);
  return sqlite3_step(st.s) == SQLITE_DONE;
}

std::string UserStore::collect_choices(const std::string& name) const {
  Statement st(db_, "SELECT collect_choices FROM users WHERE name = ?1");
  sqlite3_bind_text(st.s, 1, name.c_str(), -1, SQLITE_TRANSIENT);
  // An unknown name and a user without stored choices both give the empty string.
  return sqlite3_step(st.s) == SQLITE_ROW ? column_text(st.s, 0) : std::string();
}

bool UserStore::set_collect_choices(const std::string& name, const std::string& choices) {
  Statement st(db_, "UPDATE users SET collect_choices = ?2 WHERE name = ?1");
  sqlite3_bind_text(st.s, 1, name.c_str(), -1, SQLITE_TRANSIENT);
  sqlite3_bind_text(st.s, 2, choices.c_str(), -1, SQLITE_TRANSIENT);
  return sqlite3_step(st.s) == SQLITE_DONE && sqlite3_changes(db_) == 1;
}

bool UserStore::remove(const std::string& name) {
  Statement st(db_, "DELETE FROM users WHERE name = ?1");
  sqlite3_bind_text(st.s, 1, name.c_str(), -1, SQLITE_TRANSIENT);
  return sqlite3_step(st.s) == SQLITE_DONE && sqlite3_changes(db_) == 1;
}

}  // namespace board
