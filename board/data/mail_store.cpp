/*
 * Keeps a board's e-mail, folders, threads with their posts, and file catalogue in one SQLite
 * database, board.db. A post row holds only its author, time and a position; the text itself lies
 * in a table of its own under that position. Lists are walked by handing the last id seen back to
 * the next call. Reads may share one transaction opened by begin_read, and writes that go through
 * begin() end it first, take the write lock, and are closed by finish(). Queries run through Stmt,
 * which lends out prepared statements from the store's cache.
 */
#include "board/data/mail_store.h"
#include "board/base/private_file.h"

#include <algorithm>
#include <chrono>
#include <sqlite3.h>

#include <algorithm>
#include <map>
#include <set>
#include <tuple>
#include <unordered_map>

namespace board {
namespace {

// Runs at every opening, so each statement must do nothing on a board that has its tables already.
// AUTOINCREMENT never gives an id out twice, which the walks by "id greater than the last one"
// rely on. In posts, entry 0 is the opening post and entry n the n-th response. Subjects, authors
// and bodies are blobs, kept byte for byte without a text encoding.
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
CREATE INDEX IF NOT EXISTS threads_by_time ON threads (date, time);
CREATE TABLE IF NOT EXISTS posts (
  thread INTEGER NOT NULL REFERENCES threads (id) ON DELETE CASCADE,
  entry INTEGER NOT NULL,
  author BLOB NOT NULL,
  date INTEGER NOT NULL,
  time INTEGER NOT NULL,
  text_position INTEGER NOT NULL,
  PRIMARY KEY (thread, entry)
);
CREATE INDEX IF NOT EXISTS posts_by_time ON posts (date, time, thread, entry);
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
  // The statement leaves the cache while it is in use. A second Stmt with the same SQL, alive at
  // the same time, therefore prepares its own and cannot disturb the first one's position or
  // bindings.
  Stmt(sqlite3* db, MailStore::Statements& cache, const char* sql) : cache_(cache), sql_(sql) {
    auto it = cache_.find(sql_);
    if (it != cache_.end()) {
      s_ = it->second;
      cache_.erase(it);
    } else {
      // When this fails s_ stays null, and row() and done() both answer false: the caller sees no
      // row or a failed write.
      sqlite3_prepare_v2(db, sql, -1, &s_, nullptr);
    }
  }
  ~Stmt() {
    if (!s_) return;
    // Without the reset a query left half read would keep its hold on the database; without
    // clearing, the next user of the statement would inherit old values, since a reset keeps them.
    sqlite3_reset(s_);
    sqlite3_clear_bindings(s_);
    // emplace does not replace an entry. Of two statements with the same SQL, the first one done
    // goes back into the cache and the other is finalized here.
    if (!cache_.emplace(std::move(sql_), s_).second) sqlite3_finalize(s_);
  }
  // A copy would put back or finalize the same statement twice.
  Stmt(const Stmt&) = delete;
  Stmt& operator=(const Stmt&) = delete;
  Stmt& bind(int i, int64_t v) {
    sqlite3_bind_int64(s_, i, v);
    return *this;
  }
  // For BLOB columns. SQLITE_TRANSIENT has SQLite take its own copy, so a temporary string may be
  // passed.
  Stmt& bind(int i, const std::string& v) {
    sqlite3_bind_blob(s_, i, v.data(), int(v.size()), SQLITE_TRANSIENT);
    return *this;
  }
  // For TEXT columns and comparisons with them: in SQLite a blob never equals a text, so a
  // recipient bound with bind() would match no row.
  Stmt& bind_text(int i, const std::string& v) {
    sqlite3_bind_text(s_, i, v.data(), int(v.size()), SQLITE_TRANSIENT);
    return *this;
  }
  // False at the end of the rows and on an error alike.
  bool row() { return sqlite3_step(s_) == SQLITE_ROW; }
  // For statements that give no rows; a broken constraint or a lock not obtained answers false.
  bool done() { return sqlite3_step(s_) == SQLITE_DONE; }
  int64_t i(int c) { return sqlite3_column_int64(s_, c); }
  // SQLite answers a null pointer for an empty blob, hence the test. The length comes from the
  // column and not from a terminator, so zero bytes inside a text survive.
  std::string s(int c) {
    const void* p = sqlite3_column_blob(s_, c);
    return p ? std::string(static_cast<const char*>(p), size_t(sqlite3_column_bytes(s_, c))) : std::string();
  }

