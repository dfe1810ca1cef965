/*
 * Walks a board directory and writes a copy of it into a new one, choosing for each entry how it
 * can be copied while other processes use it. backup_board checks the target, makes it and hands
 * over to copy_tree, which recreates directories and links itself and gives regular files to
 * Copier. Copier looks at a file's first bytes: a database goes through SQLite's online backup,
 * anything else is read under a shared lock, with a Squish index copied while its data file is
 * locked. The first failure ends the walk with `error` set, and backup_board then removes what was
 * made.
 */
#include "board/data/backup.h"

#include <sqlite3.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace board {

namespace fs = std::filesystem;

namespace {

// Used by lock_shared as the limit for one file, not for the whole backup.
constexpr auto kLockWait = std::chrono::seconds(12);  // as long as the door waits for a base

// What the host and its doors make and remove again while they run, and SQLite's own side
// files (the online backup has their content): never part of a backup.
bool passing(const fs::path& rel) {
  // The host's names count in the board's top directory alone, so a "host.lock" deeper down is
  // copied. "nodes.state" and "kick." are prefixes: "kick.3" matches as well.
  const std::string name = rel.filename().string();
  if (rel.parent_path().empty() &&
      (name == "host.lock" || name.rfind("nodes.state", 0) == 0 || name.rfind("kick.", 0) == 0))
    return true;
  // The length test asks for something before the suffix: "board.db-wal" is passed over, a file
  // named just "-wal" is not.
  for (const char* side : {"-wal", "-shm", "-journal"})
    if (name.size() > std::strlen(side) && name.compare(name.size() - std::strlen(side), std::string::npos, side) == 0)
      return true;
  return false;
}

// The 16 bytes compared include the NUL after the text. A file shorter than that, an empty one
// too, is not taken for a database and goes the way of plain files.
bool is_sqlite(int fd) {
  char head[16] = {};
  return ::pread(fd, head, sizeof head, 0) == ssize_t(sizeof head) && std::memcmp(head, "SQLite format 3", 16) == 0;
}

// A shared lock over the whole file (open-file-description lock, as the door and the kit take
// theirs), waited for up to kLockWait.
bool lock_shared(int fd) {
  // The lock is tried before the clock is looked at, so there is at least one attempt. A lock held
  // elsewhere or an interrupted call is tried again every 10 ms; any other error gives up at once.
  auto until = std::chrono::steady_clock::now() + kLockWait;
  while (true) {
    // Zeroed on purpose: a length of 0 means up to the end of the file however it grows, and
    // open-file-description locks require l_pid to be 0.
    struct flock fl{};
    fl.l_type = F_RDLCK;
    fl.l_whence = SEEK_SET;
    if (::fcntl(fd, F_OFD_SETLK, &fl) == 0) return true;
    if ((errno != EAGAIN && errno != EACCES && errno != EINTR) || std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

// Reads by position, so the offset of `from` neither matters nor moves. O_EXCL makes an existing
// target an error instead of overwriting it. On failure a partial file may stay behind;
// backup_board clears it away with the whole directory.
bool copy_fd(int from, const fs::path& to, mode_t mode, std::string& error) {
  int out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode & 07777);
  if (out < 0) {
    error = "cannot make " + to.string() + ": " + std::strerror(errno);
    return false;
  }
  char buf[65536];
  off_t at = 0;
  bool ok = true;
  while (ok) {
    ssize_t got = ::pread(from, buf, sizeof buf, at);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      error = "cannot read for " + to.string() + ": " + std::strerror(errno);
      ok = false;
      break;
    }
    if (got == 0) break;
    // write may take less than it was given, so the rest is offered again: of 65536 bytes with
    // 4096 written, the next call starts at buf + 4096.
    for (ssize_t put = 0; put < got && ok;) {
      ssize_t w = ::write(out, buf + put, size_t(got - put));
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) {
        error = "cannot write " + to.string() + ": " + std::strerror(errno);
        ok = false;
      } else {
        put += w;
      }
    }
    at += got;
  }
  // Errors that the system held back from write can show up here, so a failed fsync fails the
  // copy; an earlier error keeps its own message.
  if (::fsync(out) != 0 && ok) {
    error = "cannot write " + to.string() + ": " + std::strerror(errno);
    ok = false;
  }
  ::close(out);
  return ok;
}

// Lets SQLite read the pages under its own locking, which a plain copy of the file would bypass.
// The source is opened read-only, and `to` is created by SQLite.
bool backup_database(const fs::path& from, const fs::path& to, mode_t mode, std::string& error) {
  sqlite3* src = nullptr;
  sqlite3* dst = nullptr;
  bool ok = sqlite3_open_v2(from.c_str(), &src, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK &&
            sqlite3_open_v2(to.c_str(), &dst, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) == SQLITE_OK;
  if (ok) {
    sqlite3_busy_timeout(src, 12000);
    // A step of -1 asks for all remaining pages at once. SQLITE_DONE ends the loop, busy or locked
    // sleeps 20 ms and tries again, and other errors clear `ok`. The finish call is needed after a
    // failure too, since it releases the backup object.
    sqlite3_backup* b = sqlite3_backup_init(dst, "main", src, "main");
    ok = b != nullptr;
    int rc = SQLITE_OK;
    // A writer that comes in between makes the backup start over; busy means wait a moment.
    while (ok && (rc = sqlite3_backup_step(b, -1)) != SQLITE_DONE) {
      if (rc == SQLITE_BUSY || rc == SQLITE_LOCKED) sqlite3_sleep(20);
      else ok = rc == SQLITE_OK;
    }
    if (b && sqlite3_backup_finish(b) != SQLITE_OK) ok = false;
  }
  if (!ok) error = "cannot back up the database " + from.string() + ": " + (dst ? sqlite3_errmsg(dst) : "out of memory");
  sqlite3_close(src);
  sqlite3_close(dst);
  // SQLite made the file with its own default permissions, so the source's are set afterwards.
  if (ok) ::chmod(to.c_str(), mode & 07777);
  return ok;
}

// A Squish base's index beside its data file (the same stem, any letter case of "sqi").
fs::path index_of_base(const fs::path& data) {
  // An unreadable directory gives the same empty path as a base without an index. The stem must
  // match in letter case too; just the extension may differ.
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(data.parent_path(), ec)) {
    const fs::path& p = e.path();
    if (p.stem() == data.stem() && strcasecmp(p.extension().c_str(), ".sqi") == 0) return p;
  }
  return {};
}

class Copier {
 public:
  Copier(fs::path board, fs::path dest, BackupCount& count) : board_(std::move(board)), dest_(std::move(dest)), count_(count) {}

