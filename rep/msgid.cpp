#include "rep/msgid.h"

#include <cerrno>
#include <cstdio>
#include <algorithm>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "host/services.h"
#include "echo/open_shared.h"
#include "rep/record_file.h"
#include "run/door.h"
#include "util/le.h"

namespace rep {
namespace {

constexpr char kTag[4] = {'Z', 'M', 'S', '1'};
constexpr size_t kRecordSize = 8;
constexpr size_t kMostValue = 100;
constexpr std::string_view kKeyword = "MSGID:";
constexpr int kLockAttempts = 400;
constexpr useconds_t kLockPauseUs = 5000;

// The counter file, opened and locked for a read and a write; another node holds it only that
// long: it is tried again a few milliseconds apart, the host getting its time in between, for
// up to two seconds.  None when it cannot be.
echo::SharedFile open_counter(host::DoorIo d) {
  const std::string path = d.fs.resolve(kMsgidSerialFile).string();
  if (path.empty()) return nullptr;
  bool exists = false;
  if (!record_plain_or_missing(path, exists)) return nullptr;
  if (!exists) {
    if (!record_make_if_missing(path)) return nullptr;
  }
  echo::SharedFile f;
  for (int attempt = 0; attempt < kLockAttempts; ++attempt) {
    f = echo::open_shared_once(path, echo::kOpenReadWrite | echo::kOpenPlainFile, echo::kDenyAll);
    if (f || errno != EACCES) break;
    host::host_yield(d.host);
    ::usleep(kLockPauseUs);
  }
  return f;
}

// The last serial the counter holds; 0 when it holds none (missing, damaged, too short).
uint32_t read_counter(int fd) {
  uint8_t record[kRecordSize] = {};
  if (::pread(fd, record, sizeof record, 0) == ssize_t(sizeof record) && std::memcmp(record, kTag, sizeof kTag) == 0)
    return util::get32(record + 4);
  return 0;
}

bool write_counter(int fd, uint32_t last) {
  uint8_t record[kRecordSize];
  std::memcpy(record, kTag, sizeof kTag);
  util::put32(record + 4, last);
  return ::pwrite(fd, record, sizeof record, 0) == ssize_t(sizeof record);
}

// Reserves `count` serials: the first is answered, and the counter holds the last, on the disk,
// before any of them is given.
std::optional<uint32_t> reserve(host::DoorIo d, uint32_t count) {
  echo::SharedFile f = open_counter(d);
  if (!f) return std::nullopt;
  const int fd = fileno(f.get());
  const uint32_t last = read_counter(fd);
  const int64_t now = d.host.clock().now_seconds();
  const uint32_t floor = now <= 0 ? 1 : now >= int64_t(UINT32_MAX) ? UINT32_MAX : uint32_t(now);
  // Past the last serial there is 0 (never given) and the count begins again at the floor.
  uint32_t first = last + 1 > floor ? last + 1 : floor;
  if (first == 0) first = 1;
  // A block that would run past the last serial is cut there; the next one begins again at 1.
  const uint32_t end = UINT32_MAX - first < count - 1 ? UINT32_MAX : first + (count - 1);
  bool ok = write_counter(fd, end) && ::fdatasync(fd) == 0;
  if (std::fclose(f.release()) != 0) ok = false;
  if (!ok) return std::nullopt;
  return first;
}

}  // namespace

std::optional<uint32_t> next_msgid_serial(host::DoorIo d) { return reserve(d, 1); }

std::optional<uint32_t> next_msgid_serial(host::DoorIo d, run::MsgidBlock& block, uint32_t block_size) {
  if (block.given != 0 && block.given != block.last_reserved) return ++block.given;
  const uint32_t size = std::max<uint32_t>(block_size, 1);
  const std::optional<uint32_t> first = reserve(d, size);
  if (!first) return std::nullopt;
  block.given = *first;
  block.last_reserved = *first + std::min<uint32_t>(size - 1, UINT32_MAX - *first);
  return block.given;
}

void finish_msgid_serials(host::DoorIo d, run::MsgidBlock& block) {
  if (block.given != 0 && block.given != block.last_reserved) {
    echo::SharedFile f = open_counter(d);
    if (f) {
      const int fd = fileno(f.get());
      // Not synced: a write that is lost leaves the block's end, which is as safe.
      if (read_counter(fd) == block.last_reserved) write_counter(fd, block.given);
    }
  }
  block = {};
}

std::string msgid_value(const echo::FidoAddress& a, uint32_t serial) {
  char out[64];
  if (a.point != 0)
    std::snprintf(out, sizeof out, "%u:%u/%u.%u %08x", unsigned(uint16_t(a.zone)), unsigned(uint16_t(a.net)),
                  unsigned(uint16_t(a.node)), unsigned(uint16_t(a.point)), unsigned(serial));
  else
    std::snprintf(out, sizeof out, "%u:%u/%u %08x", unsigned(uint16_t(a.zone)), unsigned(uint16_t(a.net)),
                  unsigned(uint16_t(a.node)), unsigned(serial));
  return out;
}

std::optional<std::string> find_msgid(std::string_view text, bool control) {
  for (size_t at = text.find('\x01'); at != std::string_view::npos; at = text.find('\x01', at + 1)) {
    if (!control && at > 0 && text[at - 1] != '\r' && text[at - 1] != '\n') continue;
    if (text.substr(at + 1, kKeyword.size()) != kKeyword) continue;
    size_t begin = at + 1 + kKeyword.size();
    size_t end = begin;
    while (end < text.size() && text[end] != '\r' && text[end] != '\n' && text[end] != '\x01' && text[end] != '\0')
      ++end;
    while (begin < end && text[begin] == ' ') ++begin;
    while (end > begin && text[end - 1] == ' ') --end;
    const std::string_view value = text.substr(begin, end - begin);
    if (value.empty() || value.size() > kMostValue) return std::nullopt;
    for (char c : value)
      if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) > 0x7E) return std::nullopt;
    return std::string(value);
  }
  return std::nullopt;
}

}  // namespace rep