 private:
  MailStore::Statements& cache_;
  std::string sql_;
  sqlite3_stmt* s_ = nullptr;
};

// email_of reads these columns by their place, so the two must change together.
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

// Gives every thread a number of its own within its folder and makes the database keep it so.  A
// board made before the numbers were kept unique may hold two threads with one number: the one
// made first keeps it, each later one takes the folder's next free number above its highest, and
// every change is logged.
bool unique_thread_numbers(sqlite3* db, const MailStore::Log& log, std::string& error) {
  // SQLite allocates the message, so it goes back through sqlite3_free, which accepts null.
  auto exec = [&](const char* sql) {
    char* message = nullptr;
    if (sqlite3_exec(db, sql, nullptr, nullptr, &message) == SQLITE_OK) return true;
    error = std::string("board.db: ") + (message ? message : sqlite3_errmsg(db));
    sqlite3_free(message);
    return false;
  };
  // The unique index doubles as the mark that this work is done. Plain SQLite calls serve here
  // because the store, and with it the statement cache, does not exist yet.
  auto has_index = [&] {
    sqlite3_stmt* q = nullptr;
    sqlite3_prepare_v2(db, "SELECT 1 FROM sqlite_master WHERE type = 'index' AND name = 'threads_by_number_unique'", -1,
                       &q, nullptr);
    bool found = q && sqlite3_step(q) == SQLITE_ROW;
    sqlite3_finalize(q);
    return found;
  };
  // The usual case: the board opens without asking for the write lock.
  if (has_index()) return true;
  // Takes the write lock at once, so that no other process can add a thread between the reading of
  // the numbers and the making of the index.
  if (!exec("BEGIN IMMEDIATE")) return false;
  if (has_index()) return exec("COMMIT");  // another process made it meanwhile

  struct Doubled {
    int64_t id, folder, number;
    std::string subject;
  };
  std::vector<Doubled> doubled;
  // Filled from all threads before any is renumbered, so a new number cannot collide with a thread
  // that comes later in the list.
  std::map<int64_t, std::set<int64_t>> taken;  // per folder, the numbers in use
  sqlite3_stmt* q = nullptr;
  // Ordered by id, so the thread made first is the one that finds its number free. The subject is
  // a blob and is cast only for the log line.
  bool ok = sqlite3_prepare_v2(db, "SELECT id, folder, number, CAST(subject AS TEXT) FROM threads ORDER BY id", -1, &q,
                               nullptr) == SQLITE_OK;
  while (ok && sqlite3_step(q) == SQLITE_ROW) {
    int64_t id = sqlite3_column_int64(q, 0), folder = sqlite3_column_int64(q, 1), number = sqlite3_column_int64(q, 2);
    const unsigned char* subject = sqlite3_column_text(q, 3);
    // insert answers false when the folder has the number already. With 1, 2, 2, 3 in a folder,
    // the second 2 is put aside and later becomes 4.
    if (!taken[folder].insert(number).second)
      doubled.push_back({id, folder, number, subject ? reinterpret_cast<const char*>(subject) : ""});
  }
  sqlite3_finalize(q);
  for (const Doubled& t : doubled) {
    std::set<int64_t>& used = taken[t.folder];
    // The set is never empty here, since the number this thread shares is in it.
    int64_t number = *used.rbegin() + 1;
    // Above the highest number that a thread's word can hold, the lowest free one serves.
    if (number > 0xFFFF)
      for (number = 1; number <= 0xFFFF && used.count(number); ++number) {
      }
    // Only reached with this value when the search from 1 found every number up to 65535 in use.
    if (number > 0xFFFF) {
      ok = false;
      error = "board.db: folder " + std::to_string(t.folder) + " has no free thread number left";
      break;
    }
    sqlite3_stmt* u = nullptr;
    ok = sqlite3_prepare_v2(db, "UPDATE threads SET number = ?2 WHERE id = ?1", -1, &u, nullptr) == SQLITE_OK;
    if (ok) {
      sqlite3_bind_int64(u, 1, t.id);
      sqlite3_bind_int64(u, 2, number);
      ok = sqlite3_step(u) == SQLITE_DONE;
    }
    sqlite3_finalize(u);
    if (!ok) {
      error = std::string("board.db: ") + sqlite3_errmsg(db);
      break;
    }
    // The next doubled thread of the same folder must not get this number too.
    used.insert(number);
    if (log)
      log("board.db: folder " + std::to_string(t.folder) + " had two threads numbered " + std::to_string(t.number) +
          "; the later one (\"" + t.subject + "\") is now number " + std::to_string(number));
  }
  // Creating the index fails if a double is left. From then on it refuses new ones, and
  // insert_thread reports that refusal as a taken number.
  ok = ok && exec("DROP INDEX IF EXISTS threads_by_number") &&
       exec("CREATE UNIQUE INDEX threads_by_number_unique ON threads (folder, number)");
  if (!ok) {
    // Takes back the renumbering done so far; error is set already by the step that failed.
    sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
    return false;
  }
  return exec("COMMIT");
}

// A thread's heading (without its posts) from a row whose columns are id, folder, number, date,
// time, subject and responses.
Thread thread_heading(Stmt& q) {
  Thread t;
  t.id = q.i(0);
  t.folder = uint16_t(q.i(1));
  t.number = uint16_t(q.i(2));
  t.date = uint16_t(q.i(3));
  t.time = uint16_t(q.i(4));
  t.subject = q.s(5);
  t.responses = uint16_t(q.i(6));
  return t;
}

}  // namespace

// Answers nullptr with the reason in error. The order matters: the tables must exist before the
// thread numbers are looked at, and each early return closes the connection itself, as no store
// owns it yet.
std::unique_ptr<MailStore> MailStore::open(const std::filesystem::path& dir, std::string& error, const Log& log) {
  sqlite3* db = nullptr;
  if (sqlite3_open((dir / "board.db").string().c_str(), &db) != SQLITE_OK) {
    error = "cannot open board.db";
    // SQLite usually hands out a connection even when opening fails, and it has to be closed all
    // the same.
    sqlite3_close(db);
    return nullptr;
  }
  // Another process may hold the lock for a moment: a statement waits up to five seconds for it
  // before it fails.
  sqlite3_busy_timeout(db, 5000);
  keep_private(dir / "board.db");  // password hashes and private mail: the owner's alone
  // The foreign_keys setting belongs to the connection and not to the file, so it is made at every
  // opening; without it the ON DELETE CASCADE of the posts may have no effect.
  char* message = nullptr;
  if (sqlite3_exec(db, kSchema, nullptr, nullptr, &message) != SQLITE_OK ||
      sqlite3_exec(db, "PRAGMA foreign_keys = ON", nullptr, nullptr, &message) != SQLITE_OK) {
    error = std::string("board.db: ") + (message ? message : "cannot create the tables");
    sqlite3_free(message);
    sqlite3_close(db);
    return nullptr;
  }
  if (!unique_thread_numbers(db, log, error)) {
    sqlite3_close(db);
    return nullptr;
  }
  // From here the store owns the connection, and its destructor closes it.
  return std::unique_ptr<MailStore>(new MailStore(db));
}

MailStore::~MailStore() {
  end_read();
  // sqlite3_close refuses a connection that still has prepared statements, so the cached ones go
  // first.
  for (auto& [sql, statement] : statements_) sqlite3_finalize(statement);
  sqlite3_close(db_);
}

