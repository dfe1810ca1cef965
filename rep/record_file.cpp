/*
 * Looks at, makes, reads and writes small record files. Reads and writes give their own offsets,
 * so the descriptor's file position is neither used nor moved, and no function here takes a lock.
 */
#include "rep/record_file.h"

#include <cerrno>
#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

namespace rep {

bool record_plain_or_missing(const std::string& path, bool& exists) {
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) {
    // Also false when lstat fails for another reason, so the result must be tested before `exists`
    // is believed.
    exists = false;
    return errno == ENOENT;
  }
  exists = true;
  return S_ISREG(st.st_mode);
}

bool record_make_if_missing(const std::string& path) {
  // O_EXCL makes the test and the creation one step, so two nodes cannot both make the file.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (fd >= 0) ::close(fd);
  return fd >= 0 || errno == EEXIST;
}

bool record_read_whole(int fd, uint64_t most, std::vector<uint8_t>& out) {
  out.clear();
  struct stat st;
  if (::fstat(fd, &st) != 0 || uint64_t(st.st_size) > most) return false;
  out.resize(size_t(st.st_size));
  size_t got = 0;
  while (got < out.size()) {
    ssize_t n = ::pread(fd, out.data() + got, out.size() - got, off_t(got));
    if (n < 0 && errno == EINTR) continue;
    // A file that shrank since fstat ends early; `out` is then cut to the bytes got.
    if (n <= 0) break;
    got += size_t(n);
  }
  out.resize(got);
  return true;
}

bool record_write_at(int fd, const uint8_t* data, size_t size, off_t at) {
  size_t done = 0;
  while (done < size) {
    ssize_t n = ::pwrite(fd, data + done, size - done, at + off_t(done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += size_t(n);
  }
  return true;
}

std::array<uint8_t, 8> record_check(const uint8_t* record, size_t checked) {
  std::array<uint8_t, 8> check{};
  crypto_generichash(check.data(), check.size(), record, checked, nullptr, 0);
  return check;
}

}  // namespace rep
