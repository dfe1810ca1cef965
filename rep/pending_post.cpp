#include "rep/pending_post.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <strings.h>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sys/stat.h>
#include <unistd.h>
#include <optional>
#include <vector>

#include "echo/area_kind.h"
#include "run/high_pointers.h"
#include "squish/kit.h"
#include "echo/msg_dir.h"
#include "host/console.h"
#include "wire/data_layout.h"
#include "host/records.h"
#include "host/services.h"
#include "host/mail_buffers.h"
#include "echo/open_shared.h"
#include "rep/record_file.h"
#include "run/door.h"
#include "util/le.h"

namespace rep {
namespace {

namespace fs = std::filesystem;

constexpr char kTag[4] = {'Z', 'R', 'P', '1'};
constexpr size_t kRecordSize = 256;
constexpr size_t kNameDigestBytes = 8;
constexpr size_t kPathAt = 80, kPathWidth = 168;
constexpr size_t kCheckAt = 248, kCheckSize = 8;
constexpr size_t kHeaderIdentity = 164;  // a stored message's names, subject and date
constexpr int64_t kDaySeconds = 86400;
constexpr uint64_t kMostBytes = uint64_t(1) << 20;      // more is no caller's notes
constexpr uint64_t kMostMessageBytes = uint64_t(64) << 20;  // a message larger is no reply

using Record = std::array<uint8_t, kRecordSize>;

Record make_record(const PendingPost& p, int64_t now) {
  Record r{};
  std::memcpy(r.data(), kTag, sizeof kTag);
  util::put32(r.data() + 4, uint32_t(now));
  std::memcpy(r.data() + 8, p.reply.bytes.data(), 32);
  r[40] = uint8_t(p.kind);
  util::put32(r.data() + 44, p.floor);
  std::memcpy(r.data() + 48, p.message.data(), 32);
  std::memcpy(r.data() + kPathAt, p.area_path.data(), std::min(p.area_path.size(), kPathWidth - 1));
  auto c = record_check(r.data(), kCheckAt);
  std::memcpy(r.data() + kCheckAt, c.data(), c.size());
  return r;
}

bool valid(const uint8_t* r, int64_t now, uint32_t days) {
  if (std::memcmp(r, kTag, sizeof kTag) != 0) return false;
  if (std::memcmp(record_check(r, kCheckAt).data(), r + kCheckAt, kCheckSize) != 0) return false;
  if (r[40] < uint8_t(PendingKind::msg) || r[40] > uint8_t(PendingKind::folder)) return false;
  const int64_t noted = util::get32(r + 4);
  return noted <= now + kDaySeconds && now - noted < int64_t(days) * kDaySeconds;
}

PendingPost parse(const uint8_t* r) {
  PendingPost p;
  std::memcpy(p.reply.bytes.data(), r + 8, 32);
  p.kind = PendingKind(r[40]);
  p.floor = util::get32(r + 44);
  std::memcpy(p.message.data(), r + 48, 32);
  const char* path = reinterpret_cast<const char*>(r + kPathAt);
  p.area_path.assign(path, strnlen(path, kPathWidth));
  return p;
}

// The note of one reply: the caller's name for notes, "-" and the first bytes of the reply's
// digest in hexadecimal.  A note is a file of its own, made whole under another name and renamed
// into place, so that no two doors ever wait for each other over the notes.
std::string note_name(host::DoorIo d, const ReplyDigest& reply) {
  static const char kHex[] = "0123456789abcdef";
  std::string name = pending_file_name(d) + "-";
  for (size_t i = 0; i < kNameDigestBytes; ++i) {
    name += kHex[reply.bytes[i] >> 4];
    name += kHex[reply.bytes[i] & 15];
  }
  return name;
}

// The record of a note file, when it is a whole and valid one.
std::optional<Record> read_note(run::Door& d, const fs::path& path) {
  bool exists = false;
  if (!record_plain_or_missing(path.string(), exists) || !exists) return std::nullopt;
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::vector<uint8_t> bytes;
  record_read_whole(fd, kMostBytes, bytes);
  ::close(fd);
  if (bytes.size() != kRecordSize || !valid(bytes.data(), d.host.clock().now_seconds(), d.posted_days))
    return std::nullopt;
  Record r;
  std::memcpy(r.data(), bytes.data(), kRecordSize);
  return r;
}

// Every note file of the caller's, valid or not.
std::vector<fs::path> note_files(host::DoorIo d) {
  std::vector<fs::path> out;
  const std::string dos = pending_file_name(d) + "-";
  const size_t cut = dos.find_last_of('\\');
  const std::string prefix = cut == std::string::npos ? dos : dos.substr(cut + 1);
  const fs::path dir = d.fs.resolve(cut == std::string::npos ? std::string(".") : dos.substr(0, cut));
  std::error_code ec;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (name.size() == prefix.size() + 2 * kNameDigestBytes && strncasecmp(name.c_str(), prefix.c_str(), prefix.size()) == 0)
      out.push_back(it->path());
  }
  return out;
}

bool same_reply(const Record& r, const ReplyDigest& reply) {
  return std::memcmp(r.data() + 8, reply.bytes.data(), 32) == 0;
}

enum class Found { yes, no, unknown };

// Whether a *.MSG message above the floor carries the digest.
Found in_msg_area(host::DoorIo d, const PendingPost& p) {
  const echo::MsgDirectory listing = echo::MsgDirectory::read(d.fs.resolve(p.area_path));
  if (!listing.listed()) return Found::unknown;
  for (uint32_t number : listing.numbers_above(p.floor)) {
    const fs::path file = listing.file(number);
    struct stat st;
    if (::lstat(file.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || uint64_t(st.st_size) > kMostMessageBytes) continue;
    std::ifstream in(file, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (msg_file_digest(bytes) == p.message) return Found::yes;
  }
  return Found::no;
}

std::string field(const char* text, size_t width) { return std::string(text, strnlen(text, width)); }

// Whether a Squish message with a uid above the floor carries the digest.
Found in_squish_base(squish::Kit& kit, const PendingPost& p) {
  if (p.area_path.size() < 2) return Found::unknown;
  squish::KitArea* area = squish::open_area(kit, echo::squish_base_path(p.area_path), squish::kAreaOpenExisting, squish::kAreaTypeSquish);
  if (!area) return Found::unknown;
  Found found = Found::no;
  for (uint32_t n = squish::area_high_message(area); n >= 1 && found == Found::no; --n) {
    if (squish::number_to_uid(area, n) <= p.floor) break;
    squish::KitMessage* m = squish::open_message(area, squish::kMessageRead, n);
    if (!m) continue;
    squish::MessageHeader h;
    std::string text(std::min<uint32_t>(squish::message_text_length(m), uint32_t(kMostMessageBytes)), '\0');
    const int32_t got = squish::read_message(m, &h, 0, uint32_t(text.size()), text.data(), 0, nullptr);
    squish::close_message(m);
    if (got < 0) continue;
    text.resize(size_t(got));
    if (squish_message_digest(h, text) == p.message) found = Found::yes;
  }
  squish::close_area(area);
  return found;
}

// Whether the host's e-mail base holds the e-mail: the records under its recipient's key.
Found in_email(run::Door& d, const PendingPost& p) {
  namespace er = wire::email_record;
  wire::FarMemory& m = d.host.memory();
  m.fill(d.mail.mail_key, 0, wire::request_key::size);
  m.write_text(d.mail.mail_key.plus(wire::request_key::key_text), wire::request_key::key_text_width, p.area_path);
  const wire::FarPtr e = d.mail.email;
  for (int16_t r = host::mail_request(d.host, d.mail, wire::operation::find, wire::database::email, e, uint16_t(er::size),
                                     d.mail.mail_key);
       r == 1;
       r = host::mail_request(d.host, d.mail, wire::operation::next, wire::database::email, e, uint16_t(er::size), d.mail.mail_key)) {
    if (strcasecmp(m.read_text(e.plus(er::recipient), er::recipient_width).c_str(), p.area_path.c_str()) != 0) break;
    if (email_digest(d) == p.message) return Found::yes;
  }
  return Found::no;
}

// Whether the folder holds the post: the posts of its threads with the note's date and time are
// read and their texts compared (the threads first, so that the walk is not disturbed).
Found in_folder(run::Door& d, const PendingPost& p) {
  namespace fm = wire::folder_message;
  namespace fp = wire::folder_post;
  namespace rk = wire::request_key;
  wire::FarMemory& m = d.host.memory();
  const wire::FarPtr hb = d.mail.folder;
  const uint16_t folder = uint16_t(std::strtoul(p.area_path.c_str(), nullptr, 10));
  const uint16_t date = uint16_t(p.floor >> 16), time = uint16_t(p.floor & 0xFFFF);
  std::vector<std::pair<std::string, uint32_t>> candidates;  // author, text position
  int16_t r = host::mail_request(d.host, d.mail, wire::operation::first, wire::database::folders, hb, uint16_t(fm::size),
                                d.mail.folder_key);
  for (; r == 1; r = host::mail_request(d.host, d.mail, wire::operation::next, wire::database::folders, hb, uint16_t(fm::size),
                                       d.mail.folder_key)) {
    if (m.read16(hb.plus(fm::folder)) != folder) continue;
    const size_t responses = std::min<size_t>(m.read16(hb.plus(fm::responses)), fm::max_responses);
    for (size_t k = 0; k <= responses; ++k) {
      const wire::FarPtr post = hb.plus(uint32_t(fm::posts + k * fp::size));
      if (m.read16(post.plus(fp::date)) == date && m.read16(post.plus(fp::time)) == time)
        candidates.emplace_back(m.read_text(post.plus(fp::author), fp::author_width), m.read32(post.plus(fp::text_position)));
    }
  }
  if (r < 0) return Found::unknown;
  for (const auto& [author, position] : candidates) {
    m.write32(d.mail.folder_key.plus(rk::text_position), position);
    m.write8(d.mail.text(), 0);
    if (host::mail_request(d.host, d.mail, wire::operation::read_text, wire::database::folders, d.mail.text(), wire::kPostTextSize,
                          d.mail.folder_key) != 1)
      continue;
    if (folder_post_digest(author, date, time, m.read_text(d.mail.text(), wire::kPostTextSize)) == p.message)
      return Found::yes;
  }
  return Found::no;
}

}  // namespace

std::array<uint8_t, 32> folder_post_digest(std::string_view author, uint16_t date, uint16_t time, std::string_view text) {
  MessageDigest digest;
  digest.add(std::string(author) + '\0');
  uint8_t stamp[4];
  util::put16(stamp, date);
  util::put16(stamp + 2, time);
  digest.add(std::string_view(reinterpret_cast<const char*>(stamp), 4));
  digest.add(text);
  return digest.finish();
}

std::array<uint8_t, 32> email_digest(run::Door& d) {
  namespace er = wire::email_record;
  wire::FarMemory& m = d.host.memory();
  const wire::FarPtr e = d.mail.email;
  MessageDigest digest;
  digest.add(m.read_text(e.plus(er::sender), er::sender_width) + '\0');
  digest.add(m.read_text(e.plus(er::subject), er::subject_width) + '\0');
  uint8_t stamp[4];
  util::put16(stamp, m.read16(e.plus(er::date)));
  util::put16(stamp + 2, m.read16(e.plus(er::time)));
  digest.add(std::string_view(reinterpret_cast<const char*>(stamp), 4));
  digest.add(m.read_text(e.plus(er::text), er::text_width));
  return digest.finish();
}

MessageDigest::MessageDigest() { crypto_generichash_init(&state_, nullptr, 0, 32); }

void MessageDigest::add(std::string_view bytes) {
  crypto_generichash_update(&state_, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
}

std::array<uint8_t, 32> MessageDigest::finish() {
  std::array<uint8_t, 32> out{};
  crypto_generichash_final(&state_, out.data(), out.size());
  return out;
}

std::array<uint8_t, 32> msg_file_digest(std::string_view bytes) {
  MessageDigest m;
  if (bytes.size() < 190) return m.finish();
  m.add(bytes.substr(0, kHeaderIdentity));
  m.add(bytes.substr(190));
  return m.finish();
}

std::array<uint8_t, 32> squish_message_digest(const squish::MessageHeader& h, std::string_view text) {
  MessageDigest m;
  m.add(field(h.from, sizeof h.from) + '\0');
  m.add(field(h.to, sizeof h.to) + '\0');
  m.add(field(h.subject, sizeof h.subject) + '\0');
  uint8_t stamp[4];
  util::put16(stamp, h.date_written.date);
  util::put16(stamp + 2, h.date_written.time);
  m.add(std::string_view(reinterpret_cast<const char*>(stamp), 4));
  while (!text.empty() && text.back() == '\0') text.remove_suffix(1);  // the room for the NUL
  m.add(text);
  return m.finish();
}

std::string pending_file_name(host::DoorIo d) {
  return run::caller_file_name("qhigh", 'p', host::UserRecordView(d.host).file_tag());
}

namespace {

// The session's note file written again with another reply's record: the file must still be
// the plain file of one record that the session made.
bool rewrite_note(const fs::path& path, const Record& record) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st;
  bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && uint64_t(st.st_size) == kRecordSize &&
            record_write_at(fd, record.data(), record.size(), 0);
  ok = ::close(fd) == 0 && ok;
  return ok;
}

}  // namespace

bool rep_note_pending(run::Door& d, const PendingPost& post) {
  if (d.posted_days == 0) return true;
  const Record record = make_record(post, d.host.clock().now_seconds());
  run::UploadPosting& session = d.posting;
  if (session.active && !session.note.path.empty()) {
    // The note before stays when its reply could not be recorded: it is kept apart, in a file
    // of its own, and the reply is not posted again in this upload.
    if (!session.note.settled) {
      session.pending_left.push_back(session.note.reply);
      session.note = {};
    } else if (rewrite_note(session.note.path, record)) {
      session.note.reply = post.reply.bytes;
      session.note.settled = false;
      return true;
    } else {
      ::unlink(session.note.path.c_str());  // whatever is there now is no note of this door's
      session.note = {};
    }
  }
  const fs::path path = d.fs.resolve(note_name(d, post.reply));
  const fs::path draft = path.string() + ".new-" + std::to_string(::getpid());
  bool ok = !path.empty();
  if (ok) {
    ::unlink(draft.c_str());
    const int fd = ::open(draft.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    ok = fd >= 0;
    if (ok) {
      ok = ::write(fd, record.data(), record.size()) == ssize_t(record.size());
      ok = ::close(fd) == 0 && ok;
      ok = ok && ::rename(draft.c_str(), path.c_str()) == 0;
      if (!ok) ::unlink(draft.c_str());
    }
  }
  if (ok) {
    if (session.active) session.note = run::SessionNote{path.string(), post.reply.bytes, false};
    return true;
  }
  host::host_printf(d.host, "Cannot write '%s'; the reply was not posted, so that it cannot be posted twice.\r",
                    note_name(d, post.reply).c_str());
  return false;
}

void rep_drop_pending(run::Door& d, const ReplyDigest& reply) {
  if (d.posted_days == 0) return;
  run::UploadPosting& session = d.posting;
  if (session.active && !session.note.path.empty() && session.note.reply == reply.bytes) {
    // Kept for the next reply's note; the session's end removes it.
    session.note.settled = true;
    return;
  }
  const fs::path path = d.fs.resolve(note_name(d, reply));
  if (!path.empty()) ::unlink(path.c_str());
}

bool rep_is_pending(run::Door& d, const ReplyDigest& reply) {
  if (d.posted_days == 0) return false;
  const run::UploadPosting& session = d.posting;
  if (session.active) {
    // What the settling at the upload's start left, and what this upload could not record.
    return std::find(session.pending_left.begin(), session.pending_left.end(), reply.bytes) !=
               session.pending_left.end() ||
           (!session.note.path.empty() && !session.note.settled && session.note.reply == reply.bytes);
  }
  const fs::path path = d.fs.resolve(note_name(d, reply));
  if (path.empty()) return false;
  const std::optional<Record> r = read_note(d, path);
  return r && same_reply(*r, reply);
}

void rep_end_pending_notes(run::Door& d) {
  run::SessionNote& note = d.posting.note;
  if (!note.path.empty() && note.settled) ::unlink(note.path.c_str());
  note = {};
}

void rep_settle_pending(run::Door& d) {
  if (d.posted_days == 0) return;
  for (const fs::path& file : note_files(d)) {
    const std::optional<Record> r = read_note(d, file);
    if (!r) {
      // Damaged, not whole or too old to be this door's: no note.  A draft of a door at work
      // is no note file either (its name is longer).
      ::unlink(file.c_str());
      continue;
    }
    const PendingPost p = parse(r->data());
    const Found found = p.kind == PendingKind::msg      ? in_msg_area(d, p)
                        : p.kind == PendingKind::squish ? in_squish_base(d.kit, p)
                        : p.kind == PendingKind::folder ? in_folder(d, p)
                                                        : in_email(d, p);
    const bool stays = found == Found::unknown ||                       // never twice
                       (found == Found::yes && !rep_note_posted(d, p.reply));  // stays noted
    if (stays) {
      if (d.posting.active) d.posting.pending_left.push_back(p.reply.bytes);
      continue;
    }
    ::unlink(file.c_str());
  }
}

}  // namespace rep
