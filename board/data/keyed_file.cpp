/*
 * Stores fixed-length records under a name, in an SQLite table that is paired with a small text
 * file giving the format and the record length. Both open and create hand out a KeyedFile that
 * owns the database connection until its destructor closes it. The lookups and changes then each
 * prepare, run and finalize one statement on that connection. The record length passed to open
 * must match the one in the index file, and find brings what it reads to that length.
 */
#include "board/data/keyed_file.h"

#include <fstream>
#include <sqlite3.h>
#include <sstream>

namespace board {
namespace {

// First line of the index file. It is compared as a whole, so changing it makes open refuse the
// files that exist.
constexpr const char* kIndexMagic = "zelvic keyed records 1";

// An index of "zelvic keyed records 1" followed by a line "128" gives 128. A file that can't be
// read, another first line or a missing number gives nothing.
std::optional<size_t> read_index(const std::filesystem::path& index) {
  std::ifstream in(index);
  std::string magic;
  size_t length = 0;
  if (!std::getline(in, magic) || magic != kIndexMagic || !(in >> length)) return std::nullopt;
  return length;
}

// SQLite usually hands back a connection even when opening fails, so it is closed here too;
// closing a null one does nothing. On success, a lock held by another connection is waited for up
// to 5 seconds.
sqlite3* open_db(const std::filesystem::path& data, int flags) {
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(data.string().c_str(), &db, flags, nullptr) != SQLITE_OK) {
    sqlite3_close(db);
    return nullptr;
  }
  sqlite3_busy_timeout(db, 5000);
  return db;
}

}  // namespace

std::unique_ptr<KeyedFile> KeyedFile::open(const std::filesystem::path& index, const std::filesystem::path& data,
                                           size_t record_length) {
  auto length = read_index(index);
  if (!length || *length != record_length) return nullptr;
  // Without the create flag a missing data file is an error here, instead of turning into a new,
  // empty database.
  sqlite3* db = open_db(data, SQLITE_OPEN_READWRITE);
  if (!db) return nullptr;
  // SQLite doesn't read the file when it opens it. This query makes it do so, and shows a file
  // that is no database or has no records table.
  if (sqlite3_exec(db, "SELECT count(*) FROM records", nullptr, nullptr, nullptr) != SQLITE_OK) {
    sqlite3_close(db);
    return nullptr;
  }
  return std::unique_ptr<KeyedFile>(new KeyedFile(db, record_length));
}

std::unique_ptr<KeyedFile> KeyedFile::create(const std::filesystem::path& index, const std::filesystem::path& data,
                                             size_t record_length) {
  std::error_code ec;
  if (std::filesystem::exists(index, ec) || std::filesystem::exists(data, ec)) return nullptr;
  sqlite3* db = open_db(data, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
  if (!db) return nullptr;
  if (sqlite3_exec(db, "CREATE TABLE records (key TEXT PRIMARY KEY COLLATE NOCASE, record BLOB NOT NULL)", nullptr,
                   nullptr, nullptr) != SQLITE_OK) {
    sqlite3_close(db);
    return nullptr;
  }
  // The index is written after the table exists. Since open reads the index first, it doesn't
  // accept a pair whose creation stopped before this point.
  std::ofstream out(index, std::ios::trunc);
  out << kIndexMagic << "\n" << record_length << "\n";
  if (!out.flush()) {
    sqlite3_close(db);
    return nullptr;
  }
  return std::unique_ptr<KeyedFile>(new KeyedFile(db, record_length));
}

KeyedFile::~KeyedFile() { sqlite3_close(db_); }

// The bytes are copied out before the statement is finalized, because SQLite's pointer is valid
// only until then. A shorter stored record is filled up with zero bytes, a longer one cut: 100
// stored bytes in a file of length 128 get 28 zeros.
std::optional<std::string> KeyedFile::find(const std::string& key) {
  sqlite3_stmt* s = nullptr;
  sqlite3_prepare_v2(db_, "SELECT record FROM records WHERE key = ?", -1, &s, nullptr);
  sqlite3_bind_text(s, 1, key.c_str(), -1, SQLITE_TRANSIENT);
  std::optional<std::string> out;
  if (sqlite3_step(s) == SQLITE_ROW) {
    const void* p = sqlite3_column_blob(s, 0);
    std::string record(p ? static_cast<const char*>(p) : "", size_t(sqlite3_column_bytes(s, 0)));
    record.resize(length_, '\0');
    out = std::move(record);
  }
  sqlite3_finalize(s);
  return out;
}

// A key that exists already, in whatever ASCII letter case, breaks the primary key and answers
// false. After "Sysop", inserting "SYSOP" fails and the old record stays.
bool KeyedFile::insert(const std::string& key, const std::string& record) {
  sqlite3_stmt* s = nullptr;
  sqlite3_prepare_v2(db_, "INSERT INTO records (key, record) VALUES (?, ?)", -1, &s, nullptr);
  sqlite3_bind_text(s, 1, key.c_str(), -1, SQLITE_TRANSIENT);
  sqlite3_bind_blob(s, 2, record.data(), int(record.size()), SQLITE_TRANSIENT);
  bool ok = sqlite3_step(s) == SQLITE_DONE;
  sqlite3_finalize(s);
  return ok;
}

// An UPDATE that matches no row still finishes normally, so the count of changed rows is what
// tells a missing key from a replaced record.
bool KeyedFile::update(const std::string& key, const std::string& record) {
  sqlite3_stmt* s = nullptr;
  sqlite3_prepare_v2(db_, "UPDATE records SET record = ?2 WHERE key = ?1", -1, &s, nullptr);
  sqlite3_bind_text(s, 1, key.c_str(), -1, SQLITE_TRANSIENT);
  sqlite3_bind_blob(s, 2, record.data(), int(record.size()), SQLITE_TRANSIENT);
  bool ok = sqlite3_step(s) == SQLITE_DONE && sqlite3_changes(db_) == 1;
  sqlite3_finalize(s);
  return ok;
}

bool KeyedFile::remove(const std::string& key) {
  sqlite3_stmt* s = nullptr;
  sqlite3_prepare_v2(db_, "DELETE FROM records WHERE key = ?1", -1, &s, nullptr);
  sqlite3_bind_text(s, 1, key.c_str(), -1, SQLITE_TRANSIENT);
  bool ok = sqlite3_step(s) == SQLITE_DONE && sqlite3_changes(db_) == 1;
  sqlite3_finalize(s);
  return ok;
}

}  // namespace board
