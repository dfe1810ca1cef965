// A new zip archive written as its entries come: an entry's header, then its data as it is made,
// the header's CRC and sizes put in once the entry ends, and the central directory at the end.
// Nothing waits in memory or in a second file to be copied into the archive when it closes.  It
// is written under a name of its own beside the archive and takes the archive's name only once
// it is whole (as libzip does); a size or an offset too large for its field goes into ZIP64
// records.  The entries are the container zip's own readers expect: Unix attributes, DOS times,
// no extra fields but ZIP64's.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <ctime>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace board {

class ZipStream {
 public:
  // The archive to be, made beside `archive`; nullptr with `why` set when it cannot be made.
  static std::unique_ptr<ZipStream> create(const std::filesystem::path& archive, std::string& why);
  ~ZipStream();  // one not committed is removed
  ZipStream(const ZipStream&) = delete;
  ZipStream& operator=(const ZipStream&) = delete;

  // Starts an entry for a file of `size` bytes (its header has ZIP64 fields when that needs them).
  bool begin(const std::string& name, time_t mtime, mode_t mode, uint64_t size);
  // The entry's data, in order.
  bool put(const uint8_t* p, size_t n);
  // Drops the entry's data so far: it is put again from its start (stored after all).
  void restart();
  // Drops the entry begun last, header and all (its file could not be read to its end).
  void drop();
  // Ends the entry: its data is stored or deflate data, of a file whose CRC-32 is `crc`.
  bool end(bool stored, uint32_t crc);
  // Writes the central directory and gives the archive its name.
  bool commit();
  // What failed, when a call answered false.
  const std::string& error() const { return error_; }

  // Sizes and offsets from this one up are written as ZIP64 (a test may lower it from 2^32 - 1).
  uint64_t zip64_from = 0xFFFFFFFFu;

 private:
  ZipStream(int fd, std::filesystem::path temp, std::filesystem::path archive)
      : fd_(fd), temp_(std::move(temp)), archive_(std::move(archive)) {}
  struct Entry {
    std::string name;
    uint16_t time = 0, date = 0;
    uint32_t attributes = 0;
    uint64_t size = 0, packed = 0, offset = 0;
    uint32_t crc = 0;
    bool stored = false;
    bool zip64_header = false;  // its local header carries ZIP64 sizes
  };
  uint64_t at() const { return flushed_ + buffer_.size(); }
  bool flush();
  // Writes `bytes` at `offset`, which lies before the end: in the buffer where it still is.
  bool patch(uint64_t offset, const std::vector<uint8_t>& bytes);
  bool fail(const std::string& why);
  // Goes back to `offset`: what lies beyond is written over, or cut off when the archive ends.
  void rewind_to(uint64_t offset);

  int fd_;
  std::filesystem::path temp_, archive_;
  bool committed_ = false;
  std::vector<uint8_t> buffer_;  // what follows `flushed_` bytes already written
  uint64_t flushed_ = 0;
  uint64_t data_at_ = 0;         // where the open entry's data starts
  uint64_t end_ = 0;             // the furthest the file was written to
  std::vector<Entry> entries_;
  std::string error_;
};

}  // namespace board
