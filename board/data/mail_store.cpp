#include "board/data/mail_store.h"
#include "board/core/private_file.h"

#include <sqlite3.h>

namespace board {
namespace {

constexpr const char* kSchema = R"(
PRAGMA journal_mode = WAL;
CREATE TABLE IF NOT EXISTS email (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  recipient TEXT NOT NULL COLLATE NOCASE,
  sender TEXT NOT NULL,
  subject TEXT NOT NULL,
  date INTEGER NOT NULL,
  time INTEGER NOT NULL,
  state INTEGER NOT NULL,
  text BLOB NOT NULL
);
CREATE INDEX IF NOT EXISTS email_by_recipient ON email (recipient COLLATE NOCASE, id);
CREATE TABLE IF NOT EXISTS folders (
  number INTEGER PRIMARY KEY CHECK (number BETWEEN 0 AND 63),
  name TEXT NOT NULL
);
CREATE TABLE IF NOT EXISTS threads (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  folder INTEGER NOT NULL,
  number INTEGER NOT NULL,
  date INTEGER NOT NULL,
  time INTEGER NOT NULL,
  subject BLOB NOT NULL,
  responses INTEGER NOT NULL
);
CREATE INDEX IF NOT EXISTS threads_by_number ON threads (folder, number);
CREATE TABLE IF NOT EXISTS posts (
  thread INTEGER NOT NULL REFERENCES threads (id) ON DELETE CASCADE,
  entry INTEGER NOT NULL,
  author BLOB NOT NULL,
  date INTEGER NOT NULL,
  time INTEGER NOT NULL,
  text_position INTEGER NOT NULL,
  PRIMARY KEY (thread, entry)
);
CREATE TABLE IF NOT EXISTS texts (
  position INTEGER PRIMARY KEY AUTOINCREMENT,
  body BLOB NOT NULL
);
CREATE TABLE IF NOT EXISTS files (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  library INTEGER NOT NULL,
  name TEXT NOT NULL,
  size INTEGER NOT NULL,
  upload_date INTEGER NOT NULL,
  description BLOB NOT NULL
);)";

// A statement prepared once per connection: taken from the store's cache (or prepared when the
// cache has none, as for a statement already in use), reset and put back when done with.
class Stmt {
 public:
  Stmt(sqlite3* db, MailStore::Statements& cache, const char* sql) : cache_(cache), sql_(sql) {
    auto it = cache_.find(sql_);
    if (it != cache_.end()) {
      s_ = it->second;
      cache_.erase(it);
    } else {
      sqlite3_prepare_v2(db, sql, -1, &s_, nullptr);
    }
  }
  ~Stmt() {
    if (!s_) return;
    sqlite3_reset(s_);
    sqlite3_clear_bindings(s_);
    if (!cache_.emplace(std::move(sql_), s_).second) sqlite3_finalize(s_);
  }
  Stmt(const Stmt&) = delete;
  Stmt& operator=(const Stmt&) = delete;
  Stmt& bind(int i, int64_t v) {
    sqlite3_bind_int64(s_, i, v);
    return *this;
  }
  Stmt& bind(int i, const std::string& v) {
    sqlite3_bind_blob(s_, i, v.data(), int(v.size()), SQLITE_TRANSIENT);
    return *this;
  }
  Stmt& bind_text(int i, const std::string& v) {
    sqlite3_bind_text(s_, i, v.data(), int(v.size()), SQLITE_TRANSIENT);
    return *this;
  }
  bool row() { return sqlite3_step(s_) == SQLITE_ROW; }
  bool done() { return sqlite3_step(s_) == SQLITE_DONE; }
  int64_t i(int c) { return sqlite3_column_int64(s_, c); }
  std::string s(int c) {
    const void* p = sqlite3_column_blob(s_, c);
    return p ? std::string(static_cast<const char*>(p), size_t(sqlite3_column_bytes(s_, c))) : std::string();
  }

