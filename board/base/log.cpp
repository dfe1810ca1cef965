#include "board/base/log.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "board/base/private_file.h"

namespace board {

HostLog::~HostLog() {
  if (fd_ >= 0) close(fd_);
}

bool HostLog::to_file(const std::filesystem::path& path, uint64_t cap_bytes, std::string& error) {
  std::lock_guard lock(mutex_);
  path_ = path;
  cap_ = cap_bytes;
  return open_file_locked(error);
}

bool HostLog::reopen(std::string& error) {
  std::lock_guard lock(mutex_);
  if (path_.empty()) return true;
  return open_file_locked(error);
}

void HostLog::echo_to(std::ostream* out) {
  std::lock_guard lock(mutex_);
  out_ = out;
}

void HostLog::fall_back_to(std::ostream* out) {
  std::lock_guard lock(mutex_);
  fallback_ = out;
}

void HostLog::end_echoed_lines_with(std::string line_end) {
  std::lock_guard lock(mutex_);
  line_end_ = std::move(line_end);
}

// The file failed: the lines go to the fallback from now on, the first one there saying why.
void HostLog::fall_back_locked(const std::string& why) {
  if (!fallback_ || out_ == fallback_) return;
  *fallback_ << "zelvic-host: " << why << "; the host's log goes to standard error instead" << line_end_;
  out_ = fallback_;
}

bool HostLog::open_file_locked(std::string& error) {
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
  if (!make_private_file(path_, error)) return false;
  fd_ = open(path_.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
  if (fd_ < 0) {
    error = "cannot open " + path_.string() + ": " + std::strerror(errno);
    return false;
  }
  return true;
}

// The full file becomes PATH.1 and a fresh one is started.  When the move fails the file is
// kept and written on: a log over its cap loses nothing.
void HostLog::rotate_file_locked() {
  std::filesystem::path old = path_;
  old += ".1";
  if (rename(path_.c_str(), old.c_str()) != 0) return;
  std::string error;
  if (!open_file_locked(error)) fall_back_locked(error);
}

// The whole line, or false with `error` set (a full disk, a file too large).
bool HostLog::write_file_locked(const std::string& text, std::string& error) {
  for (size_t done = 0; done < text.size();) {
    ssize_t w = write(fd_, text.data() + done, text.size() - done);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) {
      error = "cannot write " + path_.string() + ": " + (w < 0 ? std::strerror(errno) : "nothing written");
      return false;
    }
    done += size_t(w);
  }
  return true;
}

void HostLog::log(const std::string& line) {
  std::lock_guard lock(mutex_);
  if (out_ || fd_ >= 0) {
    // To the millisecond, so that the log shows how long a program the host ran took.
    auto now = std::chrono::system_clock::now();
    std::time_t seconds = std::chrono::system_clock::to_time_t(now);
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
    std::tm tm{};
    localtime_r(&seconds, &tm);
    char stamp[40];
    size_t n = std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &tm);
    std::snprintf(stamp + n, sizeof stamp - n, ".%03d", int(ms));
    std::string text = std::string(stamp) + ' ' + line;
    if (fd_ >= 0) {
      // The size is the file's own: other commands of the board append to it too.
      struct stat st{};
      if (cap_ > 0 && fstat(fd_, &st) == 0 && st.st_size > 0 && uint64_t(st.st_size) + text.size() + 1 > cap_)
        rotate_file_locked();
      std::string error;
      if (fd_ >= 0 && !write_file_locked(text + '\n', error)) fall_back_locked(error);
    }
    if (out_) {
      *out_ << text << line_end_;
      out_->flush();
    }
  }
  kept_.push_back(line);
  if (kept_.size() > 1000) kept_.erase(kept_.begin(), kept_.begin() + 500);
}

std::vector<std::string> HostLog::lines() const {
  std::lock_guard lock(mutex_);
  return kept_;
}

}  // namespace board
