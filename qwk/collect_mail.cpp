#include "qwk/collect_mail.h"

#include <cstdio>
#include <string>
#include <strings.h>

#include "run/door.h"
#include "host/console.h"
#include "host/data_layout.h"
#include "host/records.h"
#include "host/services.h"
#include "qwk/qwk_index.h"
#include "qwk/record_writer.h"
#include "util/datestamp.h"

namespace qwk {
namespace {

namespace er = host::email_record;
namespace fm = host::folder_message;
namespace fp = host::folder_post;
namespace rk = host::request_key;

constexpr char kLineEnd = char(0xE3);

uint32_t stamp(uint16_t day, uint16_t time) { return uint32_t(day) << 16 | time; }

// Moves the stored scan time past a post of `day` and `time`, to the minute after it.
void advance(echo::HighPointerRecord& scan, uint16_t day, uint16_t time) {
  if (stamp(scan.scan_date, scan.scan_time) >= stamp(day, time)) return;
  const util::DayTime next = util::minute_after(day, time);
  scan.scan_date = next.day_number;
  scan.scan_time = next.packed_time;
}

std::string text_buffer(run::Door& d) { return d.host.memory().read_text(d.mail.text(), er::text_width); }

}  // namespace

void collect_email(run::Door& d, std::FILE* out) {
  host::FarMemory& m = d.host.memory();
  std::string name = host::UserRecordView(d.host).name();
  host::host_printf(d.host, "Collecting New Email\r");
  m.write_text(d.mail.mail_key.plus(rk::key_text), rk::key_text_width, name);

  int count = 0;
  const std::string lead = std::string("Private Email") + kLineEnd;
  auto email = [&](uint16_t operation) {
    return mail_request(d, operation, host::database::email, d.mail.email, er::size, d.mail.mail_key);
  };
  for (int16_t r = email(host::operation::find); r == 1; r = email(host::operation::next)) {
    host::FarPtr e = d.mail.email;
    std::string recipient = m.read_text(e.plus(er::recipient), er::recipient_width);
    if (strcasecmp(recipient.c_str(), name.c_str()) != 0) break;
    if (m.read16(e.plus(er::state)) == 0) continue;
    d.packet.any_output = true;
    ++count;
    qwk_personal_append(d, 0, d.packet.next_block);
    qwk_index_append(d, 0, d.packet.next_block);
    qwk_write_message(d.packet, d.host.clock(), out, '+', 0, m.read16(e.plus(er::date)), m.read16(e.plus(er::time)),
                      recipient, m.read_text(e.plus(er::sender), er::sender_width),
                      m.read_text(e.plus(er::subject), er::subject_width), 0, 0, text_buffer(d), lead);
    d.packet.collected_email.push_back(echo::email_fingerprint(d, e));
  }
  host::host_printf(d.host, "%d New Email Records retrieved.\r", count);
}

void collect_folders(run::Door& d, std::FILE* out, echo::HighPointerRecord& scan) {
  host::FarMemory& m = d.host.memory();
  host::UserRecordView user(d.host);
  util::DateStamp since;
  since.day_number = scan.scan_date;
  since.packed_time = scan.scan_time;
  util::datestamp_text(since, d.host.clock());
  host::host_printf(d.host, "Scanning for messages posted after: %s\r", since.text.c_str());
  const uint32_t s = stamp(scan.scan_date, scan.scan_time);

  host::host_printf(d.host, "Collecting New Messages ");
  int count = 0;
  host::FarPtr h = d.mail.folder;
  // Writes post j of the thread in the header buffer.
  auto write_post = [&](uint16_t folder, uint16_t number, const std::string& subject, uint16_t j) {
    host::FarPtr post = h.plus(uint32_t(fm::posts + j * fp::size));
    m.write32(d.mail.folder_key.plus(rk::text_position), m.read32(post.plus(fp::text_position)));
    // A text that cannot be read must not bring the text of the post before it.
    m.write8(d.mail.text(), 0);
    mail_request(d, host::operation::read_text, host::database::folders, d.mail.text(), host::kPostTextSize,
            d.mail.folder_key);
    char lead[48];
    std::snprintf(lead, sizeof lead, "Message %d Response %d%c", number, j, kLineEnd);
    d.packet.any_output = true;
    qwk_index_append(d, uint16_t(folder + 1), d.packet.next_block);
    bool anonymous = (m.read8(post.plus(fp::author)) & 0x80) != 0;
    std::string from = anonymous ? "ANONYMOUS" : m.read_text(post.plus(fp::author), fp::author_width);
    qwk_write_message(d.packet, d.host.clock(), out, ' ', number, m.read16(post.plus(fp::date)),
                      m.read16(post.plus(fp::time)), "ALL", from, subject, j, uint16_t(folder + 1), text_buffer(d),
                      lead);
    ++count;
  };

  for (int16_t r = mail_request(d, host::operation::first, host::database::folders, h, fm::size, d.mail.folder_key);
       r == 1; r = mail_request(d, host::operation::next, host::database::folders, h, fm::size, d.mail.folder_key)) {
    if ((count + 1) % 20 == 0) host::host_puts(d.host, ".");
    uint16_t folder = m.read16(h.plus(fm::folder));
    uint16_t day = m.read16(h.plus(fm::date)), time = m.read16(h.plus(fm::time));
    if (folder > 63 || host::host_folder_name(d.host, folder).empty() || !user.folder_access(folder) ||
        user.folder_skip(folder) || stamp(day, time) <= s)
      continue;
    advance(scan, day, time);
    uint16_t number = m.read16(h.plus(fm::number));
    std::string subject = m.read_text(h.plus(fm::subject), fm::subject_width);
    write_post(folder, number, subject, 0);

    uint16_t responses = m.read16(h.plus(fm::responses));
    for (uint16_t j = 1; j <= responses && j < fm::max_posts; ++j) {
      host::FarPtr post = h.plus(uint32_t(fm::posts + j * fp::size));
      uint16_t pday = m.read16(post.plus(fp::date)), ptime = m.read16(post.plus(fp::time));
      if (stamp(pday, ptime) <= s) continue;
      advance(scan, pday, ptime);
      write_post(folder, number, subject, j);
      if ((count + 1) % 20 == 0) host::host_puts(d.host, ".");
    }
  }
  host::host_printf(d.host, "\r%d New Message Base Records retrieved.\r", count);
}

void write_no_news_notice(run::Door& d, std::FILE* out) {
  if (d.packet.message_count != 0) return;
  host::UserRecordView user(d.host);
  qwk_index_append(d, 0, d.packet.next_block);
  std::string text = std::string("No new regular Zelvic messages.") + kLineEnd;
  qwk_write_message(d.packet, d.host.clock(), out, '+', 1, user.call_date(), user.call_time(), "ALL", user.name(),
                    "QWK Mail Reader", 0, 0, text, "");
}

}  // namespace qwk
