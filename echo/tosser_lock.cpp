#include "echo/tosser_lock.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <csignal>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include "host/console.h"
#include "host/services.h"
#include "echo/open_shared.h"
#include "host/door_io.h"

namespace echo {
namespace {

constexpr int kQuickLooks = 8;
constexpr int kWatcherLooks = 1000;           // 10 s in all
constexpr long kWatcherPauseNs = 10'000'000;  // 10 ms
constexpr const char* kDraftInfix = ".qwkdoor-";  // a busy file being made: BUSY.qwkdoor-PID

int open_retry(const char* path, int flags) {
  int fd;
  do {
    fd = ::open(path, flags | O_CLOEXEC, 0666);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

bool lock_now(int fd) {
  int r;
  do {
    r = ::flock(fd, LOCK_EX | LOCK_NB);
  } while (r != 0 && errno == EINTR);
  return r == 0;
}

bool same_file(int fd, const std::filesystem::path& path) {
  struct stat a, b;
  return ::fstat(fd, &a) == 0 && ::stat(path.c_str(), &b) == 0 && a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// A busy file with the door's text that no door holds: its door was killed.  Removed while it is
// locked here and still the file of that name, so two doors cannot remove each other's.
void remove_if_abandoned(const std::filesystem::path& path) {
  int fd = open_retry(path.c_str(), O_RDONLY);
  if (fd < 0) return;
  char text[64] = {};
  ssize_t n = ::pread(fd, text, sizeof text - 1, 0);
  const size_t mark = std::strlen(kTosserBusyText);
  if (n >= ssize_t(mark) && std::memcmp(text, kTosserBusyText, mark) == 0 && lock_now(fd) && same_file(fd, path))
    ::unlink(path.c_str());
  ::close(fd);
}

// A process of its own that outlives the door: once the door's end of `pipe_read`'s pipe closes
// (the door let go of the file, or was killed), it removes the busy file when the file still
// holds `text` and nobody locks it, so that a killed door never leaves a file the tosser would
// wait for.  Only calls that may follow a fork in a process with threads are made in it.
void start_watcher(const char* path, const char* text, size_t text_size, int pipe_read, int pipe_write) {
  const pid_t child = ::fork();
  if (child < 0) return;  // the next door removes a file a killed one left, as before
  if (child == 0) {
    if (::_Fork() != 0) ::_exit(0);  // the watcher belongs to no door's waits
    ::setsid();
    ::dup2(pipe_read, 0);
    ::close_range(1, ~0U, 0);  // nothing of the door's (its channel, its output) is held
    (void)pipe_write;
    char c;
    for (;;) {
      const ssize_t n = ::read(0, &c, 1);
      if (n == 0 || (n < 0 && errno != EINTR)) break;
    }
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) ::_exit(0);
    char now[64] = {};
    const ssize_t n = ::pread(fd, now, sizeof now, 0);
    if (n != ssize_t(text_size) || std::memcmp(now, text, text_size) != 0) ::_exit(0);  // another's now
    // A dead process's lock goes a moment after its pipe closed: looked for again a while.
    for (int look = 0; look < kWatcherLooks; ++look) {
      if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
        struct stat a, b;
        if (::fstat(fd, &a) == 0 && ::stat(path, &b) == 0 && a.st_dev == b.st_dev && a.st_ino == b.st_ino)
          ::unlink(path);
        break;
      }
      const struct timespec pause{0, kWatcherPauseNs};
      ::nanosleep(&pause, nullptr);
    }
    ::_exit(0);
  }
  int status;
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
}

}  // namespace

// Left by a door killed before its busy file got its name: removed once nobody holds it.
void remove_abandoned_drafts(const std::filesystem::path& busy_file) {
  const std::string prefix = busy_file.filename().string() + kDraftInfix;
  std::error_code ec;
  for (std::filesystem::directory_iterator it(busy_file.parent_path(), ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (name.compare(0, prefix.size(), prefix) != 0) continue;
    // A draft whose door still runs is being made right now (it is locked a moment after it is
    // made): only a dead door's is taken away.
    const std::string pid = name.substr(prefix.size());
    if (pid.empty() || pid.find_first_not_of("0123456789") != std::string::npos) continue;
    if (::kill(pid_t(std::stol(pid)), 0) == 0 || errno != ESRCH) continue;
    int fd = open_retry(it->path().c_str(), O_RDONLY);
    if (fd < 0) continue;
    if (lock_now(fd) && same_file(fd, it->path())) ::unlink(it->path().c_str());
    ::close(fd);
  }
}

bool TosserLock::try_take(const std::filesystem::path& busy_file) {
  release();
  remove_if_abandoned(busy_file);
  remove_abandoned_drafts(busy_file);
  // The file is made whole, locked and with the door's text, under a name of its own first and
  // then linked to the busy name in one step: a door killed at any moment never leaves an empty
  // busy file, which would be taken for the tosser's and waited for.
  const std::filesystem::path draft = busy_file.string() + kDraftInfix + std::to_string(::getpid());
  ::unlink(draft.c_str());
  int fd = open_retry(draft.c_str(), O_RDWR | O_CREAT | O_EXCL);  // read back by still_held()
  if (fd < 0) return false;
  const std::string text = std::string(kTosserBusyText) + " " + std::to_string(::getpid()) + "\n";
  if (!lock_now(fd) || ::write(fd, text.data(), text.size()) != ssize_t(text.size())) {
    ::unlink(draft.c_str());
    ::close(fd);
    errno = EIO;
    return false;
  }
  const int linked = ::link(draft.c_str(), busy_file.c_str());
  const int why = errno;
  ::unlink(draft.c_str());
  if (linked != 0) {
    ::close(fd);
    errno = why;
    return false;
  }
  path_ = busy_file;
  fd_ = fd;
  text_ = text;
  int pipe_fds[2];
  if (::pipe2(pipe_fds, O_CLOEXEC) == 0) {
    const std::string path = busy_file.string();
    start_watcher(path.c_str(), text_.data(), text_.size(), pipe_fds[0], pipe_fds[1]);
    ::close(pipe_fds[0]);
    watch_fd_ = pipe_fds[1];
  }
  return true;
}

bool TosserLock::still_held() const {
  if (fd_ < 0 || !same_file(fd_, path_)) return false;
  char now[64] = {};
  const ssize_t n = ::pread(fd_, now, sizeof now, 0);
  return n == ssize_t(text_.size()) && std::memcmp(now, text_.data(), text_.size()) == 0;
}

bool TosserLock::take(host::DoorIo d, const std::string& busy_dos_path) {
  if (busy_dos_path.empty()) return true;
  for (int attempt = 1;; ++attempt) {
    // Resolved at every attempt: the tosser makes and removes the file meanwhile.
    const std::filesystem::path path = d.fs.resolve(busy_dos_path);
    if (path.empty()) {
      errno = ENOENT;
      return false;
    }
    // Another door holds it for a moment only: a few short looks before the caller is told.
    for (int look = 0; look < kQuickLooks; ++look) {
      if (try_take(path)) return true;
      if (errno != EEXIST) return false;
      host::host_yield(d.host);
    }
    host::host_puts(d.host, "Waiting for data file to unlock.\r");
    host::host_pause(d.host, kSharedOpenPauseSeconds);
    if (attempt == kSharedOpenAttempts) {
      errno = EEXIST;
      return false;
    }
  }
}

void TosserLock::release() {
  if (fd_ < 0) return;
  // The name goes first, then the lock: a door that opened the old file meanwhile finds it
  // no longer under the name and leaves the next one alone.  A file the tosser has made its own
  // stays: the tosser is still running.
  if (still_held()) ::unlink(path_.c_str());
  ::close(fd_);
  fd_ = -1;
  if (watch_fd_ >= 0) ::close(watch_fd_);  // the watcher finds the file gone, or another's
  watch_fd_ = -1;
  path_.clear();
  text_.clear();
}

bool tosser_may_be_writing(const std::filesystem::path& busy_file, int64_t changed_ns) {
  struct stat st;
  if (busy_file.empty() || ::lstat(busy_file.c_str(), &st) != 0) return false;
  // A file that is there but cannot be read is the tosser's all the same.
  char text[16] = {};
  ssize_t n = -1;
  if (int fd = open_retry(busy_file.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK); fd >= 0) {
    n = ::pread(fd, text, sizeof text, 0);
    ::close(fd);
  }
  const size_t mark = std::strlen(kTosserBusyText);
  if (n >= ssize_t(mark) && std::memcmp(text, kTosserBusyText, mark) == 0) return false;  // a door's
  const int64_t began_ns = int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
  return changed_ns >= began_ns;
}

}  // namespace echo