 private:
  MailStore::Statements& cache_;
  std::string sql_;
  sqlite3_stmt* s_ = nullptr;
};

constexpr const char* kEmailColumns = "id, recipient, sender, subject, date, time, state, text";

Email email_of(Stmt& q) {
  Email e;
  e.id = q.i(0);
  e.recipient = q.s(1);
  e.sender = q.s(2);
  e.subject = q.s(3);
  e.date = uint16_t(q.i(4));
  e.time = uint16_t(q.i(5));
  e.state = uint16_t(q.i(6));
  e.text = q.s(7);
  return e;
}

}  // namespace

std::unique_ptr<MailStore> MailStore::open(const std::filesystem::path& dir, std::string& error) {
  sqlite3* db = nullptr;
  if (sqlite3_open((dir / "board.db").string().c_str(), &db) != SQLITE_OK) {
    error = "cannot open board.db";
    sqlite3_close(db);
    return nullptr;
  }
  sqlite3_busy_timeout(db, 5000);
  keep_private(dir / "board.db");  // password hashes and private mail: the owner's alone
  char* message = nullptr;
  if (sqlite3_exec(db, kSchema, nullptr, nullptr, &message) != SQLITE_OK ||
      sqlite3_exec(db, "PRAGMA foreign_keys = ON", nullptr, nullptr, &message) != SQLITE_OK) {
    error = std::string("board.db: ") + (message ? message : "cannot create the tables");
    sqlite3_free(message);
    sqlite3_close(db);
    return nullptr;
  }
  return std::unique_ptr<MailStore>(new MailStore(db));
}

MailStore::~MailStore() {
  for (auto& [sql, statement] : statements_) sqlite3_finalize(statement);
  sqlite3_close(db_);
}

int64_t MailStore::add_email(const Email& e) {
  Stmt q(db_, statements_, "INSERT INTO email (recipient, sender, subject, date, time, state, text) VALUES (?,?,?,?,?,?,?)");
  q.bind_text(1, e.recipient).bind_text(2, e.sender).bind_text(3, e.subject).bind(4, e.date).bind(5, e.time);
  q.bind(6, e.state).bind(7, e.text);
  return q.done() ? sqlite3_last_insert_rowid(db_) : 0;
}

std::optional<Email> MailStore::email_from(const std::string& recipient, int64_t after_id) {
  // Two searches the index answers at once (the recipient's next e-mail, else the next
  // recipient's first): as one query with OR, every call read the recipient's e-mail from the start.
  std::string same = std::string("SELECT ") + kEmailColumns +
                     " FROM email WHERE recipient = ?1 AND id > ?2 ORDER BY id LIMIT 1";
  Stmt q(db_, statements_, same.c_str());
  q.bind_text(1, recipient).bind(2, after_id);
  if (q.row()) return email_of(q);
  std::string later = std::string("SELECT ") + kEmailColumns +
                      " FROM email WHERE recipient > ?1 ORDER BY recipient COLLATE NOCASE, id LIMIT 1";
  Stmt n(db_, statements_, later.c_str());
  n.bind_text(1, recipient);
  if (!n.row()) return std::nullopt;
  return email_of(n);
}

std::optional<Email> MailStore::email_after(const std::string& recipient, int64_t id) { return email_from(recipient, id); }

std::optional<Email> MailStore::email_by_id(int64_t id) {
  std::string sql = std::string("SELECT ") + kEmailColumns + " FROM email WHERE id = ?";
  Stmt q(db_, statements_, sql.c_str());
  q.bind(1, id);
  if (!q.row()) return std::nullopt;
  return email_of(q);
}

bool MailStore::update_email(const Email& e) {
  Stmt q(db_, statements_, "UPDATE email SET recipient=?2, sender=?3, subject=?4, date=?5, time=?6, state=?7, text=?8 WHERE id=?1");
  q.bind(1, e.id).bind_text(2, e.recipient).bind_text(3, e.sender).bind_text(4, e.subject);
  q.bind(5, e.date).bind(6, e.time).bind(7, e.state).bind(8, e.text);
  return q.done() && sqlite3_changes(db_) == 1;
}