  bool file(const fs::path& rel, std::string& error) {
    const fs::path from = board_ / rel, to = dest_ / rel;
    // An index whose data file is missing falls through and is copied as a plain file.
    if (strcasecmp(from.extension().c_str(), ".sqi") == 0) {
      fs::path data = from;
      data.replace_extension(".sqd");
      std::error_code ec;
      if (fs::exists(data, ec) || fs::exists(from.parent_path() / (from.stem().string() + ".SQD"), ec))
        return true;  // copied with its data file, under the data file's lock
    }
    int fd = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
      error = "cannot read " + from.string() + ": " + std::strerror(errno);
      return false;
    }
    struct stat st{};
    ::fstat(fd, &st);
    bool ok;
    // The descriptor is closed before SQLite opens the file, because closing any descriptor of a
    // file drops the POSIX locks the process has on it.
    if (is_sqlite(fd)) {
      ::close(fd);
      ok = backup_database(from, to, st.st_mode, error);
      count_.databases += ok;
      return ok;
    }
    if (!lock_shared(fd)) {
      error = from.string() + " stayed locked (or cannot be locked): it was not copied";
      ::close(fd);
      return false;
    }
    ok = copy_fd(fd, to, st.st_mode, error);
    // `ok` adds 1 or 0. A base copied with its index counts as two files.
    count_.files += ok;
    if (ok && strcasecmp(from.extension().c_str(), ".sqd") == 0) {
      // The index is read under the data file's lock, which covers the base as a whole.
      fs::path index = index_of_base(from);
      if (!index.empty()) {
        int ifd = ::open(index.c_str(), O_RDONLY | O_CLOEXEC);
        struct stat ist{};
        ok = ifd >= 0 && ::fstat(ifd, &ist) == 0 &&
             copy_fd(ifd, dest_ / fs::relative(index, board_), ist.st_mode, error);
        if (ifd < 0) error = "cannot read " + index.string() + ": " + std::strerror(errno);
        if (ifd >= 0) ::close(ifd);
        count_.files += ok;
      }
    }
    ::close(fd);  // the lock goes with the descriptor
    return ok;
  }

 private:
  fs::path board_, dest_;
  BackupCount& count_;
};

bool copy_tree(const fs::path& board, const fs::path& dest, BackupCount& count, std::string& error) {
  Copier copier(board, dest, count);
  std::error_code ec;
  fs::recursive_directory_iterator it(board, ec), end;
  for (; !ec && it != end; it.increment(ec)) {
    // Both the test for passing files and the target path work on the path relative to the board.
    const fs::path rel = fs::relative(it->path(), board, ec);
    if (ec) break;
    if (passing(rel)) {
      if (it->is_directory()) it.disable_recursion_pending();
      continue;
    }
    const fs::path to = dest / rel;
    // The link test stands first because the directory and file tests follow links. Sockets, pipes
    // and other special files match no branch and are left out.
    if (it->is_symlink()) {
      fs::copy_symlink(it->path(), to, ec);
    } else if (it->is_directory()) {
      fs::create_directory(to, ec);
      if (!ec) fs::permissions(to, fs::status(it->path()).permissions(), ec);
    } else if (it->is_regular_file()) {
      if (!copier.file(rel, error)) return false;
    }
    if (ec) break;
  }
  if (ec) {
    error = "cannot copy " + board.string() + ": " + ec.message();
    return false;
  }
  return true;
}

}  // namespace

bool backup_board(const fs::path& board, const fs::path& dest, BackupCount& count, std::string& error) {
  std::error_code ec;
  const fs::path from = fs::weakly_canonical(board, ec), to = fs::weakly_canonical(dest, ec);
  if (fs::exists(dest, ec)) {
    error = dest.string() + " is there already; a backup goes into a new directory";
    return false;
  }
  // Compared name by name, not as text: for the board /srv/board, a target /srv/board/copy uses up
  // all of the board's names and is refused, while /srv/board2 differs at the last name and
  // passes. Inside the board, the walk would meet its own output.
  auto [a, b] = std::mismatch(from.begin(), from.end(), to.begin(), to.end());
  if (a == from.end()) {
    error = "the backup cannot lie inside the board (" + dest.string() + ")";
    return false;
  }
  // mkdir also fails if the directory has appeared since the check above, so the removal below
  // concerns a directory made by this call.
  if (::mkdir(dest.c_str(), 0700) != 0) {
    error = "cannot make " + dest.string() + ": " + std::strerror(errno);
    return false;
  }
  if (!copy_tree(from, dest, count, error)) {
    fs::remove_all(dest, ec);
    error += "; no backup was made";
    return false;
  }
  return true;
}

}  // namespace board
