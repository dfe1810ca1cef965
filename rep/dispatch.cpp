#include "rep/dispatch.h"

#include <cctype>
#include <cstring>
#include <strings.h>

#include <exception>
#include <memory>
#include <optional>

#include "rep/config_message.h"
#include "rep/control_messages.h"
#include "rep/folder_threads.h"
#include "rep/long_fields.h"
#include "rep/pending_post.h"
#include "rep/posted_digest.h"
#include "rep/posting_session.h"
#include "rep/reply_text.h"
#include "rep/subscribe.h"
#include "run/conferences.h"
#include "run/door.h"
#include "rep/echo_post.h"
#include "util/text_file.h"
#include "host/console.h"
#include "wire/data_layout.h"
#include "host/records.h"
#include "host/services.h"
#include "util/datestamp.h"
#include "util/le.h"

namespace rep {
namespace {

namespace er = wire::email_record;
namespace fm = wire::folder_message;
namespace rk = wire::request_key;
namespace op = wire::operation;
namespace db = wire::database;

constexpr size_t kBlock = 128;
constexpr size_t kSenderWidth = 31;

// Folds only a to z, whatever the locale. Strings of different length differ at the shorter one's
// NUL, so neither is read past its end.
bool ascii_equal(const char* a, const char* b) {
  for (;; ++a, ++b) {
    unsigned char x = static_cast<unsigned char>(*a), y = static_cast<unsigned char>(*b);
    if (x >= 'a' && x <= 'z') x = uint8_t(x - 32);
    if (y >= 'a' && y <= 'z') y = uint8_t(y - 32);
    if (x != y) return false;
    if (x == 0) return true;
  }
}


// The block's fields carry no terminator, so each slot needs one byte more than its width.
void copy_field(char* slot, const uint8_t* block, size_t offset, size_t width) {
  std::memcpy(slot, block + offset, width);
  slot[width] = '\0';
}

void skip_text(std::FILE* file, long blocks) { rep_skip_text(file, blocks); }

enum class Kind { email, comment, folder };

// What the limits took off the end of a reply's text.
enum class TextCut { none, lines, characters };

// Reads the reply's text into `text` under the limits of its kind: at most 100 lines (what
// follows the 100th line end is cut), then at most the kind's number of characters.  The text is
// cut at a limit, never thinned out in its middle.
TextCut read_text(std::FILE* file, long blocks, Kind kind, std::string& text) {
  const size_t limit = kind == Kind::folder ? kFolderTextLimit : kEmailTextLimit;
  text.clear();
  int lines = 0;
  bool over_lines = false;
  ReplyTextReader reader(file, blocks);
  // A piece that is not empty ends with text, so whatever is left of it, or comes after, past the
  // 100th line end is text that was cut.
  for (std::string piece; reader.next(piece);) {
    if (piece.empty()) continue;
    if (lines >= kMaxLines) over_lines = true;
    if (over_lines || text.size() > limit) continue;  // cut already: the rest is only read past
    size_t keep = 0;
    while (keep < piece.size() && lines < kMaxLines)
      if (piece[keep++] == '\r') ++lines;
    if (keep < piece.size()) over_lines = true;
    text.append(piece, 0, keep);
  }
  if (text.size() > limit) {
    text.resize(limit);
    return TextCut::characters;
  }
  return over_lines ? TextCut::lines : TextCut::none;
}

// The line for the caller about a text the limits cut, or nothing.
std::string cut_line(const ReplyHeader& h, TextCut cut, const std::string& text) {
  if (cut == TextCut::characters)
    return std::string(h.subject) + ": the reply was cut at " + std::to_string(text.size()) + " characters.\r";
  if (cut == TextCut::lines) return std::string(h.subject) + ": the reply was cut at " + std::to_string(kMaxLines) + " lines.\r";
  return {};
}

void tell_cut(run::Door& d, const ReplyHeader& h, TextCut cut, const std::string& text) {
  const std::string line = cut_line(h, cut, text);
  if (!line.empty()) host::host_printf(d.host, "%s", line.c_str());
}

std::string sender_name(run::Door& d, const ReplyHeader& h) {
  // The name in the packet is believed only for a net status member; other callers post under the
  // name in their user record.
  return util::fit(d.net_status_member ? std::string(h.from) : host::UserRecordView(d.host).name(), kSenderWidth);
}

void put_text_buffer(run::Door& d, const std::string& text) {
  wire::FarMemory& m = d.host.memory();
  m.write(d.mail.text(), text.data(), text.size());
  m.write8(d.mail.text().plus(uint32_t(text.size())), 0);
}

// A reply the caller's record of posted replies holds is not posted again.
Dispatch already_posted(host::DoorIo d, const ReplyHeader& h) {
  host::host_printf(d.host, "Already posted: %s\r", h.subject);
  return Dispatch::done;
}

// E-mail and comments: the staging record goes to the e-mail database.
Dispatch post_email(run::Door& d, std::FILE* file, const ReplyHeader& h, Kind kind) {
  wire::FarMemory& m = d.host.memory();
  const std::string recipient = kind == Kind::email ? std::string(h.to) : d.identity.sysop_name;
  std::string text;
  const TextCut cut = read_text(file, rep_blocks(h), kind, text);
  const ReplyDigest digest = rep_reply_digest(d, h, kind == Kind::email ? "email" : "comment", text);
  if (rep_already_posted(d, digest)) return already_posted(d, h);
  if (rep_is_pending(d, digest)) {
    // Its post was cut off and the e-mail base could not tell since: posting it might post it twice.
    host::host_printf(d.host, "The reply '%s' may have been stored already (an earlier upload was cut off while it "
                              "was posted); it is kept for the sysop.\r",
                      h.subject);
    return Dispatch::unposted;
  }
  if (kind == Kind::email) host::host_printf(d.host, "Email to %s\r", h.to);
  else host::host_printf(d.host, "Comment to Sysop (%s)\r", d.identity.sysop_name.c_str());
  tell_cut(d, h, cut, text);

  m.fill(d.mail.email, 0, er::size);
  put_text_buffer(d, text);

  util::DateStamp now;
  util::datestamp_now(now, d.host.clock());
  wire::FarPtr e = d.mail.email;
  m.write_text(e.plus(er::recipient), er::recipient_width, recipient);
  m.write_text(e.plus(er::sender), er::sender_width, sender_name(d, h));
  m.write_text(e.plus(er::subject), er::subject_width, h.subject);
  m.write16(e.plus(er::date), now.day_number);
  m.write16(e.plus(er::time), now.packed_time);
  m.write16(e.plus(er::state), 1);

  m.fill(d.mail.mail_key, 0, rk::size);
  m.write_text(d.mail.mail_key.plus(rk::key_text), rk::key_text_width,
               util::fit(recipient, kind == Kind::email ? er::recipient_width : kSenderWidth));
  m.write16(d.mail.mail_key.plus(rk::word), uint16_t(er::size));
  // Noted before the host has it: a door killed from here on leaves a note that the next upload
  // settles against the e-mail base (rep/pending_post.h).
  PendingPost note;
  note.reply = digest;
  note.kind = PendingKind::email;
  note.message = email_digest(d);
  note.area_path = m.read_text(d.mail.mail_key.plus(rk::key_text), rk::key_text_width);
  if (!rep_note_pending(d, note)) return Dispatch::unposted;
  if (d.post_step) d.post_step(run::PostStep::noted);
  if (host::mail_request(d.host, d.mail, op::insert, db::email, e, uint16_t(er::size), d.mail.mail_key) != 1) {
    rep_drop_pending(d, digest);
    if (kind == Kind::email)
      host::host_printf(d.host, "The host did not take the e-mail to %s; it was not posted.\r", h.to);
    else
      host::host_printf(d.host, "The host did not take the comment to the sysop; it was not posted.\r");
    return Dispatch::unposted;
  }
  if (d.post_step) d.post_step(run::PostStep::linked);
  if (rep_note_posted(d, digest)) {
    if (d.post_step) d.post_step(run::PostStep::recorded);
    rep_drop_pending(d, digest);
  }
  return Dispatch::done;
}

Dispatch folder_unposted(host::DoorIo d, uint16_t folder, const ReplyHeader& h) {
  host::host_printf(d.host, "The host did not take the reply '%s' in folder %u; it was not posted.\r", h.subject,
                    unsigned(folder));
  return Dispatch::unposted;
}

// Notes the folder reply as pending before the host has it: a door ended from here on leaves a
// note that the next upload settles against the folder (rep/pending_post.h).  False, with the
// caller told, when it cannot be noted.
bool note_folder_pending(run::Door& d, uint16_t folder, const FolderPostStamp& post, const ReplyDigest& digest,
                         const std::string& text) {
  PendingPost note;
  note.reply = digest;
  note.kind = PendingKind::folder;
  note.floor = uint32_t(post.date) << 16 | post.time;
  note.message = folder_post_digest(post.author, post.date, post.time, text);
  note.area_path = std::to_string(folder);
  if (!rep_note_pending(d, note)) return false;
  if (d.post_step) d.post_step(run::PostStep::noted);
  return true;
}

Dispatch store_folder_reply(run::Door& d, uint16_t folder, const ReplyHeader& h, const std::string& text,
                            FolderUpload& folders, const ReplyDigest& digest, std::string shown);

Dispatch post_folder(run::Door& d, std::FILE* file, const ReplyHeader& h, FolderUpload& folders) {
  const uint16_t folder = run::conference_folder(h.conference);
  const long blocks = rep_blocks(h);

  // A folder the board does not have, or one the caller may not use, takes no reply.
  if (host::host_folder_name(d.host, folder).empty() || !host::UserRecordView(d.host).folder_access(folder)) {
    host::host_printf(d.host, "Regular Msg - %u\r", unsigned(folder));
    skip_text(file, blocks);
    host::host_printf(d.host, "Folder %u is not open to you; the reply '%s' was not posted.\r", unsigned(folder),
                      h.subject);
    return Dispatch::done;
  }

  std::string text;
  const TextCut cut = read_text(file, blocks, Kind::folder, text);
  const ReplyDigest digest = rep_reply_digest(d, h, "folder " + std::to_string(folder), text);
  if (rep_already_posted(d, digest)) return already_posted(d, h);
  // What the caller is shown of the reply goes in one message once the thread is found.
  std::string shown = "Regular Msg - " + std::to_string(folder) + "\r" + cut_line(h, cut, text);
  Dispatch result = store_folder_reply(d, folder, h, text, folders, digest, std::move(shown));
  if (result == Dispatch::done && rep_note_posted(d, digest)) {
    if (d.post_step) d.post_step(run::PostStep::recorded);
    rep_drop_pending(d, digest);
  }
  return result;
}

// A new thread, or a response to the thread whose subject the reply's begins.
Dispatch store_folder_reply(run::Door& d, uint16_t folder, const ReplyHeader& h, const std::string& text,
                            FolderUpload& folders, const ReplyDigest& digest, std::string shown) {
  put_text_buffer(d, text);

  shown += "Searching in Folder " + std::to_string(folder) + "... ";
  uint16_t highest = 0, found = 0;
  // A thread's subject is kept as wide as the folder keeps it.  A reader answers a thread with
  // "Re: " and its subject, and names the thread in the reference: that thread takes the reply
  // when its subject goes with the reply's.
  FolderThreads& threads = folders.threads;
  const uint16_t reference = rep_reference(h);
  const std::string answered = util::fit(answered_subject(h.subject), fm::subject_width - 1);
  bool reply = reference != 0 && folder_find_referenced(d, threads, folder, reference, answered) == 1;
  if (reply) found = reference;
  else reply = folder_find_thread(d, threads, folder, util::fit(h.subject, fm::subject_width - 1), highest, found) == 1;
  util::DateStamp now;
  util::datestamp_now(now, d.host.clock());
  const FolderPostStamp post{sender_name(d, h), now.day_number, now.packed_time};
  // Not posted after all: its note goes with it.
  auto unposted = [&] {
    rep_drop_pending(d, digest);
    return folder_unposted(d, folder, h);
  };

  if (reply) {
    host::host_printf(d.host, "%sMsg reply\r", shown.c_str());
    if (!note_folder_pending(d, folder, post, digest, text)) return Dispatch::unposted;
    if (!folders.store.response(d, folder, found, post, text.size(), threads)) return unposted();
    if (d.post_step) d.post_step(run::PostStep::linked);
    return Dispatch::done;
  }

  host::host_printf(d.host, "%sNew msg %u\r", shown.c_str(), unsigned(highest));
  if (highest == 0xFFFF) return folder_unposted(d, folder, h);  // no number is left
  if (!note_folder_pending(d, folder, post, digest, text)) return Dispatch::unposted;
  const std::optional<uint16_t> number =
      folders.store.new_thread(d, folder, uint16_t(highest + 1), h.subject, post, text.size());
  if (!number) return unposted();
  threads.started(folder, *number, util::fit(h.subject, fm::subject_width - 1));
  if (d.post_step) d.post_step(run::PostStep::linked);
  return Dispatch::done;
}

// Posts the parsed reply whose text `file` holds at its current place.
Dispatch route_reply(run::Door& d, ReplyHeader& h, std::FILE* file, FolderUpload& folders);

// A conference in no network's range: the reply is kept for the sysop, whose setup it names.
Dispatch post_echo(run::Door& d, std::FILE* file, const ReplyHeader& h, bool is_private) {
  if (const auto place = run::echo_place(d.networks, h.conference)) return echo_post(d, file, h, is_private, place->network);
  host::host_printf(d.host, "Received %d area (no such area). QWK not set up right\r", int(h.conference));
  skip_text(file, rep_blocks(h));
  return Dispatch::unposted;
}

}  // namespace

// Trims in place and answers the new length. At least one character stays, so a field of blanks
// becomes a single blank; only an empty string gives 0.
size_t rep_trim(char* text) {
  size_t n = std::strlen(text);
  while (n > 1 && text[n - 1] == ' ') --n;
  text[n] = '\0';
  for (size_t i = 0; i < n; ++i)
    if (static_cast<unsigned char>(text[i]) == 0xE3) text[i] = '\r';
  return n;
}

// The offsets are those of the 128-byte QWK header. Recipient, sender and subject are trimmed
// here; the other text fields keep their blanks, and rep_blocks passes over the leading ones
// itself.
void rep_parse_header(ReplyHeader& h, const uint8_t* block) {
  std::memset(&h, 0, sizeof h);
  copy_field(h.status, block, 0, 1);
  copy_field(h.number, block, 1, 7);
  copy_field(h.date, block, 8, 8);
  copy_field(h.time, block, 16, 5);
  copy_field(h.to, block, 21, 25);
  copy_field(h.from, block, 46, 25);
  copy_field(h.subject, block, 71, 25);
  copy_field(h.password, block, 96, 12);
  copy_field(h.reference, block, 108, 8);
  copy_field(h.blocks, block, 116, 6);
  copy_field(h.active, block, 122, 1);
  h.conference = util::get16(block + 123);
  h.logical_number = util::get16(block + 125);
  copy_field(h.net_tag, block, 127, 1);
  rep_trim(h.to);
  rep_trim(h.from);
  rep_trim(h.subject);
}

// `work` needs one byte more than a block: the NUL set there stops rep_trim's strlen at the
// block's end. A short block counts as a failure.
bool rep_read_block(std::FILE* file, char* work) {
  work[kBlock] = '\0';
  return std::fread(work, 1, kBlock, file) == kBlock;
}

void rep_skip_text(std::FILE* file, long blocks) {
  char work[kBlockBuffer];
  // The count includes the header, so a reply of one block or less has no text to pass over.
  for (long j = 1; j < blocks; ++j)
    if (!rep_read_block(file, work)) return;
}

// Reads the number up to the first byte that is not a digit: "12    " gives 12 and a blank field
// gives 0. With 0 or a negative count the text loops do not run.
long rep_blocks(const ReplyHeader& h) {
  const char* p = h.blocks;
  while (*p == ' ') ++p;
  bool negative = false;
  if (*p == '+' || *p == '-') negative = *p++ == '-';
  long value = 0;
  for (; *p >= '0' && *p <= '9'; ++p) value = value * 10 + (*p - '0');  // six digits at most
  return negative ? -value : value;
}

uint16_t rep_reference(const ReplyHeader& h) {
  const char* p = h.reference;
  while (*p == ' ') ++p;
  uint32_t value = 0;
  for (; *p >= '0' && *p <= '9'; ++p) {  // eight digits at most
    value = value * 10 + uint32_t(*p - '0');
    if (value > 0xFFFF) return 0;
  }
  return uint16_t(value);
}

std::string answered_subject(const std::string& subject) {
  if (subject.size() < 3 || !ascii_prefix(subject, "RE:")) return subject;
  const size_t text = subject.find_first_not_of(' ', 3);
  return text == std::string::npos ? std::string() : subject.substr(text);
}

int folder_find_referenced(run::Door& d, FolderThreads& threads, uint16_t folder, uint16_t number,
                           const std::string& subject) {
  // The host's list of threads tells the subject; a thread it does not have (made since, or none)
  // is asked for.
  if (const std::optional<std::string> listed = threads.subject(d, folder, number))
    return ascii_prefix(*listed, subject) ? 1 : 0;
  if (threads.read(d, folder, number) != 1) return 0;
  wire::FarMemory& m = d.host.memory();
  return ascii_prefix(m.read_text(d.mail.folder.plus(fm::subject), fm::subject_width), subject) ? 1 : 0;
}

int folder_find_thread(run::Door& d, FolderThreads& threads, uint16_t folder, const std::string& subject,
                       uint16_t& highest, uint16_t& found) {
  found = threads.find(d, folder, subject, highest);
  return found != 0 ? 1 : 0;
}

Dispatch rep_dispatch(run::Door& d, const char* block, std::FILE* file, uint16_t first, FolderUpload* folders) {
  if (first == 0) {
    char id[kBlockBuffer];
    std::memcpy(id, block, kBlock);
    id[kBlock] = '\0';
    rep_trim(id);
    if (ascii_equal(id, d.identity.bbs_id.c_str())) return Dispatch::done;
    host::host_printf(d.host, "BBS ID is incorrect: '%s'\r", id);
    return Dispatch::wrong_bbs_id;
  }

  ReplyHeader h;
  rep_parse_header(h, reinterpret_cast<const uint8_t*>(block));
  // A QWKE caller's reply may give its fields whole on its first lines: they replace the cut
  // ones, and the rest of the text is posted from memory.
  std::optional<std::string> rest;
  if (d.qwke) rest = take_long_fields(d, h, file);
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> rest_file(nullptr, std::fclose);
  if (rest && !rest->empty()) {
    rest_file.reset(fmemopen(rest->data(), rest->size(), "rb"));
    if (!rest_file) {
      host::host_printf(d.host, "Could not read the reply '%s'; it was not posted.\r", h.subject);
      return Dispatch::unposted;
    }
  }
  FolderUpload own;  // a reply posted alone reads the threads for itself
  return route_reply(d, h, rest_file ? rest_file.get() : file, folders ? *folders : own);
}

namespace {

Dispatch route_reply(run::Door& d, ReplyHeader& h, std::FILE* file, FolderUpload& folders) {
  const char status = h.status[0];
  const bool is_private = status == '*' || status == '+';
  const uint16_t conference = h.conference;

  const bool known_status = is_private || status == '-' || status == ' ';
  if (known_status && config_request(h, posting_control_name(d))) {
    rep_config(d, h, file);
    return Dispatch::done;
  }
  if (known_status && run::echo_place(d.networks, conference)) {
    if (const auto request = control_request(h, posting_control_name(d))) {
      rep_skip_text(file, rep_blocks(h));
      subscribe_conference(d, conference, *request == ControlRequest::add);
      return Dispatch::done;
    }
  }
  if (is_private && run::is_echo_conference(conference)) return post_echo(d, file, h, true);
  if (is_private || conference == run::kEmailConference) return post_email(d, file, h, Kind::email);
  if (status == '~' || status == '`') return post_email(d, file, h, Kind::comment);
  if ((status == '-' || status == ' ') && run::is_folder_conference(conference)) return post_folder(d, file, h, folders);
  if (status == '-' || status == ' ') return post_echo(d, file, h, false);
  // A status the door does not know: the reply is passed over, and the caller is told.
  std::string to(h.to);
  for (char& c : to)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '?';
  host::host_printf(d.host, "The reply to %s in conference %u has the unknown status byte 0x%02X; it was not posted.\r",
                    to.c_str(), unsigned(conference), unsigned(static_cast<unsigned char>(status)));
  skip_text(file, rep_blocks(h));
  return Dispatch::done;
}

}  // namespace

Dispatch rep_post_replies(run::Door& d, std::FILE* file, std::vector<ReplySpan>* unposted) {
  Dispatch result = Dispatch::done;
  char block[kBlockBuffer];
  uint16_t first = 0;
  FolderUpload folders;
  PostingSession session(d);
  d.posted_seen = {};  // read afresh at each upload: its records age between uploads
  // What an upload cut off in the middle of a post left is settled first (rep/pending_post.h).
  rep_settle_pending(d);
  // The host lets a posting door finish the packet when the caller hangs up meanwhile (a reader
  // often hangs up as soon as its packet is sent): every reply he sent is posted.
  host::host_posting(d.host, true);
  struct NoLongerPosting {
    run::Door& d;
    ~NoLongerPosting() {
      if (std::uncaught_exceptions() == 0) host::host_posting(d.host, false);
    }
  } no_longer_posting{d};
  for (;;) {
    block[kBlock] = '\0';
    const long begin = std::ftell(file);
    if (std::fread(block, 1, kBlock, file) != kBlock) break;
    Dispatch r = rep_dispatch(d, block, file, first, &folders);
    if (r == Dispatch::wrong_bbs_id) return r;
    if (r == Dispatch::unposted) {
      result = Dispatch::unposted;
      if (unposted) unposted->push_back(ReplySpan{begin, std::ftell(file)});
    }
    first = 1;
  }
  return result;
}

}  // namespace rep
