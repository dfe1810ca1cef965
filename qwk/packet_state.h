// The counters of the packet being built, set anew at the start of every download.
#pragma once

#include <cstdint>
#include <fcntl.h>
#include <map>
#include <string>
#include <unistd.h>
#include <utility>
#include <vector>

namespace qwk {

// The packet's index files held open for appending while it is built: every message adds an
// entry of five bytes, and opening and closing the file for each entry cost more than the entry.
// A few at a time (a packet may have an index for each of thousands of conferences); each entry
// goes out with one write, without a buffer, so the files are complete at any moment.
class OpenIndexFiles {
 public:
  static constexpr size_t kMaxOpen = 32;

  OpenIndexFiles() = default;
  OpenIndexFiles(const OpenIndexFiles&) = delete;
  OpenIndexFiles& operator=(const OpenIndexFiles&) = delete;
  OpenIndexFiles(OpenIndexFiles&& o) noexcept : fds_(std::exchange(o.fds_, {})) {}
  OpenIndexFiles& operator=(OpenIndexFiles&& o) noexcept {
    if (this != &o) {
      close_all();
      fds_ = std::exchange(o.fds_, {});
    }
    return *this;
  }
  ~OpenIndexFiles() { close_all(); }

  // The descriptor of `path`, opened for appending (and made) at its first use; -1 when it
  // cannot be opened (tried again at the next use).
  int get(const std::string& path) {
    auto it = fds_.find(path);
    if (it != fds_.end()) return it->second;
    if (fds_.size() >= kMaxOpen) close_all();
    int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd >= 0) fds_.emplace(path, fd);
    return fd;
  }
  void close_all() {
    for (const auto& [path, fd] : fds_) ::close(fd);
    fds_.clear();
  }

 private:
  std::map<std::string, int> fds_;
};

struct PacketState {
  uint32_t next_block = 2;      // block at which the next header is written (32 bits: large packets go past 65535 blocks)
  uint16_t message_count = 0;   // messages written into messages.dat
  uint16_t logical_number = 1;  // logical message number of the next header
  bool any_output = false;      // something went into the packet
  // The packet is a QWKE packet: a name or subject longer than its header field is also written
  // whole on a line at the start of the message's text (qwk/long_field_lines.h).
  bool long_fields = false;
  // Where the packet's index files lie, looked up once per packet: an index is appended to for
  // every message.
  std::map<std::string, std::string> index_paths;
  OpenIndexFiles index_files;  // closed when the collection is over, and with the packet state
  // The caller's e-mail that went into the packet (echo::email_fingerprint of each, in order):
  // what confirming the pointers marks read, and nothing that came after.
  std::vector<std::string> collected_email;
  // The first packet file a write failed on; the packet is then not offered.
  std::string failed_write;
  void note_failed_write(const std::string& dos_name) {
    if (failed_write.empty()) failed_write = dos_name;
  }
};

}  // namespace qwk
