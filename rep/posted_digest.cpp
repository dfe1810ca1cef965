#include "rep/posted_digest.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "run/high_pointers.h"
#include "host/console.h"
#include "host/records.h"
#include "rep/dispatch.h"
#include "echo/open_shared.h"
#include "rep/record_file.h"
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

Record make_record(const ReplyDigest& digest, int64_t now) {
  Record r{};
  std::memcpy(r.data(), kTag, sizeof kTag);
  util::put32(r.data() + 4, uint32_t(now));
  std::memcpy(r.data() + 8, digest.bytes.data(), digest.bytes.size());
  auto check = record_check(r.data(), kCheckedBytes);
  std::memcpy(r.data() + kCheckedBytes, check.data(), check.size());
  return r;
}

// A record counts while its tag and check hold and it is younger than the keeping time (a time
// more than a day ahead of the clock is no time this door wrote).
bool trusted(const uint8_t* r, int64_t now, uint32_t days) {
  if (std::memcmp(r, kTag, sizeof kTag) != 0) return false;
  if (std::memcmp(record_check(r, kCheckedBytes).data(), r + kCheckedBytes, kCheckSize) != 0) return false;
  const int64_t posted = util::get32(r + 4);
  return posted <= now + kDaySeconds && now - posted < int64_t(days) * kDaySeconds;
}

using Seen = run::Door::PostedRecordSeen;

bool seen_is(const Seen& seen, const struct stat& st) {
  return seen.valid && seen.device == uint64_t(st.st_dev) && seen.inode == uint64_t(st.st_ino) &&
         seen.size == uint64_t(st.st_size);
}

// What the door has seen of the file, from its bytes as they were read (and written).
void remember(Seen& seen, const struct stat& st, const std::vector<uint8_t>& bytes, int64_t now, uint32_t days) {
  seen = Seen{};
  seen.valid = true;
  seen.device = uint64_t(st.st_dev);
  seen.inode = uint64_t(st.st_ino);
  seen.size = bytes.size();
  seen.clean = bytes.size() % kPostedRecordSize == 0;
  for (size_t at = 0; at + kPostedRecordSize <= bytes.size(); at += kPostedRecordSize) {
    const uint8_t* r = bytes.data() + at;
    if (!trusted(r, now, days)) {
      seen.clean = false;
      continue;
    }
    std::array<uint8_t, 32> digest;
    std::memcpy(digest.data(), r + 8, digest.size());
    seen.digests.push_back(digest);
  }
  std::sort(seen.digests.begin(), seen.digests.end());
}

bool seen_holds(const Seen& seen, const ReplyDigest& digest) {
  return std::binary_search(seen.digests.begin(), seen.digests.end(), digest.bytes) || seen.added.count(digest.bytes) != 0;
}

// The record's path on this machine.  An upload's replies take it as the first of them found it
// (a name matched without regard to case reads the caller's folder, which holds every caller's
// files) while the file is there; one that went away is looked for again.
std::filesystem::path record_path(run::Door& d, const std::string& name) {
  std::string& known = d.posting.posted_record_path;
  struct stat st;
  if (d.posting.active && !known.empty() && ::lstat(known.c_str(), &st) == 0) return known;
  std::filesystem::path path = d.fs.resolve(name);
  if (d.posting.active) known = path.string();
  return path;
}

}  // namespace

std::string posted_file_name(host::DoorIo d) {
  return run::caller_file_name("qhigh", 'r', host::UserRecordView(d.host).file_tag());
}

ReplyDigest rep_reply_digest(host::DoorIo d, const ReplyHeader& h, std::string_view destination, std::string_view text) {
  if (sodium_init() < 0) return {};  // never: the hash needs nothing the library could lack
  crypto_generichash_state s;
  ReplyDigest out;
  crypto_generichash_init(&s, nullptr, 0, out.bytes.size());
  add_field(s, host::UserRecordView(d.host).name());
  add_field(s, destination);
  for (const char* field : {h.to, h.from, h.subject, h.date, h.time, h.reference}) add_field(s, field);
  add_field(s, text);
  crypto_generichash_final(&s, out.bytes.data(), out.bytes.size());
  return out;
}

