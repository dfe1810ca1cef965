#include "board/core/log_file.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace board {

namespace {

// Opens `path` for appending, the owner's only; -1 with `why` set when it cannot.
int open_log(const std::filesystem::path& path, std::string& why) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (fd < 0) {
    why = std::strerror(errno);
    return -1;
  }
  fchmod(fd, 0600);  // one made before the host kept it private
  return fd;
}

bool write_all(int fd, const char* p, size_t n) {
  while (n > 0) {
    ssize_t w = ::write(fd, p, n);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return false;
    p += w;
    n -= size_t(w);
  }
  return true;
}

}  // namespace

LogFile::LogFile(std::filesystem::path path, bool also_stderr)
    : path_(std::move(path)), also_stderr_(also_stderr), buf_(*this), stream_(&buf_) {
  std::string why;
  fd_ = open_log(path_, why);
  if (fd_ < 0) complain(why);
}

LogFile::~LogFile() {
  stream_.flush();
  if (fd_ >= 0) ::close(fd_);
}

bool LogFile::reopen() {
  stream_.flush();
  std::string why;
  int fd = open_log(path_, why);
  if (fd < 0) {
    complain(why);
    return false;
  }
  if (fd_ < 0) {
    fd_ = fd;
  } else {
    // One step, so that a line written meanwhile goes to the old file or the new one, whole.
    dup3(fd, fd_, O_CLOEXEC);
    ::close(fd);
  }
  failed_ = false;
  return true;
}

void LogFile::complain(const std::string& why) {
  if (failed_) return;
  failed_ = true;
  std::string line = "zelvic-host: cannot write the host's log " + path_.string() + " (" + why +
                     "); its lines go to standard error instead\n";
  write_all(2, line.data(), line.size());
}

void LogFile::write_out(const std::string& bytes) {
  if (!failed_ && fd_ >= 0 && !write_all(fd_, bytes.data(), bytes.size())) complain(std::strerror(errno));
  if (failed_ || also_stderr_) write_all(2, bytes.data(), bytes.size());
}

int LogFile::Buf::overflow(int c) {
  if (c != EOF) pending_ += char(c);
  return c == EOF ? 0 : c;
}

std::streamsize LogFile::Buf::xsputn(const char* s, std::streamsize n) {
  pending_.append(s, size_t(n));
  return n;
}

int LogFile::Buf::sync() {
  if (!pending_.empty()) owner_.write_out(pending_);
  pending_.clear();
  return 0;
}

}  // namespace board
