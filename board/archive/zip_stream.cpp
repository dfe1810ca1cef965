#include "board/archive/zip_stream.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cerrno>
#include <cstring>

#include "util/le.h"

namespace board {
namespace {

namespace fs = std::filesystem;

constexpr size_t kBuffer = 1 << 20;  // archive bytes gathered before a write
constexpr uint16_t kMadeBy = (3 << 8) | 63;  // Unix, format 6.3
constexpr uint16_t kZip64Extra = 0x0001;

// The DOS date and time of `t` in local time, as zip writes them (1980 to 2107).
void dos_time(time_t t, uint16_t& time, uint16_t& date) {
  struct tm tm {};
  localtime_r(&t, &tm);
  const int year = std::clamp(tm.tm_year + 1900, 1980, 2107);
  date = uint16_t(((year - 1980) << 9) | ((tm.tm_mon + 1) << 5) | tm.tm_mday);
  time = uint16_t((tm.tm_hour << 11) | (tm.tm_min << 5) | (tm.tm_sec >> 1));
}

// A field of 32 bits: the value, or all ones where a ZIP64 field holds it.
uint32_t field32(uint64_t v, bool zip64) { return zip64 ? 0xFFFFFFFFu : uint32_t(v); }

}  // namespace

std::unique_ptr<ZipStream> ZipStream::create(const fs::path& archive, std::string& why) {
  static const char kLetters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  for (int attempt = 0; attempt < 100; ++attempt) {
    // A name no one can guess ahead (the folder is the door's); without the kernel's random bytes,
    // one that is at least new, and the creation below never takes a file that is there.
    uint64_t random = 0;
    if (getrandom(&random, sizeof random, GRND_NONBLOCK) != ssize_t(sizeof random))
      random = uint64_t(getpid()) * 0x9E3779B97F4A7C15u ^ uint64_t(std::chrono::steady_clock::now().time_since_epoch().count()) ^ uint64_t(attempt) << 40;
    std::string temp = archive.string() + ".";
    for (int i = 0; i < 6; ++i, random /= sizeof kLetters - 1) temp += kLetters[random % (sizeof kLetters - 1)];
    // Made as libzip makes it: the archive's mode is what the umask leaves of 0666.
    int fd = open(temp.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0) return std::unique_ptr<ZipStream>(new ZipStream(fd, temp, archive));
    if (errno != EEXIST) break;
  }
  why = std::strerror(errno);
  return nullptr;
}

ZipStream::~ZipStream() {
  close(fd_);
  if (!committed_) unlink(temp_.c_str());
}

bool ZipStream::fail(const std::string& why) {
  if (error_.empty()) error_ = why;
  return false;
}

bool ZipStream::flush() {
  for (size_t done = 0; done < buffer_.size();) {
    ssize_t put = pwrite(fd_, buffer_.data() + done, buffer_.size() - done, off_t(flushed_ + done));
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) return fail(put < 0 ? std::strerror(errno) : "nothing was written");
    done += size_t(put);
  }
  flushed_ += buffer_.size();
  end_ = std::max(end_, flushed_);
  buffer_.clear();
  return true;
}

bool ZipStream::patch(uint64_t offset, const std::vector<uint8_t>& bytes) {
  size_t written = 0;
  while (written < bytes.size() && offset + written < flushed_) {
    const size_t n = size_t(std::min<uint64_t>(bytes.size() - written, flushed_ - offset - written));
    ssize_t put = pwrite(fd_, bytes.data() + written, n, off_t(offset + written));
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) return fail(put < 0 ? std::strerror(errno) : "nothing was written");
    written += size_t(put);
  }
  if (written < bytes.size())
    std::memcpy(buffer_.data() + (offset + written - flushed_), bytes.data() + written, bytes.size() - written);
  return true;
}

bool ZipStream::put(const uint8_t* p, size_t n) {
  if (!error_.empty()) return false;
  if (buffer_.size() + n > kBuffer && !flush()) return false;
  if (n < kBuffer) {
    buffer_.insert(buffer_.end(), p, p + n);
    return true;
  }
  buffer_.assign(p, p + n);  // a large piece goes out as it is
  return flush();
}

namespace {

// The local header of `e`; with ZIP64 sizes when it was begun with them.
std::vector<uint8_t> local_header(const std::string& name, uint16_t needed, uint16_t method, uint16_t time,
                                  uint16_t date, uint32_t crc, uint64_t packed, uint64_t size, bool zip64) {
  std::vector<uint8_t> h(30 + name.size() + (zip64 ? 20 : 0));
  uint8_t* p = h.data();
  util::put32(p, 0x04034b50);
  util::put16(p + 4, needed);
  util::put16(p + 6, 0);
  util::put16(p + 8, method);
  util::put16(p + 10, time);
  util::put16(p + 12, date);
  util::put32(p + 14, crc);
  util::put32(p + 18, field32(packed, zip64));
  util::put32(p + 22, field32(size, zip64));
  util::put16(p + 26, uint16_t(name.size()));
  util::put16(p + 28, zip64 ? 20 : 0);
  std::memcpy(p + 30, name.data(), name.size());
  if (zip64) {
    uint8_t* x = p + 30 + name.size();
    util::put16(x, kZip64Extra);
    util::put16(x + 2, 16);
    util::put64(x + 4, size);
    util::put64(x + 12, packed);
  }
  return h;
}

}  // namespace