bool rep_already_posted(run::Door& d, const ReplyDigest& digest) {
  if (d.posted_days == 0) return false;
  const std::string name = posted_file_name(d);
  const std::filesystem::path path = record_path(d, name);
  bool exists = false;
  if (!record_plain_or_missing(path.string(), exists) || !exists) return false;
  echo::SharedFile f = echo::open_shared_at(d, path, echo::kOpenRead, echo::kDenyWrite);
  if (!f) return false;
  struct stat st;
  if (::fstat(fileno(f.get()), &st) != 0) return false;
  // The record as this door saw it last, unless another has changed it since.
  if (seen_is(d.posted_seen, st)) return seen_holds(d.posted_seen, digest);
  std::vector<uint8_t> bytes;
  if (!record_read_whole(fileno(f.get()), kMostBytes, bytes)) return false;
  remember(d.posted_seen, st, bytes, d.host.clock().now_seconds(), d.posted_days);
  return seen_holds(d.posted_seen, digest);
}

bool rep_note_posted(run::Door& d, const ReplyDigest& digest) {
  if (d.posted_days == 0) return true;
  const std::string name = posted_file_name(d);
  auto failed = [&] {
    host::host_printf(d.host, "Cannot write '%s'; this reply may be posted again by a later upload.\r", name.c_str());
    return false;
  };
  const std::filesystem::path path = record_path(d, name);
  bool exists = false;
  if (!record_plain_or_missing(path.string(), exists)) return failed();
  if (!exists) {
    if (!record_make_if_missing(path.string())) return failed();
  }
  echo::SharedFile f = echo::open_shared_at(d, path, echo::kOpenReadWrite, echo::kDenyAll);
  if (!f) return failed();
  const int fd = fileno(f.get());
  const int64_t now = d.host.clock().now_seconds();
  const Record record = make_record(digest, now);
  struct stat st;
  if (::fstat(fd, &st) != 0) return failed();
  bool ok;
  if (seen_is(d.posted_seen, st) && d.posted_seen.clean) {
    // As this door left it: the record goes behind the others, and nothing needs reading.
    ok = record_write_at(fd, record.data(), record.size(), off_t(st.st_size));
    if (ok) {
      Seen& seen = d.posted_seen;
      seen.size += record.size();
      seen.added.insert(digest.bytes);  // beside those read: no sorted list moved for each reply
    } else {
      d.posted_seen = Seen{};
    }
  } else {
    std::vector<uint8_t> bytes;
    if (!record_read_whole(fd, kMostBytes, bytes)) bytes.clear();  // too large to be a caller's: started anew
    // The trusted records stay; whatever else the file holds goes when it is written again.
    std::vector<uint8_t> after;
    after.reserve(bytes.size() + kPostedRecordSize);
    bool clean = bytes.size() % kPostedRecordSize == 0;
    for (size_t at = 0; at + kPostedRecordSize <= bytes.size(); at += kPostedRecordSize) {
      const uint8_t* r = bytes.data() + at;
      if (trusted(r, now, d.posted_days)) after.insert(after.end(), r, r + kPostedRecordSize);
      else clean = false;
    }
    after.insert(after.end(), record.begin(), record.end());
    if (clean) ok = record_write_at(fd, record.data(), record.size(), off_t(bytes.size()));
    else ok = record_write_at(fd, after.data(), after.size(), 0) && ::ftruncate(fd, off_t(after.size())) == 0;
    if (ok) remember(d.posted_seen, st, after, now, d.posted_days);
    else d.posted_seen = Seen{};
  }
  if (std::fclose(f.release()) != 0) {
    ok = false;
    d.posted_seen = Seen{};
  }
  return ok ? true : failed();
}

}  // namespace rep
