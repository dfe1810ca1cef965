#include "qwk/stored_read.h"

#include <cerrno>
#include <cstdlib>
#include <sys/stat.h>
#include <unistd.h>

#include "echo/fido_msg_header.h"
#include "echo/hwm.h"
#include "echo/open_shared.h"
#include "echo/tosser_lock.h"
#include "util/unique_fd.h"

namespace qwk {
namespace {

namespace fs = std::filesystem;

constexpr uint16_t kOpenMode = echo::kOpenRead | echo::kOpenPlainFile;

int64_t changed_ns(const struct stat& st) { return int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec; }

bool same_file_state(const struct stat& a, const struct stat& b) {
  return a.st_size == b.st_size && changed_ns(a) == changed_ns(b);
}

StoredAttempt outcome(StoredRead r, PassedOver::Why why = PassedOver::Why::damaged) { return {r, why, 0}; }

// What an open that failed with errno means for the message.
StoredAttempt not_opened(int error) {
  switch (error) {
    case ENOENT: return outcome(StoredRead::gone);
    case EACCES: return outcome(StoredRead::locked);
    case echo::kNotPlainFile: return outcome(StoredRead::passed, PassedOver::Why::not_a_file);
    case EPERM:
    case EIO: return outcome(StoredRead::passed, PassedOver::Why::unreadable);
    default: return outcome(StoredRead::held);  // out of files or memory for now
  }
}

// Reads the file open as `fd` whole; `before` is its status as it was looked at when it was
// opened, the one the read is checked against: whatever changes the file from then on shows in
// the look after the read.
StoredAttempt read_opened(int fd, const struct stat& before, const fs::path& busy_file, std::string& bytes,
                          size_t max_size) {
  if (max_size != 0 && uint64_t(before.st_size) > max_size) return outcome(StoredRead::too_large);
  if (echo::tosser_may_be_writing(busy_file, changed_ns(before))) return outcome(StoredRead::held);
  // Read straight from the descriptor, a byte more than the file holds: one read takes it whole,
  // and a file grown meanwhile fills the room and is read on.
  bytes.resize(size_t(before.st_size) + 1);
  size_t got = 0;
  bool blocking = false;
  for (;;) {
    const ssize_t n = ::read(fd, bytes.data() + got, bytes.size() - got);
    if (n < 0 && errno == EINTR) continue;
    // The descriptor was opened non-blocking, which a plain file's read ignores; should one
    // answer otherwise after all, it reads again blocking.
    if (n < 0 && errno == EAGAIN && !blocking && echo::clear_non_blocking(fd)) {
      blocking = true;
      continue;
    }
    if (n < 0) return outcome(StoredRead::passed, PassedOver::Why::unreadable);
    got += size_t(n);
    if (n == 0 || got < bytes.size()) break;
    bytes.resize(bytes.size() * 2);
  }
  bytes.resize(got);
  struct stat after;
  if (::fstat(fd, &after) != 0 || !same_file_state(before, after) || bytes.size() != uint64_t(after.st_size))
    return outcome(StoredRead::held);  // written to while it was read
  if (bytes.size() < echo::FidoMsgHeader::kSize) return {StoredRead::short_file, PassedOver::Why::damaged, changed_ns(after)};
  return outcome(StoredRead::read);
}

}  // namespace

StoredAttempt attempt_stored_read(const echo::MsgDirectory& listing, const char* name, const fs::path& busy_file,
                                  std::string& bytes, size_t max_size) {
  struct stat before;
  const util::UniqueFd file = echo::open_shared_fd_once(listing.dir_fd(), name, kOpenMode, echo::kDenyWrite, &before);
  if (!file.open()) return not_opened(errno);
  return read_opened(file.get(), before, busy_file, bytes, max_size);
}

StoredAttempt settle_stored_read(host::DoorIo d, const echo::MsgDirectory& listing, const char* name,
                                 const fs::path& busy_file, std::string& bytes, StoredAttempt attempt) {
  if (attempt.outcome == StoredRead::too_large && name) attempt = attempt_stored_read(listing, name, busy_file, bytes);
  if (attempt.outcome == StoredRead::locked && name) {
    struct stat before;
    const util::UniqueFd file = echo::open_shared_fd(d, listing.dir_fd(), name, kOpenMode, echo::kDenyWrite, &before);
    if (!file.open()) {
      attempt = not_opened(errno);
      if (attempt.outcome == StoredRead::locked) attempt.outcome = StoredRead::held;  // locked for every wait
      return attempt;
    }
    attempt = read_opened(file.get(), before, busy_file, bytes, 0);
  }
  if (attempt.outcome == StoredRead::short_file) {
    // Its writer may have made it a moment ago and be about to fill it.
    if (std::llabs(d.host.clock().now_ms() - attempt.changed_ns / 1000000) < echo::kNullMessageQuietMs)
      return outcome(StoredRead::held);
    return outcome(StoredRead::passed, PassedOver::Why::damaged);
  }
  return attempt;
}

}  // namespace qwk
