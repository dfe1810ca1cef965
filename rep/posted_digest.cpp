/*
 * Keeps a per-caller file of digests of posted replies, so that a reply uploaded a second time can
 * be recognised. A reply is hashed together with the caller's name and its destination; one entry
 * point looks the digest up, another adds it after posting. Both work on fixed-size records of
 * tag, time, digest and check, and both do nothing when d.posted_days is 0. The lookup reads under
 * a shared lock, the noting reads and writes under one exclusive lock. A lookup that cannot open
 * the file answers false.
 */
#include "rep/posted_digest.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "echo/high_pointers.h"
#include "host/console.h"
#include "host/records.h"
#include "rep/dispatch.h"
#include "rep/open_shared.h"
#include "run/door.h"
#include "util/le.h"

namespace rep {
namespace {

// A record holds the tag at byte 0, the time at 4, the digest at 8 and, at 40, a check over bytes
// 0 to 39.
constexpr char kTag[4] = {'Z', 'R', 'D', '1'};
constexpr size_t kCheckedBytes = 40;
constexpr size_t kCheckSize = 8;
constexpr int64_t kDaySeconds = 86400;
// A record file larger than this is no caller's: it is not read, and the next write starts it anew.
constexpr uint64_t kMostBytes = uint64_t(16) << 20;

using Record = std::array<uint8_t, kPostedRecordSize>;

// The length goes in before the bytes so that neighbouring fields cannot run together: "ab" then
// "c" hashes differently from "a" then "bc".
void add_field(crypto_generichash_state& s, std::string_view field) {
  uint8_t length[4];
  util::put32(length, uint32_t(field.size()));
  crypto_generichash_update(&s, length, sizeof length);
  crypto_generichash_update(&s, reinterpret_cast<const unsigned char*>(field.data()), field.size());
}

std::array<uint8_t, kCheckSize> check_of(const uint8_t* record) {
  std::array<uint8_t, kCheckSize> check{};
  crypto_generichash(check.data(), check.size(), record, kCheckedBytes, nullptr, 0);
  return check;
}

Record make_record(const ReplyDigest& digest, int64_t now) {
  Record r{};
  std::memcpy(r.data(), kTag, sizeof kTag);
  util::put32(r.data() + 4, uint32_t(now));
  std::memcpy(r.data() + 8, digest.bytes.data(), digest.bytes.size());
  // The check covers the tag, time and digest, so it is computed only once all three are in place.
  auto check = check_of(r.data());
  std::memcpy(r.data() + kCheckedBytes, check.data(), check.size());
  return r;
}

// A record counts while its tag and check hold and it is younger than the keeping time (a time
// more than a day ahead of the clock is no time this door wrote).
bool trusted(const uint8_t* r, int64_t now, uint32_t days) {
  if (std::memcmp(r, kTag, sizeof kTag) != 0) return false;
  if (std::memcmp(check_of(r).data(), r + kCheckedBytes, kCheckSize) != 0) return false;
  const int64_t posted = util::get32(r + 4);
  // With days at 30, a record 2591999 seconds old counts and one of 2592000 does not. A time up to
  // a day ahead gives a negative age and passes.
  return posted <= now + kDaySeconds && now - posted < int64_t(days) * kDaySeconds;
}

// Only a plain file (no link, no directory) is read or written.
bool plain_or_missing(const std::string& path, bool& exists) {
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) {
    exists = false;
    // A missing file is a success with exists false; another lstat error answers false, so callers
    // look at both results.
    return errno == ENOENT;
  }
  exists = true;
  return S_ISREG(st.st_mode);
}

bool read_all(int fd, std::vector<uint8_t>& out) {
  struct stat st;
  if (::fstat(fd, &st) != 0) return false;
  if (uint64_t(st.st_size) > kMostBytes) return false;
  out.resize(size_t(st.st_size));
  size_t got = 0;
  while (got < out.size()) {
    // Reading at explicit offsets leaves the stream's own position and buffer out of it.
    ssize_t n = ::pread(fd, out.data() + got, out.size() - got, off_t(got));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += size_t(n);
  }
  out.resize(got);
  return true;
}

bool write_all(int fd, const uint8_t* data, size_t size, off_t at) {
  size_t done = 0;
  while (done < size) {
    ssize_t n = ::pwrite(fd, data + done, size - done, at + off_t(done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += size_t(n);
  }
  return true;
}

}  // namespace

std::string posted_file_name(run::Door& d) {
  return echo::caller_file_name("qhigh", 'r', host::UserRecordView(d.host).file_tag());
}

ReplyDigest rep_reply_digest(run::Door& d, const ReplyHeader& h, std::string_view destination, std::string_view text) {
  if (sodium_init() < 0) return {};  // never: the hash needs nothing the library could lack
  crypto_generichash_state s;
  ReplyDigest out;
  crypto_generichash_init(&s, nullptr, 0, out.bytes.size());
  add_field(s, host::UserRecordView(d.host).name());
  add_field(s, destination);
  // Order and choice of fields are part of the stored format: after a change here, earlier records
  // match no reply. The header counts as it stands at the call, so fields replaced by
  // take_long_fields change the digest.
  for (const char* field : {h.to, h.from, h.subject, h.date, h.time, h.reference}) add_field(s, field);
  add_field(s, text);
  crypto_generichash_final(&s, out.bytes.data(), out.bytes.size());
  return out;
}

bool rep_already_posted(run::Door& d, const ReplyDigest& digest) {
  if (d.posted_days == 0) return false;
  const std::string name = posted_file_name(d);
  bool exists = false;
  if (!plain_or_missing(d.fs.resolve(name).string(), exists) || !exists) return false;
  SharedFile f = open_shared(d, name, kOpenRead, kDenyWrite);
  if (!f) return false;
  std::vector<uint8_t> bytes;
  if (!read_all(fileno(f.get()), bytes)) return false;
  const int64_t now = d.host.clock().now_seconds();
  for (size_t at = 0; at + kPostedRecordSize <= bytes.size(); at += kPostedRecordSize) {
    const uint8_t* r = bytes.data() + at;
    // The cheap comparison comes first, so the check is hashed only for a record with the right
    // digest.
    if (std::memcmp(r + 8, digest.bytes.data(), digest.bytes.size()) == 0 && trusted(r, now, d.posted_days))
      return true;
  }
  return false;
}

bool rep_note_posted(run::Door& d, const ReplyDigest& digest) {
  if (d.posted_days == 0) return true;
  const std::string name = posted_file_name(d);
  auto failed = [&] {
    host::host_printf(d.host, "Cannot write '%s'; this reply may be posted again by a later upload.\r", name.c_str());
    return false;
  };
  bool exists = false;
  if (!plain_or_missing(d.fs.resolve(name).string(), exists)) return failed();
  // kOpenReadWrite does not create a file, so it must exist before the locked open.
  if (!exists) {
    // Made empty without truncating what another node may have made meanwhile.
    int fd = ::open(d.fs.resolve(name).c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd >= 0) ::close(fd);
    else if (errno != EEXIST) return failed();
  }
  // The lock lasts from the read to the close, so no other node's record can slip in between and
  // be overwritten.
  SharedFile f = open_shared(d, name, kOpenReadWrite, kDenyAll);
  if (!f) return failed();
  const int fd = fileno(f.get());
  std::vector<uint8_t> bytes;
  if (!read_all(fd, bytes)) bytes.clear();  // too large to be a caller's: started anew
  const int64_t now = d.host.clock().now_seconds();

  // The trusted records stay; whatever else the file holds goes when it is written again.
  std::vector<uint8_t> kept;
  kept.reserve(bytes.size() + kPostedRecordSize);
  bool clean = bytes.size() % kPostedRecordSize == 0;
  for (size_t at = 0; at + kPostedRecordSize <= bytes.size(); at += kPostedRecordSize) {
    const uint8_t* r = bytes.data() + at;
    if (trusted(r, now, d.posted_days)) kept.insert(kept.end(), r, r + kPostedRecordSize);
    else clean = false;
  }
  const Record record = make_record(digest, now);
  bool ok;
  if (clean) {
    ok = write_all(fd, record.data(), record.size(), off_t(bytes.size()));
  } else {
    kept.insert(kept.end(), record.begin(), record.end());
    // The shorter content is written over the front, then the old tail is cut: of five records
    // with three expired, two stay, the new one makes three, and the last two places go.
    ok = write_all(fd, kept.data(), kept.size(), 0) && ::ftruncate(fd, off_t(kept.size())) == 0;
  }
  // Closed by hand because SharedFile's deleter would drop the result of fclose.
  if (std::fclose(f.release()) != 0) ok = false;
  return ok ? true : failed();
}

}  // namespace rep
