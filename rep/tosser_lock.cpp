#include "rep/tosser_lock.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "host/console.h"
#include "host/services.h"
#include "rep/open_shared.h"
#include "run/door.h"

namespace rep {
namespace {

constexpr int kQuickLooks = 8;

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

}  // namespace

bool TosserLock::try_take(const std::filesystem::path& busy_file) {
  release();
  remove_if_abandoned(busy_file);
  int fd = open_retry(busy_file.c_str(), O_WRONLY | O_CREAT | O_EXCL);
  if (fd < 0) return false;
  // Locked before the text goes in: a file with the door's text is always held while its door lives.
  if (!lock_now(fd)) {
    ::close(fd);
    ::unlink(busy_file.c_str());
    return false;
  }
  const std::string text = std::string(kTosserBusyText) + " " + std::to_string(::getpid()) + "\n";
  if (::write(fd, text.data(), text.size()) != ssize_t(text.size())) {
    ::unlink(busy_file.c_str());
    ::close(fd);
    return false;
  }
  path_ = busy_file;
  fd_ = fd;
  return true;
}

bool TosserLock::take(run::Door& d) {
  if (d.tosser_busy.empty()) return true;
  for (int attempt = 1;; ++attempt) {
    // Resolved at every attempt: the tosser makes and removes the file meanwhile.
    const std::filesystem::path path = d.fs.resolve(d.tosser_busy);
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
  // no longer under the name and leaves the next one alone.
  ::unlink(path_.c_str());
  ::close(fd_);
  fd_ = -1;
  path_.clear();
}

}  // namespace rep