// Lets a burst of reads share one transaction and so one state of the database. With max_age_ms
// 100, a transaction begun 60 ms ago is kept, while one begun 150 ms ago is ended and a new one
// begun, which can see what other connections have written since.
void MailStore::begin_read(int max_age_ms) {
  auto now = std::chrono::steady_clock::now();
  if (reading_ && now - read_since_ < std::chrono::milliseconds(max_age_ms)) return;
  end_read();
  // Inside a transaction of the caller's own (a write in progress) there is nothing to begin.
  if (!sqlite3_get_autocommit(db_)) return;
  // DEFERRED takes no lock yet: the state is fixed by the first read that follows, not by this
  // line.
  reading_ = sqlite3_exec(db_, "BEGIN DEFERRED", nullptr, nullptr, nullptr) == SQLITE_OK;
  // Gives each read transaction its own number, by which snapshot() tells one from the next.
  if (reading_) ++read_transactions_;
  read_since_ = now;
}

MailStore::Snapshot MailStore::snapshot() const {
  // The count of rows written covers every write, also one made inside the read transaction.
  // A read transaction ended under the store's feet (a COMMIT of a statement of its own) is none.
  const bool open = reading_ && !sqlite3_get_autocommit(db_);
  // SQLite's count covers this connection's writes alone. Inside one open read transaction that is
  // enough, as other connections' commits stay unseen there; with 0 as the first value, writes
  // from elsewhere may have gone unnoticed.
  return Snapshot{open ? read_transactions_ : 0, sqlite3_total_changes64(db_)};
}

void MailStore::end_read() {
  if (!reading_) return;
  // Cleared before the COMMIT and whatever its result, so a second call does nothing.
  reading_ = false;
  sqlite3_exec(db_, "COMMIT", nullptr, nullptr, nullptr);
}

// Answers the new id, or 0 with the reason in error_; ids start at 1. The read transaction has to
// end first: a write inside it would stay uncommitted until the burst is over, and would fail if
// another connection had written since the transaction's first read.
int64_t MailStore::add_email(const Email& e) {
  end_read();
  Stmt q(db_, statements_, "INSERT INTO email (recipient, sender, subject, date, time, state, text) VALUES (?,?,?,?,?,?,?)");
  q.bind_text(1, e.recipient).bind_text(2, e.sender).bind_text(3, e.subject).bind(4, e.date).bind(5, e.time);
  q.bind(6, e.state).bind(7, e.text);
  if (q.done()) return sqlite3_last_insert_rowid(db_);
  error_ = sqlite3_errmsg(db_);
  return 0;
}

// Walks all e-mail in the order of recipient, then id, and goes on from one recipient to the next.
// With e-mails 3 and 7 for Ann and 5 for Bob: after Ann, 3 comes 7; after Ann, 7 comes Bob's 5;
// after Bob, 5 there is none. Letter case does not count, by the column's collation.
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

// Stays with one recipient, unlike email_from, and reads all of them with one query. The walk ends
// when take answers false.
void MailStore::emails_after(const std::string& recipient, int64_t id, const std::function<bool(const Email&)>& take) {
  std::string sql = std::string("SELECT ") + kEmailColumns + " FROM email WHERE recipient = ?1 AND id > ?2 ORDER BY id";
  Stmt q(db_, statements_, sql.c_str());
  q.bind_text(1, recipient).bind(2, id);
  while (q.row() && take(email_of(q))) {
  }
}

std::optional<Email> MailStore::email_by_id(int64_t id) {
  std::string sql = std::string("SELECT ") + kEmailColumns + " FROM email WHERE id = ?";
  Stmt q(db_, statements_, sql.c_str());
  q.bind(1, id);
  if (!q.row()) return std::nullopt;
  return email_of(q);
}

// An UPDATE that finds no row still ends without an error, so the count of changed rows is what
// tells an unknown id.
bool MailStore::update_email(const Email& e) {
  end_read();
  Stmt q(db_, statements_, "UPDATE email SET recipient=?2, sender=?3, subject=?4, date=?5, time=?6, state=?7, text=?8 WHERE id=?1");
  q.bind(1, e.id).bind_text(2, e.recipient).bind_text(3, e.sender).bind_text(4, e.subject);
  q.bind(5, e.date).bind(6, e.time).bind(7, e.state).bind(8, e.text);
  return q.done() && sqlite3_changes(db_) == 1;
}

// An empty recipient lists everybody's e-mail, grouped by recipient.
std::vector<Email> MailStore::list_email(const std::string& recipient) {
  std::string sql = std::string("SELECT ") + kEmailColumns + " FROM email WHERE ?1 = '' OR recipient = ?1" +
                    " ORDER BY recipient COLLATE NOCASE, id";
  Stmt q(db_, statements_, sql.c_str());
  q.bind_text(1, recipient);
  std::vector<Email> out;
  while (q.row()) out.push_back(email_of(q));
  return out;
}