std::vector<Email> MailStore::list_email(const std::string& recipient) {
  std::string sql = std::string("SELECT ") + kEmailColumns + " FROM email WHERE ?1 = '' OR recipient = ?1" +
                    " ORDER BY recipient COLLATE NOCASE, id";
  Stmt q(db_, statements_, sql.c_str());
  q.bind_text(1, recipient);
  std::vector<Email> out;
  while (q.row()) out.push_back(email_of(q));
  return out;
}

bool MailStore::set_folder(int number, const std::string& name) {
  Stmt q(db_, statements_, "INSERT INTO folders (number, name) VALUES (?, ?) ON CONFLICT (number) DO UPDATE SET name = excluded.name");
  q.bind(1, number).bind_text(2, name);
  return q.done();
}

std::vector<std::pair<int, std::string>> MailStore::folders() {
  Stmt q(db_, statements_, "SELECT number, name FROM folders ORDER BY number");
  std::vector<std::pair<int, std::string>> out;
  while (q.row()) out.emplace_back(int(q.i(0)), q.s(1));
  return out;
}

std::optional<Thread> MailStore::load_thread(const char* where, int64_t a, int64_t b) {
  std::string sql = std::string("SELECT id, folder, number, date, time, subject, responses FROM threads WHERE ") + where;
  Stmt q(db_, statements_, sql.c_str());
  q.bind(1, a).bind(2, b);
  if (!q.row()) return std::nullopt;
  Thread t;
  t.id = q.i(0);
  t.folder = uint16_t(q.i(1));
  t.number = uint16_t(q.i(2));
  t.date = uint16_t(q.i(3));
  t.time = uint16_t(q.i(4));
  t.subject = q.s(5);
  t.responses = uint16_t(q.i(6));
  Stmt p(db_, statements_, "SELECT author, date, time, text_position FROM posts WHERE thread = ? ORDER BY entry");
  p.bind(1, t.id);
  while (p.row()) t.posts.push_back(Post{p.s(0), uint16_t(p.i(1)), uint16_t(p.i(2)), uint32_t(p.i(3))});
  return t;
}

std::optional<Thread> MailStore::thread_after(int64_t id) {
  return load_thread("id > ?1 ORDER BY id LIMIT 1", id, 0);
}

std::optional<Thread> MailStore::thread_by_number(uint16_t folder, uint16_t number) {
  return load_thread("folder = ?1 AND number = ?2 ORDER BY id LIMIT 1", folder, number);
}

bool MailStore::write_posts(const Thread& t) {
  Stmt del(db_, statements_, "DELETE FROM posts WHERE thread = ?");
  del.bind(1, t.id);
  if (!del.done()) return false;
  for (size_t k = 0; k < t.posts.size(); ++k) {
    Stmt q(db_, statements_, "INSERT INTO posts (thread, entry, author, date, time, text_position) VALUES (?,?,?,?,?,?)");
    q.bind(1, t.id).bind(2, int64_t(k)).bind(3, t.posts[k].author).bind(4, t.posts[k].date);
    q.bind(5, t.posts[k].time).bind(6, t.posts[k].text_position);
    if (!q.done()) return false;
  }
  return true;
}

