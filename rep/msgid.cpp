#include "rep/msgid.h"

#include <cerrno>
#include <cstdio>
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

}  // namespace

std::optional<uint32_t> next_msgid_serial(host::DoorIo d) {
  const std::string path = d.fs.resolve(kMsgidSerialFile).string();
  if (path.empty()) return std::nullopt;
  bool exists = false;
  if (!record_plain_or_missing(path, exists)) return std::nullopt;
  if (!exists) {
    if (!record_make_if_missing(path)) return std::nullopt;
  }
  // Another node holds the counter only for a read and a write: it is tried again a few
  // milliseconds apart, the host getting its time in between, for up to two seconds.
  echo::SharedFile f;
  for (int attempt = 0; attempt < kLockAttempts; ++attempt) {
    f = echo::open_shared_once(path, echo::kOpenReadWrite | echo::kOpenPlainFile, echo::kDenyAll);
    if (f || errno != EACCES) break;
    host::host_yield(d.host);
    ::usleep(kLockPauseUs);
  }
  if (!f) return std::nullopt;
  const int fd = fileno(f.get());
  uint8_t record[kRecordSize] = {};
  uint32_t last = 0;
  if (::pread(fd, record, sizeof record, 0) == ssize_t(sizeof record) && std::memcmp(record, kTag, sizeof kTag) == 0)
    last = util::get32(record + 4);
  const int64_t now = d.host.clock().now_seconds();
  const uint32_t floor = now <= 0 ? 1 : now >= int64_t(UINT32_MAX) ? UINT32_MAX : uint32_t(now);
  // Past the last serial there is 0 (never given) and the count begins again at the floor.
  uint32_t next = last + 1 > floor ? last + 1 : floor;
  if (next == 0) next = 1;
  std::memcpy(record, kTag, sizeof kTag);
  util::put32(record + 4, next);
  bool ok = ::pwrite(fd, record, sizeof record, 0) == ssize_t(sizeof record) && ::fdatasync(fd) == 0;
  if (std::fclose(f.release()) != 0) ok = false;
  if (!ok) return std::nullopt;
  return next;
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
