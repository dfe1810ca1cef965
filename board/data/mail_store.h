// The host's mail and files in its SQLite database (board.db): e-mail, message folders with
// their threads, post texts by position, and the file catalogue.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

namespace board {

struct Email {
  int64_t id = 0;
  std::string recipient, sender, subject;
  uint16_t date = 0, time = 0;
  uint16_t state = 1;  // 0 read, 1 new, 2 new with a delivery notice asked for
  std::string text;
};

struct Post {
  std::string author;  // bit 7 of the first byte set: anonymous
  uint16_t date = 0, time = 0;
  uint32_t text_position = 0;
};

struct Thread {
  int64_t id = 0;
  uint16_t folder = 0, number = 0;
  uint16_t date = 0, time = 0;  // of the last post
  std::string subject;
  uint16_t responses = 0;
  std::vector<Post> posts;  // entry 0 is the opening post
};

// A post that is new since a time: a thread's opening post whenever the thread's last post is
// new (it sorts by that time), a response when it is new itself.
struct NewPostEntry {
  uint16_t folder = 0, number = 0, response = 0;
  uint16_t date = 0, time = 0;  // the post's own
  uint32_t text_position = 0;
  uint32_t order = 0;  // day x 65536 + time it sorts by
};

struct CatalogueFile {
  int64_t id = 0;
  uint16_t library = 0;
  std::string name;
  uint32_t size = 0;
  uint16_t upload_date = 0;
  std::string description;
};

class MailStore {
 public:
  using Statements = std::unordered_map<std::string, sqlite3_stmt*>;  // prepared, by their SQL

  using Log = std::function<void(const std::string&)>;

  // Opens board.db, made when missing.  A board made before thread numbers were kept unique gets
  // them now: threads that share a number are renumbered, each with a line to `log`.
  static std::unique_ptr<MailStore> open(const std::filesystem::path& dir, std::string& error, const Log& log = {});
  ~MailStore();

  // A read transaction over a burst of requests: the reads after it share one snapshot and are
  // spared the locking SQLite does around each statement of its own.  One already open is kept
  // while it is younger than `max_age_ms` (older, it is ended and a fresh one begun, so what
  // others wrote since is seen).  Every write ends it first; end_read ends it when the burst is
  // over.
  void begin_read(int max_age_ms = 20);
  void end_read();
  // What the reads see: while a read transaction of begin_read is open and nothing is written
  // through this store, the same snapshot, and a read of it answers what it answered before.
  // Anything else (no read transaction, one ended or begun afresh, a row written) is another.
  struct Snapshot {
    uint64_t transaction = 0;  // 0: no read transaction
    int64_t changes = 0;
    bool operator==(const Snapshot&) const = default;
  };
  Snapshot snapshot() const;

  // E-mail, in recipient order (letter case ignored) and then in the order it came.
  int64_t add_email(const Email& e);
  std::optional<Email> email_from(const std::string& recipient, int64_t after_id);  // first at or after
  std::optional<Email> email_after(const std::string& recipient, int64_t id);       // the one after (recipient, id)
  // The e-mails of `recipient` after (recipient, id), in order, to `take` until it answers false:
  // one query for a run of them.
  void emails_after(const std::string& recipient, int64_t id, const std::function<bool(const Email&)>& take);
  std::optional<Email> email_by_id(int64_t id);
  bool update_email(const Email& e);
  std::vector<Email> list_email(const std::string& recipient);  // all when empty
  bool remove_email(int64_t id);
  int remove_email_to(const std::string& recipient);  // answers how many went; -1 when the store failed