int64_t MailStore::add_thread(const Thread& t) {
  sqlite3_exec(db_, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
  Stmt q(db_, statements_, "INSERT INTO threads (folder, number, date, time, subject, responses) VALUES (?,?,?,?,?,?)");
  q.bind(1, t.folder).bind(2, t.number).bind(3, t.date).bind(4, t.time).bind(5, t.subject).bind(6, t.responses);
  Thread stored = t;
  bool ok = q.done();
  stored.id = ok ? sqlite3_last_insert_rowid(db_) : 0;
  ok = ok && write_posts(stored);
  sqlite3_exec(db_, ok ? "COMMIT" : "ROLLBACK", nullptr, nullptr, nullptr);
  return ok ? stored.id : 0;
}

bool MailStore::update_thread(const Thread& t) {
  sqlite3_exec(db_, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
  Stmt q(db_, statements_, "UPDATE threads SET folder=?2, number=?3, date=?4, time=?5, subject=?6, responses=?7 WHERE id=?1");
  q.bind(1, t.id).bind(2, t.folder).bind(3, t.number).bind(4, t.date).bind(5, t.time).bind(6, t.subject);
  q.bind(7, t.responses);
  bool ok = q.done() && sqlite3_changes(db_) == 1 && write_posts(t);
  sqlite3_exec(db_, ok ? "COMMIT" : "ROLLBACK", nullptr, nullptr, nullptr);
  return ok;
}

std::vector<Thread> MailStore::list_threads(int folder) {
  std::vector<Thread> out;
  int64_t id = 0;
  while (auto t = thread_after(id)) {
    id = t->id;
    if (t->folder == folder) out.push_back(std::move(*t));
  }
  return out;
}

std::optional<uint16_t> MailStore::post(uint16_t folder, std::optional<uint16_t> thread, const std::string& author,
                                        const std::string& subject, const std::string& text, uint16_t date,
                                        uint16_t time) {
  auto position = store_text(text);
  if (!position) return std::nullopt;
  Post p{author, date, time, *position};
  if (thread) {
    auto t = thread_by_number(folder, *thread);
    if (!t) return std::nullopt;
    t->posts.resize(size_t(t->responses) + 1);
    if (t->responses >= 99) {
      t->posts.erase(t->posts.begin() + 1);
      t->responses = 98;
    }
    t->posts.push_back(p);
    t->responses = uint16_t(t->responses + 1);
    t->date = date;
    t->time = time;
    return update_thread(*t) ? std::optional<uint16_t>(t->number) : std::nullopt;
  }
  Stmt q(db_, statements_, "SELECT coalesce(max(number), 0) FROM threads WHERE folder = ?");
  q.bind(1, folder);
  uint16_t number = uint16_t((q.row() ? q.i(0) : 0) + 1);
  Thread t;
  t.folder = folder;
  t.number = number;
  t.date = date;
  t.time = time;
  t.subject = subject;
  t.posts = {p};
  return add_thread(t) != 0 ? std::optional<uint16_t>(number) : std::nullopt;
}

std::optional<uint32_t> MailStore::store_text(const std::string& text) {
  Stmt q(db_, statements_, "INSERT INTO texts (body) VALUES (?)");
  q.bind(1, text);
  if (!q.done()) return std::nullopt;
  int64_t position = sqlite3_last_insert_rowid(db_);
  if (position <= 0 || position > int64_t(UINT32_MAX)) return std::nullopt;
  return uint32_t(position);
}

std::optional<std::string> MailStore::read_text(uint32_t position) {
  Stmt q(db_, statements_, "SELECT body FROM texts WHERE position = ?");
  q.bind(1, position);
  if (!q.row()) return std::nullopt;
  return q.s(0);
}

int64_t MailStore::add_file(const CatalogueFile& f) {
  Stmt q(db_, statements_, "INSERT INTO files (library, name, size, upload_date, description) VALUES (?,?,?,?,?)");
  q.bind(1, f.library).bind_text(2, f.name).bind(3, f.size).bind(4, f.upload_date).bind(5, f.description);
  return q.done() ? sqlite3_last_insert_rowid(db_) : 0;
}

std::optional<CatalogueFile> MailStore::file_after(int64_t id) {
  Stmt q(db_, statements_, "SELECT id, library, name, size, upload_date, description FROM files WHERE id > ? ORDER BY id LIMIT 1");
  q.bind(1, id);
  if (!q.row()) return std::nullopt;
  return CatalogueFile{q.i(0), uint16_t(q.i(1)), q.s(2), uint32_t(q.i(3)), uint16_t(q.i(4)), q.s(5)};
}

}  // namespace board
