// The host's log for the sysop.
#pragma once

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <ostream>
#include <string>
#include <vector>

namespace board {

class HostLog {
 public:
  // Lines go to `out` when given; a log keeps the last lines for a look from tests as well.
  explicit HostLog(std::ostream* out = nullptr) : out_(out) {}
  ~HostLog();
  HostLog(const HostLog&) = delete;
  HostLog& operator=(const HostLog&) = delete;

  // Lines go to the file `path` as well (appended; made for its owner only).  A line that would
  // take the file past `cap_bytes` (0: no cap) first moves it to PATH.1, replacing an older one,
  // and starts it afresh, so the log takes at most twice the cap on disk.  False with `error` set
  // when the file cannot be opened.
  bool to_file(const std::filesystem::path& path, uint64_t cap_bytes, std::string& error);

  // Opens the file of to_file again (after a rotation moved it away: SIGHUP).
  bool reopen(std::string& error);
  // Lines go to `out` (as well) from now on: standard error when the file cannot be written.
  void echo_to(std::ostream* out);
  // Where the lines go once the file can no longer be written (a full disk, a failed rotation):
  // the first one there says why, so that the sysop is told and no line is lost.
  void fall_back_to(std::ostream* out);
  // How the lines sent to `out` end: "\r\n" while they share a raw terminal with a caller.
  void end_echoed_lines_with(std::string line_end);

  void log(const std::string& line);
  std::vector<std::string> lines() const;

 private:
  bool open_file_locked(std::string& error);
  void rotate_file_locked();
  bool write_file_locked(const std::string& text, std::string& error);
  void fall_back_locked(const std::string& why);

  std::ostream* out_;
  std::ostream* fallback_ = nullptr;
  std::string line_end_ = "\n";
  mutable std::mutex mutex_;
  std::vector<std::string> kept_;
  std::filesystem::path path_;
  uint64_t cap_ = 0;
  int fd_ = -1;
};

}  // namespace board