  // Folders and their threads, in the order the threads were made.
  bool set_folder(int number, const std::string& name);
  std::vector<std::pair<int, std::string>> folders();
  std::optional<Thread> thread_after(int64_t id);
  std::optional<Thread> thread_by_number(uint16_t folder, uint16_t number);
  // A folder's threads have numbers of their own: a thread whose number the folder has already is
  // not stored (0, with `number_taken` set).
  int64_t add_thread(const Thread& t, bool* number_taken = nullptr);
  bool update_thread(const Thread& t);
  std::vector<Thread> list_threads(int folder);
  // Every folder's threads without their posts, in the order of thread_after.
  std::vector<Thread> thread_headings();
  // The posts new since `day` and `time`, in the order of thread_after and of the posts within a
  // thread; only the threads whose last post is newer are read (an index on their time).
  std::vector<NewPostEntry> new_posts(uint16_t day, uint16_t time);
  // The same posts (new since `since`, day x 65536 + time) one at a time in the order they sort
  // by: their order, then their thread's place, then their entry; from the last when
  // `newest_first`.  `visit` answers false to stop.  Each is read only as it is reached (indexes
  // on the threads' and the posts' times).
  void walk_new_posts(uint32_t since, bool newest_first, const std::function<bool(const NewPostEntry&)>& visit);
  // How many of the posts new since `since` sort at or after `from`, by folder, for the folders
  // `taken` (bit f: folder f); `lowest`, when given, takes the lowest order among them (0: none).
  // Looks at the posts' index entries, not at the posts.
  std::map<uint16_t, uint32_t> count_new_posts(uint32_t since, uint32_t from, uint64_t taken, uint32_t* lowest = nullptr);
  // A post and its text in one transaction, so that it costs one write to the disk and is there
  // whole or not at all.  What became of it:
  enum class Posted {
    stored,
    number_taken,  // a new thread: the folder has a thread of its number (nothing was stored)
    no_thread,     // a response: the folder has no thread of its number (nothing was stored)
    failed,        // the database failed (nothing was stored; last_error says why)
  };
  // A new thread `t` (its number, subject and opening post in posts[0]) with the opening post's
  // text, whose position goes into posts[0]; `position` answers it.
  Posted add_thread_with_text(Thread t, const std::string& text, uint32_t* position = nullptr);
  // A response `p` with its text to thread `number` of `folder`, where a full thread gives up
  // its oldest response; the thread's time becomes the response's.
  Posted add_response(uint16_t folder, uint16_t number, Post p, const std::string& text, uint32_t* position = nullptr);
  // Posts a text into a folder: a new thread (numbered one above the folder's highest), or a
  // response to thread `thread`.  Answers the thread's number, or nullopt when the thread does
  // not exist or the store failed.
  std::optional<uint16_t> post(uint16_t folder, std::optional<uint16_t> thread, const std::string& author,
                               const std::string& subject, const std::string& text, uint16_t date, uint16_t time);
  // Takes a whole thread out of its folder, or (response >= 1) one of its responses, with the texts.
  bool remove_thread(uint16_t folder, uint16_t number);
  bool remove_response(uint16_t folder, uint16_t number, int response);
  int count_posts_by(const std::string& author);  // letter case ignored

  // What the database said about the last request that failed.
  std::string last_error() const;

  // Post texts by position.
  std::optional<uint32_t> store_text(const std::string& text);
  std::optional<std::string> read_text(uint32_t position);

  // The file catalogue.
  int64_t add_file(const CatalogueFile& f);
  std::optional<CatalogueFile> file_after(int64_t id);
  std::vector<CatalogueFile> list_files(std::optional<int> library);  // all libraries when nullopt
  bool remove_file(int64_t id);

 private:
  explicit MailStore(sqlite3* db) : db_(db) {}
  std::optional<Thread> load_thread(const char* where, int64_t a, int64_t b);
  bool write_posts(const Thread& t);
  bool begin();             // an immediate transaction
  bool finish(bool ok);     // commits when ok, else rolls back; true when committed
  int64_t insert_thread(const Thread& t, bool* number_taken);
  std::optional<uint32_t> insert_text(const std::string& text);  // inside the caller's transaction
  bool rewrite_thread(const Thread& t);                          // inside the caller's transaction
  sqlite3* db_;
  Statements statements_;
  std::string error_;
  bool reading_ = false;  // a read transaction of begin_read is open
  uint64_t read_transactions_ = 0;  // those begun so far
  std::chrono::steady_clock::time_point read_since_;
};

}  // namespace board