bool ZipStream::begin(const std::string& name, time_t mtime, mode_t mode, uint64_t size) {
  if (!error_.empty()) return false;
  if (name.size() > 0xFFFF) return fail("a name too long for the archive");
  Entry e;
  e.name = name;
  dos_time(mtime, e.time, e.date);
  e.attributes = uint32_t(S_IFREG | (mode & 07777)) << 16;
  e.size = size;
  e.offset = at();
  e.zip64_header = size >= zip64_from;
  const auto h = local_header(name, 20, 8, e.time, e.date, 0, 0, size, e.zip64_header);
  buffer_.insert(buffer_.end(), h.begin(), h.end());
  data_at_ = at();
  entries_.push_back(std::move(e));
  return true;
}

void ZipStream::rewind_to(uint64_t offset) {
  if (offset >= flushed_) {
    buffer_.resize(size_t(offset - flushed_));
  } else {
    buffer_.clear();
    flushed_ = offset;
  }
}

void ZipStream::restart() { rewind_to(data_at_); }

void ZipStream::drop() {
  if (entries_.empty()) return;
  rewind_to(entries_.back().offset);
  entries_.pop_back();
}

bool ZipStream::end(bool stored, uint32_t crc) {
  if (!error_.empty() || entries_.empty()) return false;
  Entry& e = entries_.back();
  e.stored = stored;
  e.crc = crc;
  e.packed = at() - data_at_;
  if (stored && e.packed != e.size) return fail("the file changed while it was read");
  const uint16_t needed = e.zip64_header ? 45 : stored ? 10 : 20;
  return patch(e.offset, local_header(e.name, needed, stored ? 0 : 8, e.time, e.date, crc, e.packed, e.size,
                                      e.zip64_header));
}

bool ZipStream::commit() {
  if (!error_.empty()) return false;
  const uint64_t directory_at = at();
  for (const Entry& e : entries_) {
    const bool big_size = e.size >= zip64_from, big_packed = e.packed >= zip64_from, far = e.offset >= zip64_from;
    const uint16_t extra = uint16_t((big_size || big_packed || far) ? 4 + 8 * (big_size + big_packed + far) : 0);
    std::vector<uint8_t> c(46 + e.name.size() + extra);
    uint8_t* p = c.data();
    util::put32(p, 0x02014b50);
    util::put16(p + 4, kMadeBy);
    util::put16(p + 6, extra || e.zip64_header ? 45 : e.stored ? 10 : 20);
    util::put16(p + 8, 0);
    util::put16(p + 10, e.stored ? 0 : 8);
    util::put16(p + 12, e.time);
    util::put16(p + 14, e.date);
    util::put32(p + 16, e.crc);
    util::put32(p + 20, field32(e.packed, big_packed));
    util::put32(p + 24, field32(e.size, big_size));
    util::put16(p + 28, uint16_t(e.name.size()));
    util::put16(p + 30, extra);
    util::put16(p + 32, 0);   // no comment
    util::put16(p + 34, 0);   // disk
    util::put16(p + 36, 0);   // internal attributes
    util::put32(p + 38, e.attributes);
    util::put32(p + 42, field32(e.offset, far));
    std::memcpy(p + 46, e.name.data(), e.name.size());
    if (extra) {
      uint8_t* x = p + 46 + e.name.size();
      util::put16(x, kZip64Extra);
      util::put16(x + 2, uint16_t(extra - 4));
      x += 4;
      for (auto [big, v] : {std::pair{big_size, e.size}, {big_packed, e.packed}, {far, e.offset}})
        if (big) util::put64(x, v), x += 8;
    }
    buffer_.insert(buffer_.end(), c.begin(), c.end());
  }
  const uint64_t directory_bytes = at() - directory_at, count = entries_.size();
  const bool zip64 = count >= 0xFFFF || directory_bytes >= zip64_from || directory_at >= zip64_from;
  if (zip64) {
    const uint64_t record_at = at();
    std::vector<uint8_t> r(56 + 20);
    uint8_t* p = r.data();
    util::put32(p, 0x06064b50);
    util::put64(p + 4, 44);
    util::put16(p + 12, kMadeBy);
    util::put16(p + 14, 45);
    util::put32(p + 16, 0);
    util::put32(p + 20, 0);
    util::put64(p + 24, count);
    util::put64(p + 32, count);
    util::put64(p + 40, directory_bytes);
    util::put64(p + 48, directory_at);
    p += 56;  // the locator of the record
    util::put32(p, 0x07064b50);
    util::put32(p + 4, 0);
    util::put64(p + 8, record_at);
    util::put32(p + 16, 1);
    buffer_.insert(buffer_.end(), r.begin(), r.end());
  }
  std::vector<uint8_t> eocd(22);
  uint8_t* p = eocd.data();
  util::put32(p, 0x06054b50);
  util::put16(p + 8, uint16_t(std::min<uint64_t>(count, 0xFFFF)));
  util::put16(p + 10, uint16_t(std::min<uint64_t>(count, 0xFFFF)));
  util::put32(p + 12, field32(directory_bytes, zip64 && directory_bytes >= zip64_from));
  util::put32(p + 16, field32(directory_at, zip64 && directory_at >= zip64_from));
  buffer_.insert(buffer_.end(), eocd.begin(), eocd.end());
  if (!flush()) return false;
  if (end_ > flushed_ && ftruncate(fd_, off_t(flushed_)) != 0) return fail(std::strerror(errno));
  if (rename(temp_.c_str(), archive_.c_str()) != 0) return fail(std::strerror(errno));
  committed_ = true;
  return true;
}

}  // namespace board
