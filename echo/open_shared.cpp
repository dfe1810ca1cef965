#include "echo/open_shared.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "host/console.h"
#include "host/services.h"
#include "host/door_io.h"

namespace echo {

namespace {

enum class Hold { none, shared, exclusive };

struct ModeInfo {
  int flags;          // access and creation flags of the descriptor
  const char* stream; // the stream mode
  bool writes;
  bool truncates;
};

bool mode_info(uint16_t open_mode, ModeInfo& out) {
  switch (open_mode) {
    case kOpenRead: out = {O_RDONLY, "rb", false, false}; return true;
    case kOpenReadWrite: out = {O_RDWR, "r+b", true, false}; return true;
    case kOpenWriteNew: out = {O_WRONLY | O_CREAT, "wb", true, true}; return true;
    case kOpenReadWriteNew: out = {O_RDWR | O_CREAT, "w+b", true, true}; return true;
    default: return false;
  }
}

Hold hold_for(uint16_t sharing, bool writes) {
  switch (sharing) {
    case kDenyWrite: return writes ? Hold::exclusive : Hold::shared;
    case kDenyNone: return Hold::none;
    default: return Hold::exclusive;  // deny all, deny read, and anything unknown
  }
}

int lock_call(int fd, int command, struct flock& fl) {
  int r;
  do {
    r = ::fcntl(fd, command, &fl);
  } while (r != 0 && errno == EINTR);
  return r;
}

// Takes the lock the sharing mode holds, or looks whether an open without one would conflict.
bool take_hold(int fd, Hold hold, bool writes) {
  struct flock fl {};
  fl.l_whence = SEEK_SET;
  fl.l_start = 0;
  fl.l_len = 0;  // the whole file, however long it grows
  if (hold == Hold::none) {
    fl.l_type = writes ? F_WRLCK : F_RDLCK;
    if (lock_call(fd, F_OFD_GETLK, fl) != 0) return false;
    if (fl.l_type != F_UNLCK) {
      errno = EACCES;
      return false;
    }
    return true;
  }
  fl.l_type = hold == Hold::shared ? F_RDLCK : F_WRLCK;
  if (lock_call(fd, F_OFD_SETLK, fl) != 0) {
    if (errno == EAGAIN || errno == EACCES) errno = EACCES;
    return false;
  }
  return true;
}

util::UniqueFd fail(int fd, int error) {
  if (fd >= 0) ::close(fd);
  errno = error;
  return util::UniqueFd();
}

}  // namespace

util::UniqueFd open_shared_fd_once(int dir_fd, const char* name, uint16_t open_mode, uint16_t sharing,
                                   struct stat* opened) {
  const bool plain_only = (open_mode & kOpenPlainFile) != 0;
  ModeInfo m;
  if (!mode_info(uint16_t(open_mode & ~kOpenPlainFile), m)) return fail(-1, EINVAL);
  Hold hold = hold_for(sharing, m.writes);
  int flags = m.flags;
  // An exclusive lock needs a descriptor open for writing; the stream still only reads.
  if (hold == Hold::exclusive && !m.writes) flags = O_RDWR;
  // Without waiting for a FIFO's other end; a plain file reads and writes alike with the flag.
  if (plain_only) flags |= O_NOFOLLOW | O_NONBLOCK | O_NOCTTY;

  int fd;
  do {
    fd = ::openat(dir_fd, name, flags | O_CLOEXEC, 0666);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    // A link (ELOOP), a FIFO without a reader (ENXIO), a directory opened for writing (EISDIR).
    if (plain_only && (errno == ELOOP || errno == ENXIO || errno == EISDIR)) return fail(-1, kNotPlainFile);
    return fail(-1, errno == EACCES ? EPERM : errno);
  }

  struct stat st;
  if (::fstat(fd, &st) != 0) return fail(fd, errno);
  if (plain_only && !S_ISREG(st.st_mode)) return fail(fd, kNotPlainFile);
  if (S_ISDIR(st.st_mode)) return fail(fd, EISDIR);

  if (!take_hold(fd, hold, m.writes)) return fail(fd, errno);
  if (m.truncates) {
    int r;
    do {
      r = ::ftruncate(fd, 0);
    } while (r != 0 && errno == EINTR);
    if (r != 0) return fail(fd, errno);
    st.st_size = 0;
  }
  if (opened) *opened = st;
  return util::UniqueFd(fd);
}

bool clear_non_blocking(int fd) {
  const int flags = ::fcntl(fd, F_GETFL);
  return flags >= 0 && ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) == 0;
}

SharedFile open_shared_once(const std::filesystem::path& path, uint16_t open_mode, uint16_t sharing,
                            struct stat* opened) {
  struct stat st;
  util::UniqueFd fd = open_shared_fd_once(AT_FDCWD, path.c_str(), open_mode, sharing, &st);
  if (!fd.open()) return nullptr;
  // A stream's reader may stop at a short read: it gets a blocking descriptor.
  if ((open_mode & kOpenPlainFile) != 0 && !clear_non_blocking(fd.get())) return nullptr;
  ModeInfo m;
  mode_info(uint16_t(open_mode & ~kOpenPlainFile), m);
  std::FILE* f = ::fdopen(fd.get(), m.stream);
  if (!f) return nullptr;  // errno from fdopen; the descriptor closes with `fd`
  fd.release();
  if (opened) *opened = st;
  return SharedFile(f);
}

namespace {

bool is_open(const SharedFile& f) { return f != nullptr; }
bool is_open(const util::UniqueFd& fd) { return fd.open(); }

template <class Attempt>
auto with_retries(host::DoorIo d, Attempt attempt_open) {
  for (int attempt = 1;; ++attempt) {
    auto f = attempt_open();
    if (is_open(f) || errno != EACCES) return f;
    host::host_puts(d.host, "Waiting for data file to unlock.\r");
    host::host_pause(d.host, kSharedOpenPauseSeconds);
    if (attempt == kSharedOpenAttempts) {
      errno = EACCES;
      return decltype(f)();
    }
  }
}

}  // namespace

SharedFile open_shared_at(host::DoorIo d, const std::filesystem::path& path, uint16_t open_mode, uint16_t sharing,
                          struct stat* opened) {
  return with_retries(d, [&] { return open_shared_once(path, open_mode, sharing, opened); });
}

util::UniqueFd open_shared_fd(host::DoorIo d, int dir_fd, const char* name, uint16_t open_mode, uint16_t sharing,
                              struct stat* opened) {
  return with_retries(d, [&] { return open_shared_fd_once(dir_fd, name, open_mode, sharing, opened); });
}

SharedFile open_shared(host::DoorIo d, std::string_view dos_path, uint16_t open_mode, uint16_t sharing) {
  // Resolved at every attempt: the file may appear meanwhile under a name in another case.
  return with_retries(d, [&] { return open_shared_once(d.fs.resolve(dos_path), open_mode, sharing); });
}

}  // namespace echo