// Adds the folder or renames the one with this number. A number outside 0 to 63 breaks the table's
// CHECK, which the conflict clause does not cover, and answers false.
bool MailStore::set_folder(int number, const std::string& name) {
  end_read();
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

// The condition becomes part of the SQL text, so it has to be a fixed string that takes its values
// as ?1 and ?2; each different text is one more entry in the statement cache.
std::optional<Thread> MailStore::load_thread(const char* where, int64_t a, int64_t b) {
  std::string sql = std::string("SELECT id, folder, number, date, time, subject, responses FROM threads WHERE ") + where;
  Stmt q(db_, statements_, sql.c_str());
  // thread_after's condition has no ?2: SQLite refuses that second value and the query runs
  // without it.
  q.bind(1, a).bind(2, b);
  if (!q.row()) return std::nullopt;
  Thread t = thread_heading(q);
  // By entry, so that posts[0] is the opening post and posts[n] response n, provided that the
  // stored entries have no gap.
  Stmt p(db_, statements_, "SELECT author, date, time, text_position FROM posts WHERE thread = ? ORDER BY entry");
  p.bind(1, t.id);
  while (p.row()) t.posts.push_back(Post{p.s(0), uint16_t(p.i(1)), uint16_t(p.i(2)), uint32_t(p.i(3))});
  return t;
}

// A walk over all threads starts with 0 and passes the id of each thread it gets.
std::optional<Thread> MailStore::thread_after(int64_t id) {
  return load_thread("id > ?1 ORDER BY id LIMIT 1", id, 0);
}

std::optional<Thread> MailStore::thread_by_number(uint16_t folder, uint16_t number) {
  return load_thread("folder = ?1 AND number = ?2 ORDER BY id LIMIT 1", folder, number);
}

// Writes the thread's posts over those stored: only the entries that differ, so that a response
// costs one row and not the thread's whole list again.
bool MailStore::write_posts(const Thread& t) {
  // A thread is its opening post and its responses: none is stored without the first.
  if (t.posts.empty()) {
    error_ = "a thread without its opening post";
    return false;
  }
  // Belongs inside a transaction of the caller's, since a failure half way leaves some entries
  // written. Example: taking response 2 out of a thread with entries 0 to 5 leaves 0 and 1
  // untouched, writes the old 3, 4 and 5 over 2, 3 and 4, and deletes entry 5.
  std::vector<Post> stored;
  {
    Stmt q(db_, statements_, "SELECT author, date, time, text_position FROM posts WHERE thread = ? ORDER BY entry");
    q.bind(1, t.id);
    while (q.row()) stored.push_back(Post{q.s(0), uint16_t(q.i(1)), uint16_t(q.i(2)), uint32_t(q.i(3))});
  }
  auto same = [](const Post& a, const Post& b) {
    return a.author == b.author && a.date == b.date && a.time == b.time && a.text_position == b.text_position;
  };
  for (size_t k = 0; k < t.posts.size(); ++k) {
    if (k < stored.size() && same(stored[k], t.posts[k])) continue;
    Stmt q(db_, statements_,
           "INSERT INTO posts (thread, entry, author, date, time, text_position) VALUES (?,?,?,?,?,?)"
           " ON CONFLICT (thread, entry) DO UPDATE SET author = excluded.author, date = excluded.date,"
           " time = excluded.time, text_position = excluded.text_position");
    q.bind(1, t.id).bind(2, int64_t(k)).bind(3, t.posts[k].author).bind(4, t.posts[k].date);
    q.bind(5, t.posts[k].time).bind(6, t.posts[k].text_position);
    if (!q.done()) return false;
  }
  // The list became shorter: what lies past its new end would otherwise still be read as posts.
  if (stored.size() > t.posts.size()) {
    Stmt del(db_, statements_, "DELETE FROM posts WHERE thread = ? AND entry >= ?");
    del.bind(1, t.id).bind(2, int64_t(t.posts.size()));
    if (!del.done()) return false;
  }
  return true;
}

// BEGIN IMMEDIATE takes the write lock before anything is read, so what a method reads after it
// still holds when it writes. Every begin() that succeeds needs one finish() or a ROLLBACK.
bool MailStore::begin() {
  end_read();  // a write ends the burst's read transaction first
  if (sqlite3_exec(db_, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) == SQLITE_OK) return true;
  error_ = sqlite3_errmsg(db_);
  return false;
}

// True only when the changes are committed; a failed step and a failed COMMIT both end in the
// rollback.
bool MailStore::finish(bool ok) {
  if (ok && sqlite3_exec(db_, "COMMIT", nullptr, nullptr, nullptr) == SQLITE_OK) return true;
  error_ = sqlite3_errmsg(db_);  // before the rollback answers "not an error"
  sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
  return false;
}

// Works inside the caller's transaction and leaves it open; 0 tells the caller to roll back. The
// id in t is ignored.
int64_t MailStore::insert_thread(const Thread& t, bool* number_taken) {
  Stmt q(db_, statements_, "INSERT INTO threads (folder, number, date, time, subject, responses) VALUES (?,?,?,?,?,?)");
  q.bind(1, t.folder).bind(2, t.number).bind(3, t.date).bind(4, t.time).bind(5, t.subject).bind(6, t.responses);
  if (!q.done()) {
    // The plain error code would not tell one broken constraint from another. The new row gets its
    // own id, so the unique index on folder and number is the one that can fail here.
    if (number_taken) *number_taken = sqlite3_extended_errcode(db_) == SQLITE_CONSTRAINT_UNIQUE;
    return 0;
  }
  Thread stored = t;
  // Has to be read before write_posts, whose own inserts change the last row id.
  stored.id = sqlite3_last_insert_rowid(db_);
  return write_posts(stored) ? stored.id : 0;
}

// number_taken may be null. It is cleared first, so after a 0 it tells a taken number from other
// failures.
int64_t MailStore::add_thread(const Thread& t, bool* number_taken) {
  if (number_taken) *number_taken = false;
  if (!begin()) return 0;
  int64_t id = insert_thread(t, number_taken);
  return finish(id != 0) ? id : 0;
}

std::string MailStore::last_error() const { return error_; }

bool MailStore::update_thread(const Thread& t) {
  if (!begin()) return false;
  return finish(rewrite_thread(t));
}

// Inside the caller's transaction, like insert_thread. The count of changed rows must be tested
// before write_posts runs further statements; an id that does not exist fails there.
bool MailStore::rewrite_thread(const Thread& t) {
  Stmt q(db_, statements_, "UPDATE threads SET folder=?2, number=?3, date=?4, time=?5, subject=?6, responses=?7 WHERE id=?1");
  q.bind(1, t.id).bind(2, t.folder).bind(3, t.number).bind(4, t.date).bind(5, t.time).bind(6, t.subject);
  q.bind(7, t.responses);
  return q.done() && sqlite3_changes(db_) == 1 && write_posts(t);
}

// Text and thread go into one transaction, so a refused thread number leaves no text behind. t is
// a copy because its opening post is given the text's position here.
MailStore::Posted MailStore::add_thread_with_text(Thread t, const std::string& text, uint32_t* position) {
  if (t.posts.empty()) t.posts.push_back(Post{});
  if (!begin()) return Posted::failed;
  bool taken = false;
  const std::optional<uint32_t> stored = insert_text(text);
  if (stored) t.posts[0].text_position = *stored;
  // Without a stored text no thread is tried, and taken stays false.
  if (!finish(stored && insert_thread(t, &taken) != 0)) return taken ? Posted::number_taken : Posted::failed;
  // Set only after the commit, so the caller never gets the position of a text that was rolled
  // back.
  if (position) *position = *stored;
  return Posted::stored;
}

MailStore::Posted MailStore::add_response(uint16_t folder, uint16_t number, Post p, const std::string& text,
                                          uint32_t* position) {
  if (!begin()) return Posted::failed;
  // A thread with room for the response, whose posts are all there: the response is one more
  // row, without the thread's other posts read or written again.
  int64_t id = 0, responses = -1, last_entry = -2;
  {
    Stmt q(db_, statements_, "SELECT id, responses FROM threads WHERE folder = ?1 AND number = ?2 ORDER BY id LIMIT 1");
    q.bind(1, folder).bind(2, number);
    if (q.row()) id = q.i(0), responses = q.i(1);
  }
  if (id != 0) {
    Stmt q(db_, statements_, "SELECT max(entry) FROM posts WHERE thread = ?");
    q.bind(1, id);
    if (q.row()) last_entry = q.i(0);
  }
  // Entries 0 to n for n responses: with 4 responses the last entry is 4, and the new post becomes
  // entry 5. A full thread, or one whose count and entries disagree, takes the longer way below.
  if (id != 0 && responses >= 0 && responses < 99 && last_entry == responses) {
    const std::optional<uint32_t> stored = insert_text(text);
    bool ok = stored.has_value();
    if (ok) {
      Stmt q(db_, statements_, "INSERT INTO posts (thread, entry, author, date, time, text_position) VALUES (?,?,?,?,?,?)");
      q.bind(1, id).bind(2, responses + 1).bind(3, p.author).bind(4, p.date).bind(5, p.time).bind(6, *stored);
      ok = q.done();
    }
    if (ok) {
      // The thread takes the time of its latest response. The searches for new posts start from
      // the threads' times and would otherwise pass over an old thread with a fresh response.
      Stmt q(db_, statements_, "UPDATE threads SET responses = ?2, date = ?3, time = ?4 WHERE id = ?1");
      q.bind(1, id).bind(2, responses + 1).bind(3, p.date).bind(4, p.time);
      ok = q.done() && sqlite3_changes(db_) == 1;
    }
    if (!finish(ok)) return Posted::failed;
    if (position) *position = *stored;
    return Posted::stored;
  }
  // Still inside the transaction begun above, so the thread cannot change before it is written
  // back.
  std::optional<Thread> t = thread_by_number(folder, number);
  if (!t) {
    // Nothing was written; finish(false) would put a database message in error_ for what is an
    // ordinary answer.
    sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
    return Posted::no_thread;
  }
  const std::optional<uint32_t> stored = insert_text(text);
  if (stored) {
    p.text_position = *stored;
    // A thread keeps 99 responses: a full one gives up its oldest.
    uint16_t responses = std::min<uint16_t>(t->responses, 99);
    // Brings the list in line with the count: surplus entries fall away and missing ones become
    // empty posts.
    t->posts.resize(size_t(responses) + 1);
    // Entry 0 is the opening post and stays, so the oldest response is entry 1. From 100 entries
    // 99 remain, the new post makes 100 again, and the count goes from 98 back to 99.
    if (responses >= 99) {
      t->posts.erase(t->posts.begin() + 1);
      responses = 98;
    }
    t->posts.push_back(p);
    t->responses = uint16_t(responses + 1);
    t->date = p.date;
    t->time = p.time;
  }
  if (!finish(stored && rewrite_thread(*t))) return Posted::failed;
  if (position) *position = *stored;
  return Posted::stored;
}

// Loads every thread of the board with its posts and keeps those of the folder, so the cost grows
// with the whole board. The result is in the order of the ids.
std::vector<Thread> MailStore::list_threads(int folder) {
  std::vector<Thread> out;
  int64_t id = 0;
  while (auto t = thread_after(id)) {
    id = t->id;
    if (t->folder == folder) out.push_back(std::move(*t));
  }
  return out;
}

// The posts are left empty, so a thread from here cannot be handed to update_thread: write_posts
// refuses a thread without its opening post.
std::vector<Thread> MailStore::thread_headings() {
  Stmt q(db_, statements_, "SELECT id, folder, number, date, time, subject, responses FROM threads ORDER BY id");
  std::vector<Thread> out;
  while (q.row()) {
    Thread t = thread_heading(q);
    out.push_back(std::move(t));
  }
  return out;
}

// A thread counts as new by its own time, and its opening post then comes along even if it is
// older. For a start at day 100, a thread opened on day 98 with responses on days 99 and 101 gives
// entries 0 and 2, if its time is that of the last response.
std::vector<NewPostEntry> MailStore::new_posts(uint16_t day, uint16_t time) {
  // The threads come by their time's index and are put in their order after; a thread's entries
  // past its number of responses (or the 99 a thread keeps) are not its posts.
  Stmt q(db_, statements_,
         "SELECT t.folder, t.number, t.date, t.time, p.entry, p.date, p.time, p.text_position"
         " FROM threads AS t INDEXED BY threads_by_time JOIN posts AS p ON p.thread = t.id"
         " WHERE (t.date, t.time) > (?1, ?2) AND p.entry <= min(t.responses, 99)"
         " AND (p.entry = 0 OR (p.date, p.time) > (?1, ?2)) ORDER BY t.id, p.entry");
  q.bind(1, day).bind(2, time);
  std::vector<NewPostEntry> out;
  while (q.row()) {
    NewPostEntry e;
    e.folder = uint16_t(q.i(0));
    e.number = uint16_t(q.i(1));
    e.response = uint16_t(q.i(4));
    e.date = uint16_t(q.i(5));
    e.time = uint16_t(q.i(6));
    e.text_position = uint32_t(q.i(7));
    // The opening post is ordered by its thread's time, a response by its own; date and time in
    // the entry remain the post's own.
    const int64_t order_day = e.response == 0 ? q.i(2) : e.date, order_time = e.response == 0 ? q.i(3) : e.time;
    // Day in the upper 16 bits and time in the lower, so comparing two numbers compares day first,
    // then time.
    e.order = uint32_t(order_day) << 16 | uint32_t(order_time & 0xFFFF);
    out.push_back(e);
  }
  return out;
}

namespace {

// The next post of one of walk_new_posts's two runs (opening posts by their threads' time,
// responses by their own), with the key the runs merge by.
struct WalkRow {
  // False once the run has no more rows; the other fields then hold old values.
  bool at = false;
  uint32_t order = 0;
  int64_t thread = 0;
  NewPostEntry entry;
};

// The same order as the ORDER BY of both runs, on which the merge depends. At equal times the
// lower thread id goes first, then the lower entry, so an opening post comes before its responses.
bool before(const WalkRow& a, const WalkRow& b) {
  return std::tie(a.order, a.thread, a.entry.response) < std::tie(b.order, b.thread, b.entry.response);
}

}  // namespace

// Visits the same posts as new_posts, but in the order of time. Two queries, each delivered in
// order, are merged row by row, so no list is built, and visit can stop the walk by answering
// false.
void MailStore::walk_new_posts(uint32_t since, bool newest_first, const std::function<bool(const NewPostEntry&)>& visit) {
  // Columns: thread id, folder, number, entry, order day, order time, post day, post time, text position.
  const char* openings =
      newest_first
          ? "SELECT t.id, t.folder, t.number, 0, t.date, t.time, p.date, p.time, p.text_position"
            " FROM threads AS t INDEXED BY threads_by_time CROSS JOIN posts AS p ON p.thread = t.id AND p.entry = 0"
            " WHERE (t.date, t.time) > (?1, ?2) ORDER BY t.date DESC, t.time DESC, t.id DESC"
          : "SELECT t.id, t.folder, t.number, 0, t.date, t.time, p.date, p.time, p.text_position"
            " FROM threads AS t INDEXED BY threads_by_time CROSS JOIN posts AS p ON p.thread = t.id AND p.entry = 0"
            " WHERE (t.date, t.time) > (?1, ?2) ORDER BY t.date, t.time, t.id";
  // CROSS JOIN makes SQLite keep posts as the outer table, so the rows come in the order of the
  // time index. The test of the thread's time leaves out responses whose thread is not new itself.
  const char* responses =
      newest_first
          ? "SELECT p.thread, t.folder, t.number, p.entry, p.date, p.time, p.date, p.time, p.text_position"
            " FROM posts AS p INDEXED BY posts_by_time CROSS JOIN threads AS t ON t.id = p.thread"
            " WHERE (p.date, p.time) > (?1, ?2) AND p.entry >= 1 AND p.entry <= min(t.responses, 99)"
            " AND (t.date, t.time) > (?1, ?2) ORDER BY p.date DESC, p.time DESC, p.thread DESC, p.entry DESC"
          : "SELECT p.thread, t.folder, t.number, p.entry, p.date, p.time, p.date, p.time, p.text_position"
            " FROM posts AS p INDEXED BY posts_by_time CROSS JOIN threads AS t ON t.id = p.thread"
            " WHERE (p.date, p.time) > (?1, ?2) AND p.entry >= 1 AND p.entry <= min(t.responses, 99)"
            " AND (t.date, t.time) > (?1, ?2) ORDER BY p.date, p.time, p.thread, p.entry";
  Stmt a(db_, statements_, openings), b(db_, statements_, responses);
  // The packed start is split again: 0x00640005 is day 100, time 5.
  a.bind(1, int64_t(since >> 16)).bind(2, int64_t(since & 0xFFFF));
  b.bind(1, int64_t(since >> 16)).bind(2, int64_t(since & 0xFFFF));
  auto step = [](Stmt& q, WalkRow& r) {
    r.at = q.row();
    if (!r.at) return;
    r.thread = q.i(0);
    r.entry.folder = uint16_t(q.i(1));
    r.entry.number = uint16_t(q.i(2));
    r.entry.response = uint16_t(q.i(3));
    r.order = uint32_t(q.i(4)) << 16 | uint32_t(q.i(5) & 0xFFFF);
    r.entry.date = uint16_t(q.i(6));
    r.entry.time = uint16_t(q.i(7));
    r.entry.text_position = uint32_t(q.i(8));
    r.entry.order = r.order;
  };
  WalkRow ra, rb;
  step(a, ra);
  step(b, rb);
  while (ra.at || rb.at) {
    // Takes the opening when the responses have run out or when it goes first; for newest first
    // the comparison is turned round. The two never tie, as openings have entry 0 and responses at
    // least 1.
    const bool take_a = !rb.at || (ra.at && (newest_first ? before(rb, ra) : before(ra, rb)));
    WalkRow& r = take_a ? ra : rb;
    if (!visit(r.entry)) return;
    // Only the run whose post was visited moves on; the other one's row still waits for its turn.
    step(take_a ? a : b, r);
  }
}

// Counts, per folder, the posts that walk_new_posts would visit after since, limited to an order
// of at least from and to the folders whose bit is set in taken (bit 3 for folder 3). Folders
// without such a post are missing from the map. lowest, if given, gets the smallest order counted,
// or 0 when there is none.
std::map<uint16_t, uint32_t> MailStore::count_new_posts(uint32_t since, uint32_t from, uint64_t taken, uint32_t* lowest) {
  // The threads with new posts, by their index; then the responses by the index on the posts'
  // time, which holds their thread and entry: no post is read.  Every stored thread has its
  // opening post (write_posts stores no thread without one).
  struct ThreadOf {
    // last_entry is the highest entry that still counts as a response; new_ tells a filled place
    // of the table from a gap between ids.
    uint16_t folder = 0, last_entry = 0;
    bool new_ = false;
  };
  std::vector<std::pair<int64_t, ThreadOf>> found;
  std::map<uint16_t, uint32_t> counts;
  uint32_t low = 0;
  auto lower = [&](uint32_t order) {
    if (low == 0 || order < low) low = order;
  };
  Stmt t(db_, statements_,
         "SELECT t.id, t.folder, t.date, t.time, min(t.responses, 99) FROM threads AS t INDEXED BY threads_by_time"
         " WHERE (t.date, t.time) > (?1, ?2)");
  t.bind(1, int64_t(since >> 16)).bind(2, int64_t(since & 0xFFFF));
  int64_t first_id = INT64_MAX, last_id = INT64_MIN;
  while (t.row()) {
    const int64_t folder = t.i(1);
    // The range is tested before the shift, since shifting a 64-bit value by 64 or more is
    // undefined.
    if (folder < 0 || folder > 63 || !(taken >> folder & 1)) continue;
    const int64_t id = t.i(0);
    // Noted before the test against from: a thread whose opening does not count can still have
    // responses that do.
    found.emplace_back(id, ThreadOf{uint16_t(folder), uint16_t(t.i(4)), true});
    first_id = std::min(first_id, id);
    last_id = std::max(last_id, id);
    const uint32_t order = uint32_t(t.i(2)) << 16 | uint32_t(t.i(3) & 0xFFFF);
    if (order >= from) {
      ++counts[uint16_t(folder)];
      lower(order);
    }
  }
  // Without a new thread no response can count, and the id range below would have no meaning.
  if (found.empty()) {
    if (lowest) *lowest = low;
    return counts;
  }
  // The threads by their id: a table from the lowest id to the highest when they lie close
  // together (the new threads are mostly the latest), else a hash.
  const bool dense = uint64_t(last_id - first_id) < 4 * found.size() + 1024;
  std::vector<ThreadOf> by_offset;
  std::unordered_map<int64_t, ThreadOf> by_id;
  if (dense) {
    by_offset.resize(size_t(last_id - first_id) + 1);
    for (const auto& [id, info] : found) by_offset[size_t(id - first_id)] = info;
  } else {
    by_id.insert(found.begin(), found.end());
  }
  // Null for a thread that is not new or lies in a folder not asked for, so its responses are
  // passed over.
  auto thread_of = [&](int64_t id) -> const ThreadOf* {
    if (dense) {
      if (id < first_id || id > last_id) return nullptr;
      const ThreadOf& info = by_offset[size_t(id - first_id)];
      return info.new_ ? &info : nullptr;
    }
    auto it = by_id.find(id);
    return it == by_id.end() ? nullptr : &it->second;
  };
  // "Later than since" becomes "at least since + 1", which one bound can then share with from. The
  // largest value is kept as it is, because adding 1 would wrap to 0 and take in everything.
  const uint32_t start = std::max(from, since == UINT32_MAX ? since : since + 1);
  // The lowest order is wanted of the first response that counts alone: only then are the
  // times read.
  Stmt p(db_, statements_,
         lowest ? "SELECT thread, entry, date, time FROM posts INDEXED BY posts_by_time"
                  " WHERE (date, time) >= (?1, ?2) AND entry >= 1"
                : "SELECT thread, entry FROM posts INDEXED BY posts_by_time WHERE (date, time) >= (?1, ?2) AND entry >= 1");
  p.bind(1, int64_t(start >> 16)).bind(2, int64_t(start & 0xFFFF));
  // The rows follow the index on the posts' time, so the first response that counts is also the
  // earliest. Adding an ORDER BY or another index here would have to keep that.
  bool first = true;
  while (p.row()) {
    const ThreadOf* info = thread_of(p.i(0));
    if (!info || p.i(1) > info->last_entry) continue;
    ++counts[info->folder];
    // Columns 2 and 3 are in the query only when lowest is given, so the test of lowest must stay
    // in front.
    if (first && lowest) lower(uint32_t(p.i(2)) << 16 | uint32_t(p.i(3) & 0xFFFF));
    first = false;
  }
  if (lowest) *lowest = low;
  return counts;
}

std::optional<uint16_t> MailStore::post(uint16_t folder, std::optional<uint16_t> thread, const std::string& author,
                                        const std::string& subject, const std::string& text, uint16_t date,
                                        uint16_t time) {
  // The position 0 only holds the place; it is replaced once the text is stored.
  const Post p{author, date, time, 0};
  if (thread)
    return add_response(folder, *thread, p, text) == Posted::stored ? std::optional<uint16_t>(*thread) : std::nullopt;
  // The number is found and taken in one step, so that no other writer can take it in between.
  if (!begin()) return std::nullopt;
  // An empty folder gives 0, so its first thread gets number 1. Numbers of removed threads below
  // the highest are not used again.
  int64_t highest = 0;
  {
    Stmt q(db_, statements_, "SELECT coalesce(max(number), 0) FROM threads WHERE folder = ?");
    q.bind(1, folder);
    if (q.row()) highest = q.i(0);
  }
  Thread t;
  t.folder = folder;
  t.number = uint16_t(highest + 1);
  t.date = date;
  t.time = time;
  t.subject = subject;
  t.posts = {p};
  // At 65535 the next number would wrap to 0. No text is stored then, nothing is inserted, and
  // finish rolls back.
  const std::optional<uint32_t> position = highest < 0xFFFF ? insert_text(text) : std::nullopt;
  if (position) t.posts[0].text_position = *position;
  bool ok = position && insert_thread(t, nullptr) != 0;
  return finish(ok) ? std::optional<uint16_t>(t.number) : std::nullopt;
}

// Commits the text by itself; methods that already have a transaction open use insert_text, which
// joins theirs.
std::optional<uint32_t> MailStore::store_text(const std::string& text) {
  end_read();
  return insert_text(text);
}

std::optional<uint32_t> MailStore::insert_text(const std::string& text) {
  Stmt q(db_, statements_, "INSERT INTO texts (body) VALUES (?)");
  q.bind(1, text);
  if (!q.done()) {
    error_ = sqlite3_errmsg(db_);
    return std::nullopt;
  }
  int64_t position = sqlite3_last_insert_rowid(db_);
  // A post refers to its text with 32 bits, so a row id beyond that cannot be used.
  if (position <= 0 || position > int64_t(UINT32_MAX)) return std::nullopt;
  return uint32_t(position);
}

// No value means that no text has this position; a stored empty text comes back as an empty
// string.
std::optional<std::string> MailStore::read_text(uint32_t position) {
  Stmt q(db_, statements_, "SELECT body FROM texts WHERE position = ?");
  q.bind(1, position);
  if (!q.row()) return std::nullopt;
  return q.s(0);
}

int64_t MailStore::add_file(const CatalogueFile& f) {
  end_read();
  Stmt q(db_, statements_, "INSERT INTO files (library, name, size, upload_date, description) VALUES (?,?,?,?,?)");
  q.bind(1, f.library).bind_text(2, f.name).bind(3, f.size).bind(4, f.upload_date).bind(5, f.description);
  return q.done() ? sqlite3_last_insert_rowid(db_) : 0;
}

// Walked like thread_after, from 0 upwards. The values follow the order of CatalogueFile's
// members.
std::optional<CatalogueFile> MailStore::file_after(int64_t id) {
  Stmt q(db_, statements_, "SELECT id, library, name, size, upload_date, description FROM files WHERE id > ? ORDER BY id LIMIT 1");
  q.bind(1, id);
  if (!q.row()) return std::nullopt;
  return CatalogueFile{q.i(0), uint16_t(q.i(1)), q.s(2), uint32_t(q.i(3)), uint16_t(q.i(4)), q.s(5)};
}

bool MailStore::remove_email(int64_t id) {
  Stmt q(db_, statements_, "DELETE FROM email WHERE id = ?");
  q.bind(1, id);
  return q.done() && sqlite3_changes(db_) == 1;
}

// The number of e-mails removed, 0 when the recipient had none, -1 when the statement failed.
// Letter case of the name is ignored.
int MailStore::remove_email_to(const std::string& recipient) {
  Stmt q(db_, statements_, "DELETE FROM email WHERE recipient = ?");
  q.bind_text(1, recipient);
  return q.done() ? sqlite3_changes(db_) : -1;
}

bool MailStore::remove_thread(uint16_t folder, uint16_t number) {
  auto t = thread_by_number(folder, number);
  if (!t) return false;
  sqlite3_exec(db_, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
  bool ok = true;
  // No foreign key ties the texts to the posts, so they are removed one by one by the positions in
  // the loaded thread. After the first failure ok keeps the later deletions from running.
  for (const Post& p : t->posts) {
    Stmt q(db_, statements_, "DELETE FROM texts WHERE position = ?");
    q.bind(1, p.text_position);
    ok = ok && q.done();
  }
  Stmt posts(db_, statements_, "DELETE FROM posts WHERE thread = ?");
  posts.bind(1, t->id);
  ok = ok && posts.done();
  Stmt q(db_, statements_, "DELETE FROM threads WHERE id = ?");
  q.bind(1, t->id);
  ok = ok && q.done() && sqlite3_changes(db_) == 1;
  sqlite3_exec(db_, ok ? "COMMIT" : "ROLLBACK", nullptr, nullptr, nullptr);
  return ok;
}

bool MailStore::remove_response(uint16_t folder, uint16_t number, int response) {
  auto t = thread_by_number(folder, number);
  // Response 0 would be the opening post, which goes only with its whole thread.
  if (!t || response < 1 || size_t(response) >= t->posts.size()) return false;
  uint32_t position = t->posts[size_t(response)].text_position;
  // Later responses move down by one: without response 2, the old 3 becomes 2. Callers that hold
  // response numbers must read them anew.
  t->posts.erase(t->posts.begin() + response);
  t->responses = uint16_t(t->posts.size() - 1);
  // The text goes only after the thread has been written without it, so a failure here leaves no
  // post pointing at a missing text.
  if (!update_thread(*t)) return false;
  Stmt q(db_, statements_, "DELETE FROM texts WHERE position = ?");
  q.bind(1, position);
  return q.done();
}

int MailStore::count_posts_by(const std::string& author) {
  // Authors are blobs, which have no letter case to ignore, so they are cast to text first.
  // SQLite's built-in lower() changes ASCII letters only.
  Stmt q(db_, statements_, "SELECT count(*) FROM posts WHERE lower(CAST(author AS TEXT)) = lower(?)");
  q.bind_text(1, author);
  return q.row() ? int(q.i(0)) : 0;
}

// Without a library the files of all libraries are listed, in the order they were added.
std::vector<CatalogueFile> MailStore::list_files(std::optional<int> library) {
  std::vector<CatalogueFile> out;
  int64_t id = 0;
  while (auto f = file_after(id)) {
    id = f->id;
    if (!library || f->library == *library) out.push_back(std::move(*f));
  }
  return out;
}

// Removes the catalogue entry alone; nothing here touches the file on disk.
bool MailStore::remove_file(int64_t id) {
  Stmt q(db_, statements_, "DELETE FROM files WHERE id = ?");
  q.bind(1, id);
  return q.done() && sqlite3_changes(db_) == 1;
}

}  // namespace board
