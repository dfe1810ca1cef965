#include "squish/storage.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <limits>
#include <thread>

namespace squish {

namespace {

// The fields of `mask` alone: on some kernels, asking for a file's times makes the writes that
// follow write its inode again, so statx is asked for no more than is used.  A system (or a container's filter) without statx gets the
// plain stat, times and all.
struct Looked {
  uint32_t mode = 0;
  uint64_t size = 0;
  FileIdentity id;
};
std::optional<Looked> stat_only(int dir, const char* path, int flags, unsigned mask) {
  struct statx st;
  int r;
  do {
    r = ::statx(dir, path, flags, mask, &st);
  } while (r != 0 && errno == EINTR);
  if (r == 0) return Looked{st.stx_mode, uint64_t(st.stx_size), FileIdentity{(uint64_t(st.stx_dev_major) << 32) | st.stx_dev_minor, st.stx_ino}};
  if (errno != ENOSYS && errno != EPERM) return std::nullopt;
  struct stat plain;
  do {
    r = ::fstatat(dir, path, &plain, flags);
  } while (r != 0 && errno == EINTR);
  if (r != 0) return std::nullopt;
  return Looked{plain.st_mode, uint64_t(plain.st_size),
                FileIdentity{(uint64_t(major(plain.st_dev)) << 32) | minor(plain.st_dev), uint64_t(plain.st_ino)}};
}

std::optional<PathLook> look(int dir, const char* path, int flags) {
  const auto l = stat_only(dir, path, flags, STATX_TYPE | STATX_SIZE);
  if (!l) return std::nullopt;
  return PathLook{S_ISREG(l->mode), l->size};
}

// Device and inode, asked for alone.
std::optional<FileIdentity> identity_of(int dir, const char* path, int flags) {
  const auto l = stat_only(dir, path, flags, STATX_INO);
  if (!l) return std::nullopt;
  return l->id;
}

}  // namespace

std::optional<PathLook> look_at(const std::string& path) { return look(AT_FDCWD, path.c_str(), 0); }

std::optional<FileIdentity> identity_at(const std::string& path) { return identity_of(AT_FDCWD, path.c_str(), 0); }

std::optional<FileIdentity> PosixFile::identity() { return identity_of(fd_, "", AT_EMPTY_PATH); }

std::unique_ptr<PosixFile> PosixFile::open(const std::string& path, Open how) {
  int flags = O_CLOEXEC;
  switch (how) {
    case Open::read_only: flags |= O_RDONLY; break;
    case Open::read_write: flags |= O_RDWR; break;
    case Open::read_write_create: flags |= O_RDWR | O_CREAT; break;
  }
  // Reading a base does not touch its access time: every read after a write would otherwise
  // write the inode again.  The system allows that only to the files' owner; others open as usual.
  int fd;
  do {
    fd = ::open(path.c_str(), flags | O_NOATIME, 0666);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0 && errno == EPERM) {
    do {
      fd = ::open(path.c_str(), flags, 0666);
    } while (fd < 0 && errno == EINTR);
  }
  if (fd < 0) return nullptr;
  auto kind = look(fd, "", AT_EMPTY_PATH);
  if (!kind || !kind->regular) {
    ::close(fd);
    errno = EISDIR;
    return nullptr;
  }
  return std::unique_ptr<PosixFile>(new PosixFile(fd, how != Open::read_only));
}

PosixFile::~PosixFile() { ::close(fd_); }

bool PosixFile::read_at(uint64_t offset, std::span<uint8_t> out) {
  size_t done = 0;
  while (done < out.size()) {
    ssize_t n = ::pread(fd_, out.data() + done, out.size() - done, off_t(offset + done));
    if (n < 0 && errno == EINTR) continue;
    // 0 means the end of the file came before the span was full, which counts as a failure just
    // like an error.
    if (n <= 0) return false;
    done += size_t(n);
  }
  return true;
}

bool PosixFile::write_at(uint64_t offset, std::span<const uint8_t> data) {
  if (!writable_) return false;
  size_t done = 0;
  while (done < data.size()) {
    ssize_t n = ::pwrite(fd_, data.data() + done, data.size() - done, off_t(offset + done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += size_t(n);
  }
  return true;
}

// The size as the end of the file, not from fstat: a stat of the file's times makes the system
// give the next write a finer time stamp than its coarse clock, so each write after it would
// write the inode again (a stat before every append made each of its writes cost that).
// One pwritev for all the pieces; what a short write leaves is written by the next call, from
// the first byte not yet written.
bool PosixFile::write_pieces_at(uint64_t offset, std::span<const std::span<const uint8_t>> pieces) {
  if (!writable_) return false;
  constexpr size_t kMaxPieces = 8;
  if (pieces.size() > kMaxPieces) {
    for (auto piece : pieces) {
      if (!write_at(offset, piece)) return false;
      offset += piece.size();
    }
    return true;
  }
  iovec iov[kMaxPieces];
  size_t count = 0;
  uint64_t left = 0;
  for (auto piece : pieces) {
    if (piece.empty()) continue;
    iov[count++] = {const_cast<uint8_t*>(piece.data()), piece.size()};
    left += piece.size();
  }
  size_t first = 0;
  while (left > 0) {
    ssize_t n = ::pwritev(fd_, iov + first, int(count - first), off_t(offset));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    offset += uint64_t(n);
    left -= uint64_t(n);
    for (size_t done = size_t(n); done > 0;) {
      size_t step = std::min(done, iov[first].iov_len);
      iov[first].iov_base = static_cast<uint8_t*>(iov[first].iov_base) + step;
      iov[first].iov_len -= step;
      done -= step;
      if (iov[first].iov_len == 0) ++first;
    }
  }
  return true;
}

std::optional<uint64_t> PosixFile::size() {
  off_t end = ::lseek(fd_, 0, SEEK_END);
  if (end < 0) return std::nullopt;
  return uint64_t(end);
}

bool PosixFile::truncate(uint64_t length) {
  if (!writable_) return false;
  int r;
  do {
    r = ::ftruncate(fd_, off_t(length));
  } while (r != 0 && errno == EINTR);
  return r == 0;
}

// Open-file-description locks over the whole file (offset 0, length 0 = to the end and beyond),
// so two handles of one process on the same base exclude each other like two processes do.
// Never a blocking wait: a lock another holder keeps is tried again after each pause of
// lock_wait, and given up as busy when the pauses reach its limit.
LockResult PosixFile::set_lock(short type) {
  // Zeroed as a whole because the open-file-description commands require l_pid to be 0.
  struct flock fl {};
  fl.l_type = type;
  fl.l_whence = SEEK_SET;
  fl.l_start = 0;
  fl.l_len = 0;
  uint64_t waited = 0;
  uint32_t next = 1;  // short pauses first: most holders let go within a few milliseconds
  for (;;) {
    if (::fcntl(fd_, F_OFD_SETLK, &fl) == 0) return LockResult::held;
    if (errno == EINTR) continue;
    // These two codes mean another holder has the lock; waiting would not help with others.
    if (errno != EAGAIN && errno != EACCES) return LockResult::refused;
    if (type == F_UNLCK || waited >= lock_wait.limit_ms) return LockResult::busy;
    // With the defaults the pauses are 1, 2, 4 and 8 ms, then 10 ms each, and the last is cut to
    // what remains of the limit.
    uint32_t step = uint32_t(std::min<uint64_t>({next, lock_wait.retry_ms, lock_wait.limit_ms - waited}));
    // A retry_ms of 0 would give a step of 0, and the sleeping branch would then never reach the
    // limit.
    step = std::max<uint32_t>(step, 1);
    next = next < lock_wait.retry_ms ? next * 2 : next;
    if (lock_wait.pause) {
      waited += std::max<uint32_t>(lock_wait.pause(step), 1);
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(step));
      waited += step;
    }
  }
}

LockResult PosixFile::lock(LockKind kind) {
  if (depth_ > 0) {
    if (kind == LockKind::exclusive && held_ == LockKind::shared) {
      // Converts the lock in place. On failure the shared lock and the depth stay as they were, so
      // the caller must not unlock for this call. Two shared holders upgrading at once block each
      // other until one gives up.
      LockResult r = set_lock(F_WRLCK);
      if (r != LockResult::held) return r;
      // Stays exclusive until the outermost unlock; an inner unlock does not go back to shared.
      held_ = kind;
    }
    ++depth_;
    return LockResult::held;
  }
  LockResult r = set_lock(kind == LockKind::shared ? F_RDLCK : F_WRLCK);
  if (r != LockResult::held) return r;
  held_ = kind;
  depth_ = 1;
  return LockResult::held;
}

void PosixFile::unlock() {
  if (depth_ == 0) return;
  if (--depth_ == 0) set_lock(F_UNLCK);
}

bool MemoryFile::read_at(uint64_t offset, std::span<uint8_t> out) {
  ++counters.reads;
  counters.read_bytes += out.size();
  // Subtracts instead of adding, so a huge offset can't wrap around. With 10 bytes, offset 8 and 4
  // wanted, 4 > 2 fails the read.
  if (offset > bytes_.size() || out.size() > bytes_.size() - offset) return false;
  std::copy_n(bytes_.begin() + ptrdiff_t(offset), out.size(), out.begin());
  return true;
}

bool MemoryFile::write_at(uint64_t offset, std::span<const uint8_t> data) {
  // A budget of 2 lets two calls through and fails the third. A read-only file is turned away
  // first and takes nothing from it.
  if (!writable_ || (write_budget && (*write_budget)-- <= 0)) return false;
  ++counters.writes;
  counters.written_bytes += data.size();
  // Bounds the offset, so the sum below can't wrap and a wild offset can't make the vector grow to
  // match.
  if (offset > (uint64_t(1) << 32) + data.size()) return false;
  // Bytes between the old end and the offset become zero, as in a gap in a real file.
  if (offset + data.size() > bytes_.size()) bytes_.resize(offset + data.size());
  std::copy(data.begin(), data.end(), bytes_.begin() + ptrdiff_t(offset));
  return true;
}

bool MemoryFile::write_pieces_at(uint64_t offset, std::span<const std::span<const uint8_t>> pieces) {
  std::vector<uint8_t> joined;
  for (auto piece : pieces) joined.insert(joined.end(), piece.begin(), piece.end());
  return write_at(offset, joined);
}

bool MemoryFile::truncate(uint64_t length) {
  if (!writable_ || length > (uint64_t(1) << 32) || (write_budget && (*write_budget)-- <= 0)) return false;
  ++counters.truncates;
  bytes_.resize(length);
  return true;
}

LockResult MemoryFile::lock(LockKind) {
  ++counters.locks;
  ++depth_;
  return LockResult::held;
}

}  // namespace squish
