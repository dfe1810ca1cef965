// The counters of the packet being built, set anew at the start of every download.
#pragma once

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <fcntl.h>
#include <map>
#include <string>
#include <unistd.h>
#include <utility>
#include <vector>

#include "run/packet_cut.h"

namespace run {

// The packet's index files held open for appending while it is built: every message adds an
// entry of five bytes, and opening and closing the file for each entry cost more than the entry.
// A few at a time (a packet may have an index for each of thousands of conferences).  Entries
// gather in a buffer per file and go out when it is full, when the file is closed to make room,
// and at close_all; every write is checked, and the first file a write failed on is kept.
class OpenIndexFiles {
 public:
  static constexpr size_t kMaxOpen = 32;
  static constexpr size_t kBuffer = 4096;

  OpenIndexFiles() = default;
  OpenIndexFiles(const OpenIndexFiles&) = delete;
  OpenIndexFiles& operator=(const OpenIndexFiles&) = delete;
  OpenIndexFiles(OpenIndexFiles&& o) noexcept
      : files_(std::exchange(o.files_, {})), failed_(std::exchange(o.failed_, {})) {}
  OpenIndexFiles& operator=(OpenIndexFiles&& o) noexcept {
    if (this != &o) {
      close_all();
      files_ = std::exchange(o.files_, {});
      failed_ = std::exchange(o.failed_, {});
    }
    return *this;
  }
  ~OpenIndexFiles() { close_all(); }

  // Adds `bytes` to the file at `path` (`name` in reports), opened for appending (and made) at
  // its first use; false when it cannot be opened (tried again at the next use).
  bool append(const std::string& path, const std::string& name, const uint8_t* bytes, size_t size) {
    auto it = files_.find(path);
    if (it == files_.end()) {
      if (files_.size() >= kMaxOpen) close_all();
      int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
      if (fd < 0) return false;
      it = files_.emplace(path, File{fd, name, {}}).first;
      it->second.pending.reserve(kBuffer);
    }
    File& f = it->second;
    if (f.pending.size() + size > kBuffer) flush(f);
    f.pending.insert(f.pending.end(), bytes, bytes + size);
    return true;
  }
  // Takes the last `size` bytes appended to the file at `path` back out (a message the packet had
  // no room for); false when that failed, which is noted as a failed write.
  bool drop_tail(const std::string& path, size_t size) {
    auto it = files_.find(path);
    int fd = -1;
    if (it != files_.end()) {
      File& f = it->second;
      const size_t held = std::min(size, f.pending.size());
      f.pending.resize(f.pending.size() - held);
      size -= held;
      if (size == 0) return true;
      flush(f);
      fd = f.fd;
    } else {
      fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
    }
    bool ok = false;
    if (fd >= 0) {
      const off_t end = ::lseek(fd, 0, SEEK_END);
      ok = end >= off_t(size) && ::ftruncate(fd, end - off_t(size)) == 0;
      if (it == files_.end()) ::close(fd);
    }
    if (!ok && failed_.empty()) failed_ = path;
    return ok;
  }
  // Writes out every buffer; the files stay open.
  void flush_all() {
    for (auto& [path, f] : files_) flush(f);
  }
  // Writes out every buffer and closes the files.
  void close_all() {
    for (auto& [path, f] : files_) {
      flush(f);
      ::close(f.fd);
    }
    files_.clear();
  }
  // The name of the first file a write failed on; empty while none has.
  const std::string& failed() const { return failed_; }

 private:
  struct File {
    int fd;
    std::string name;
    std::vector<uint8_t> pending;
  };
  void flush(File& f) {
    size_t done = 0;
    while (done < f.pending.size()) {
      ssize_t n = ::write(f.fd, f.pending.data() + done, f.pending.size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        if (failed_.empty()) failed_ = f.name;
        break;
      }
      done += size_t(n);
    }
    f.pending.clear();
  }

  std::map<std::string, File> files_;
  std::string failed_;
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
  OpenIndexFiles index_files;  // closed when the collection is over (close_index_files), and with the packet state
  // The caller's e-mail that went into the packet (run::email_fingerprint of each, in order):
  // what confirming the pointers marks read, and nothing that came after.
  std::vector<std::string> collected_email;
  // The echo areas the collection read, by conference, with their tags (a count lists the
  // empty ones too).
  std::vector<std::pair<uint16_t, std::string>> echo_areas_read;
  // The packet's limits, and what they left out.
  PacketCut cut;
  // With a size limit, the index entries (their files' paths in index_paths) appended since the
  // last message was marked (qwk/message_admit.h): what taking the message back removes.
  bool journal = false;
  std::vector<const std::string*> index_journal;
  // The first packet file a write failed on; the packet is then not offered.
  std::string failed_write;
  void note_failed_write(const std::string& dos_name) {
    if (failed_write.empty()) failed_write = dos_name;
  }
  // What the indexes hold so far goes out; a write that fails is noted.
  void flush_index_files() {
    index_files.flush_all();
    if (!index_files.failed().empty()) note_failed_write(index_files.failed());
  }
  // The indexes are complete: what is buffered goes out, a write that fails is noted.
  void close_index_files() {
    index_files.close_all();
    if (!index_files.failed().empty()) note_failed_write(index_files.failed());
  }
};

}  // namespace run
