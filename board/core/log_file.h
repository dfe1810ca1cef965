// The board's host.log as the host writes it: appended to, the owner's only, opened anew on
// request (after a log rotation moved it away).  A log that cannot be written is never silent:
// the host says so on standard error, once, and its lines go there instead.
#pragma once

#include <filesystem>
#include <ostream>
#include <streambuf>
#include <string>

namespace board {

class LogFile {
 public:
  // `also_stderr`: every line goes to standard error as well (serve --log-stderr).
  LogFile(std::filesystem::path path, bool also_stderr);
  ~LogFile();
  LogFile(const LogFile&) = delete;
  LogFile& operator=(const LogFile&) = delete;

  // What HostLog writes to.
  std::ostream& stream() { return stream_; }
  // Opens the path again, for the lines from now on (the old file, if moved, gets no more);
  // false when it cannot, which standard error has been told.
  bool reopen();
  // Whether the file takes the lines (false: they go to standard error).
  bool writable() const { return fd_ >= 0 && !failed_; }

 private:
  class Buf : public std::streambuf {
   public:
    explicit Buf(LogFile& owner) : owner_(owner) {}

   protected:
    int overflow(int c) override;
    std::streamsize xsputn(const char* s, std::streamsize n) override;
    int sync() override;

   private:
    LogFile& owner_;
    std::string pending_;
  };
  void write_out(const std::string& bytes);
  void complain(const std::string& why);

  std::filesystem::path path_;
  bool also_stderr_;
  int fd_ = -1;
  bool failed_ = false;  // standard error has been told; lines go there until a reopen works
  Buf buf_;
  std::ostream stream_;
};

}  // namespace board
