/*
 * Keeps the marks a download reached in one small file per caller and later moves the caller's
 * real marks to them. A record is stored and read back as 58 bytes; set_high_pointers stores it
 * once more, moves the marks whose flags are set, deletes the file and then tells the host. The
 * e-mail steps work on record and key buffers in the host's memory, reached through d.mail, so
 * what one request leaves there is what the next step reads. A fingerprint ties an e-mail in the
 * packet to its record in the base.
 */
#include "run/high_pointers.h"

#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <strings.h>
#include <system_error>

#include "run/echo_pointers.h"
#include "echo/open_shared.h"
#include "run/door.h"
#include "host/console.h"
#include "wire/data_layout.h"
#include "host/records.h"
#include "host/services.h"
#include "util/datestamp.h"
#include "util/le.h"

namespace run {
namespace {

namespace er = wire::email_record;

// Writes the bytes and closes the file; false when any of it did not reach the file.
bool write_whole(echo::SharedFile f, const uint8_t* bytes, size_t size) {
  bool ok = std::fwrite(bytes, 1, size, f.get()) == size;
  // A full buffer is not yet a written file, so flush and close count too. Each call stands before
  // `&& ok` so that it runs even after an earlier failure, and release() leaves the closing to
  // this fclose alone.
  ok = std::fflush(f.get()) == 0 && ok;
  return std::fclose(f.release()) == 0 && ok;
}
namespace rk = wire::request_key;

// Runs one operation on the e-mail base with the given record and key buffers; mark_email_read
// goes on only while the result is 1.
int16_t email_request(run::Door& d, uint16_t operation, wire::FarPtr record, wire::FarPtr key) {
  return host::mail_request(d.host, d.mail, operation, wire::database::email, record, er::size, key);
}

// Marks read the caller's unread e-mail that `collected` names (each fingerprint once, the
// earliest matching record first); without it, every one there is now.
void mark_email_read(run::Door& d, const std::vector<std::string>* collected) {
  wire::FarMemory& m = d.host.memory();
  const std::string name = host::UserRecordView(d.host).name();
  host::host_printf(d.host, "Setting Email High Msg Read\r");
  // Counts how many of each fingerprint are still to be marked: if the packet held two identical
  // e-mails, the first two matches are marked and a third stays new.
  std::map<std::string, int> wanted;
  if (collected)
    for (const std::string& f : *collected) ++wanted[f];
  m.write_text(d.mail.mail_key.plus(rk::key_text), rk::key_text_width, name);
  const wire::FarPtr e = d.mail.email;
  for (int16_t r = email_request(d, wire::operation::find, e, d.mail.mail_key); r == 1;
       r = email_request(d, wire::operation::next, e, d.mail.mail_key)) {
    // The first record for another recipient ends the walk, which relies on the caller's e-mail
    // standing together under his name.
    if (strcasecmp(m.read_text(e.plus(er::recipient), er::recipient_width).c_str(), name.c_str()) != 0) break;
    uint16_t state = m.read16(e.plus(er::state));
    // State 0 is e-mail already read; it must not use up a count in `wanted`.
    if (state == 0) continue;
    if (collected) {
      auto it = wanted.find(email_fingerprint(d, e));
      if (it == wanted.end() || it->second == 0) continue;  // not in the packet: it stays new
      --it->second;
    }
    // State 2 asks for a notice, so this comes before the state is cleared. The notice has a
    // record and key of its own, which leaves `e` and the key of this walk as they are for the
    // update and the next request.
    if (state == 2) send_delivery_notice(d);
    m.write16(e.plus(er::state), 0);
    email_request(d, wire::operation::update, e, d.mail.mail_key);
  }
}

void set_bulletin_pointers(host::DoorIo d, const HighPointerRecord& record) {
  host::host_printf(d.host, "Setting Bulletin High Msg Read\r");
  host::UserRecordView(d.host).set_bulletin_time(record.download_time);
  // Without a tag the name would be bull\.b for every such caller, so only the host's record gets
  // the time.
  if (host::UserRecordView(d.host).file_tag().empty()) return;
  const std::string name = bulletin_pointer_file_name(d);
  echo::SharedFile f = echo::open_shared(d, name, echo::kOpenWriteNew, echo::kDenyAll);
  if (!f) return;
  // The time the packet was made (or of [S]): a bulletin changed since then is new next time.
  uint8_t times[16 * 4];
  for (int k = 0; k < 16; ++k) util::put32(times + 4 * k, record.download_time);
  if (!write_whole(std::move(f), times, sizeof times)) host::host_printf(d.host, "Cannot write '%s'\r", name.c_str());
}

}  // namespace

// The offsets are the file's format and must match from_bytes: the 20 network flags fill bytes 10
// to 49, so email_flag starts at 50 and files_flag ends at 57. echo_reached is left out, so a
// record read back has none.
std::array<uint8_t, HighPointerRecord::kSize> HighPointerRecord::bytes() const {
  std::array<uint8_t, kSize> b{};
  util::put32(b.data() + 0, download_time);
  util::put16(b.data() + 4, scan_date);
  util::put16(b.data() + 6, scan_time);
  util::put16(b.data() + 8, files_scan_date);
  for (size_t i = 0; i < network_flags.size(); ++i) util::put16(b.data() + 10 + 2 * i, network_flags[i]);
  util::put16(b.data() + 50, email_flag);
  util::put16(b.data() + 52, public_flag);
  util::put16(b.data() + 54, bulletin_flag);
  util::put16(b.data() + 56, files_flag);
  return b;
}

// Reads kSize bytes without a check of its own; the caller must have that many.
HighPointerRecord HighPointerRecord::from_bytes(const uint8_t* b) {
  HighPointerRecord r;
  r.download_time = util::get32(b + 0);
  r.scan_date = util::get16(b + 4);
  r.scan_time = util::get16(b + 6);
  r.files_scan_date = util::get16(b + 8);
  for (size_t i = 0; i < r.network_flags.size(); ++i) r.network_flags[i] = util::get16(b + 10 + 2 * i);
  r.email_flag = util::get16(b + 50);
  r.public_flag = util::get16(b + 52);
  r.bulletin_flag = util::get16(b + 54);
  r.files_flag = util::get16(b + 56);
  return r;
}

std::string caller_file_name(std::string_view dir, char letter, std::string_view file_tag) {
  std::string tag(file_tag);
  for (char& c : tag)
    if (c == '\\' || c == '/' || c == ':') c = '_';
  std::string name = std::string(dir) + "\\" + tag.substr(0, 8) + "." + letter;
  // A tag of up to 8 characters leaves the letter alone as the extension: AB/CD gives
  // qhigh\AB_CD.q.
  if (tag.size() > 8) name += tag.substr(8);
  return name;
}

std::string pointer_file_name(host::DoorIo d) {
  return caller_file_name("qhigh", 'q', host::UserRecordView(d.host).file_tag());
}

std::string bulletin_pointer_file_name(host::DoorIo d) {
  return caller_file_name("bull", 'b', host::UserRecordView(d.host).file_tag());
}

// The pointer file is the caller's, but his calls on two nodes, the sysop and a crash may meet
// there: it is written under an exclusive lock and read under a shared one, and a record that is
// not whole is never taken.
void store_high_pointers(host::DoorIo d, const HighPointerRecord& record) {
  const std::string name = pointer_file_name(d);
  echo::SharedFile f = echo::open_shared(d, name, echo::kOpenWriteNew, echo::kDenyAll);
  if (!f) {
    host::host_printf(d.host, "Cannot open '%s'\r", name.c_str());
    return;
  }
  auto b = record.bytes();
  // write_whole takes the file over and has closed it when it returns, so the removal below does
  // not meet this call's own lock.
  if (!write_whole(std::move(f), b.data(), b.size())) {
    host::host_printf(d.host, "Cannot write '%s'\r", name.c_str());
    remove_high_pointers(d);  // a part of a record is no record
  }
}

void remove_high_pointers(host::DoorIo d) {
  std::error_code ec;
  // With an error_code a missing file or a refused removal does not throw; the outcome is not
  // looked at.
  std::filesystem::remove(d.fs.resolve(pointer_file_name(d)), ec);
}

std::optional<HighPointerRecord> read_high_pointers(host::DoorIo d) {
  echo::SharedFile f = echo::open_shared(d, pointer_file_name(d), echo::kOpenRead, echo::kDenyWrite);
  if (!f) return std::nullopt;
  uint8_t b[HighPointerRecord::kSize];
  size_t n = std::fread(b, 1, sizeof b, f.get());
  if (n != sizeof b) return std::nullopt;
  return HighPointerRecord::from_bytes(b);
}

std::string email_fingerprint(host::DoorIo d, wire::FarPtr e) {
  wire::FarMemory& m = d.host.memory();
  std::string f = m.read_text(e.plus(er::sender), er::sender_width);
  // The zero bytes keep the fields apart: sender "AB" with subject "C" must not equal sender "A"
  // with subject "BC".
  f += '\0';
  f += m.read_text(e.plus(er::subject), er::subject_width);
  f += '\0';
  char words[48];
  const std::string text = m.read_text(e.plus(er::text), er::text_width);
  // The text goes in as its length and hash. std::hash need only give equal results within one run
  // of the program, so fingerprints are for comparing during the call, not for keeping in a file.
  std::snprintf(words, sizeof words, "%u:%u:%zu:%zx", unsigned(m.read16(e.plus(er::date))),
                unsigned(m.read16(e.plus(er::time))), text.size(), std::hash<std::string>{}(text));
  return f + words;
}

int set_high_pointers(run::Door& d, HighPointerRecord& record, const std::vector<std::string>* collected_email) {
  host::UserRecordView user(d.host);
  record.files_scan_date = user.files_date();
  // Stored before the first mark moves and removed after the last, so a call that breaks off
  // between them leaves the record in its file.
  store_high_pointers(d, record);

  if (record.bulletin_flag == 1) set_bulletin_pointers(d, record);
  if (record.email_flag != 0) mark_email_read(d, collected_email);
  // Flag j belongs to slot j of the network table. A step that fails inside does not hold back the
  // ones after it.
  for (int j = 0; j < d.networks.count && j < int(record.network_flags.size()); ++j) {
    if (record.network_flags[size_t(j)] == 0 || d.networks.slots[size_t(j)].net_area_count == 0) continue;
    // This loads network j's areas and caller record into the run, so afterwards the current
    // network is the last one handled here.
    set_network_pointers(d, j, record);
  }
  if (record.public_flag != 0) {
    user.set_msgbase(record.scan_date, record.scan_time);
    // The stamp serves only the line to the caller; the mark itself was set from the record's two
    // words.
    util::DateStamp stamp;
    stamp.day_number = record.scan_date;
    stamp.packed_time = record.scan_time;
    util::datestamp_text(stamp, d.host.clock());
    host::host_printf(d.host, "Set Msg Base: %s\r", stamp.text.c_str());
  }
  remove_high_pointers(d);
  // Comes after the bulletin time and the message base time are set, so the host hears of the
  // change when both are in the caller's record.
  host::host_command(d.host, wire::code::user_changed);
  host::host_printf(d.host, "High Message Pointers removed.\r");
  return 0;
}

// Expects the e-mail just read to be still in d.mail.email, and takes sender and subject from
// there.
void send_delivery_notice(run::Door& d) {
  wire::FarMemory& m = d.host.memory();
  const wire::FarPtr mail = d.mail.email, n = d.mail.notice;
  const std::string name = host::UserRecordView(d.host).name();
  m.fill(n, 0, er::size);
  const std::string sender = m.read_text(mail.plus(er::sender), er::sender_width);
  // The roles are swapped: the e-mail's sender receives the notice, and the caller stands as its
  // sender.
  m.write_text(n.plus(er::recipient), er::recipient_width, sender);
  m.write_text(n.plus(er::sender), er::sender_width, name);
  m.write_text(n.plus(er::subject), 41, m.read_text(mail.plus(er::subject), er::subject_width));
  util::DateStamp now;
  util::datestamp_now(now, d.host.clock());
  m.write16(n.plus(er::date), now.day_number);
  m.write16(n.plus(er::time), now.packed_time);
  // State 1 makes the notice unread e-mail that asks for no notice in return; with 2, reading it
  // would send another one back.
  m.write16(n.plus(er::state), 1);
  char text[96];
  std::snprintf(text, sizeof text, "Your mail to %s has been delivered.\r", name.c_str());
  m.write_text(n.plus(er::text), er::text_width, text);

  const wire::FarPtr key = d.mail.notice_key;
  m.fill(key, 0, rk::size);
  m.write16(key.plus(rk::word), er::size);
  // The key carries the notice's recipient, the same kind of name that mark_email_read searches
  // by.
  m.write_text(key.plus(rk::key_text), rk::key_text_width, sender);
  email_request(d, wire::operation::insert, n, key);
}

}  // namespace run
