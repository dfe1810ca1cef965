#include "qwk/collect_mail.h"

#include <algorithm>
#include <cstdio>
#include <map>
#include <vector>
#include <string>
#include <strings.h>

#include "run/conferences.h"
#include "run/door.h"
#include "host/console.h"
#include "wire/data_layout.h"
#include "host/records.h"
#include "host/services.h"
#include "qwk/message_admit.h"
#include "qwk/qwk_index.h"
#include "qwk/record_writer.h"
#include "util/datestamp.h"

namespace qwk {
namespace {

namespace er = wire::email_record;
namespace fm = wire::folder_message;
namespace fp = wire::folder_post;
namespace rk = wire::request_key;

constexpr char kLineEnd = char(0xE3);

uint32_t stamp(uint16_t day, uint16_t time) { return uint32_t(day) << 16 | time; }

// Moves the stored scan time past a post of `day` and `time`, to the minute after it.
void advance(run::HighPointerRecord& scan, uint16_t day, uint16_t time) {
  if (stamp(scan.scan_date, scan.scan_time) >= stamp(day, time)) return;
  const util::DayTime next = util::minute_after(day, time);
  scan.scan_date = next.day_number;
  scan.scan_time = next.packed_time;
}

std::string text_buffer(run::Door& d) { return d.host.memory().read_text(d.mail.text(), er::text_width); }

}  // namespace

void collect_email(run::Door& d, std::FILE* out) {
  wire::FarMemory& m = d.host.memory();
  std::string name = host::UserRecordView(d.host).name();
  host::host_printf(d.host, "Collecting New Email\r");
  m.write_text(d.mail.mail_key.plus(rk::key_text), rk::key_text_width, name);

  int count = 0;
  const std::string lead = std::string("Private Email") + kLineEnd;
  auto email = [&](uint16_t operation) {
    return host::mail_request(d.host, d.mail, operation, wire::database::email, d.mail.email, er::size, d.mail.mail_key);
  };
  for (int16_t r = email(wire::operation::find); r == 1; r = email(wire::operation::next)) {
    wire::FarPtr e = d.mail.email;
    std::string recipient = m.read_text(e.plus(er::recipient), er::recipient_width);
    if (strcasecmp(recipient.c_str(), name.c_str()) != 0) break;
    if (m.read16(e.plus(er::state)) == 0) continue;
    d.packet.any_output = true;
    ++count;
    const WriteMark mark = mark_message(d.packet, out);
    qwk_personal_append(d, 0, d.packet.next_block);
    qwk_index_append(d, 0, d.packet.next_block);
    qwk_write_message(d.packet, d.host.clock(), out, '+', 0, m.read16(e.plus(er::date)), m.read16(e.plus(er::time)),
                      recipient, m.read_text(e.plus(er::sender), er::sender_width),
                      m.read_text(e.plus(er::subject), er::subject_width), 0, 0, text_buffer(d), lead);
    admit_message(d, out, mark, true);  // e-mail counts, but all of it comes
    d.packet.collected_email.push_back(run::email_fingerprint(d, e));
  }
  host::host_printf(d.host, "%d New Email Records retrieved.\r", count);
  run::PacketCut& cut = d.packet.cut;
  if (!cut.on() || count == 0) return;
  const util::LimitSet& l = cut.limits();
  const bool over_count = l.packet != 0 && cut.messages() > l.packet;
  const bool over_size = l.size_kb != 0 && cut.packed_bytes() > uint64_t(l.size_kb) * 1024;
  if (!over_count && !over_size) return;
  cut.set_email_over();
  cut.set_full();
  host::host_printf(d.host, "Your %d new e-mails pass your packet limit of %s on their own: they all come, "
                    "and nothing else fits in this packet.\r", count,
                    over_count ? (std::to_string(l.packet) + " messages").c_str()
                               : (std::to_string(l.size_kb) + " KB").c_str());
}

void collect_folders(run::Door& d, std::FILE* out, run::HighPointerRecord& scan) {
  if (d.packet.cut.on()) return collect_folders_cut(d, out, scan);
  wire::FarMemory& m = d.host.memory();
  host::UserRecordView user(d.host);
  util::DateStamp since;
  since.day_number = scan.scan_date;
  since.packed_time = scan.scan_time;
  util::datestamp_text(since, d.host.clock());
  host::host_printf(d.host, "Scanning for messages posted after: %s\r", since.text.c_str());
  const uint32_t s = stamp(scan.scan_date, scan.scan_time);

  host::host_printf(d.host, "Collecting New Messages ");
  int count = 0;
  wire::FarPtr h = d.mail.folder;
  // Writes post j of the thread in the header buffer.
  auto write_post = [&](uint16_t folder, uint16_t number, const std::string& subject, uint16_t j) {
    wire::FarPtr post = h.plus(uint32_t(fm::posts + j * fp::size));
    m.write32(d.mail.folder_key.plus(rk::text_position), m.read32(post.plus(fp::text_position)));
    // A text that cannot be read must not bring the text of the post before it.
    m.write8(d.mail.text(), 0);
    host::mail_request(d.host, d.mail, wire::operation::read_text, wire::database::folders, d.mail.text(), wire::kPostTextSize,
            d.mail.folder_key);
    char lead[48];
    std::snprintf(lead, sizeof lead, "Message %d Response %d%c", number, j, kLineEnd);
    d.packet.any_output = true;
    qwk_index_append(d, run::folder_conference(folder), d.packet.next_block);
    bool anonymous = (m.read8(post.plus(fp::author)) & 0x80) != 0;
    std::string from = anonymous ? "ANONYMOUS" : m.read_text(post.plus(fp::author), fp::author_width);
    qwk_write_message(d.packet, d.host.clock(), out, ' ', number, m.read16(post.plus(fp::date)),
                      m.read16(post.plus(fp::time)), "ALL", from, subject, j, run::folder_conference(folder), text_buffer(d),
                      lead);
    ++count;
  };

  for (int16_t r = host::mail_request(d.host, d.mail, wire::operation::first, wire::database::folders, h, fm::size, d.mail.folder_key);
       r == 1; r = host::mail_request(d.host, d.mail, wire::operation::next, wire::database::folders, h, fm::size, d.mail.folder_key)) {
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
      wire::FarPtr post = h.plus(uint32_t(fm::posts + j * fp::size));
      uint16_t pday = m.read16(post.plus(fp::date)), ptime = m.read16(post.plus(fp::time));
      if (stamp(pday, ptime) <= s) continue;
      advance(scan, pday, ptime);
      write_post(folder, number, subject, j);
      if ((count + 1) % 20 == 0) host::host_puts(d.host, ".");
    }
  }
  host::host_printf(d.host, "\r%d New Message Base Records retrieved.\r", count);
}

namespace {

// A post of a host folder that is new, as the folders' headers give it.
struct NewPost {
  uint32_t stamp = 0;
  uint16_t folder = 0, number = 0, response = 0;
  uint16_t day = 0, time = 0;
  uint32_t text_position = 0;
  std::string subject, from;
  bool chosen = false, written = false;
};

// The new posts of the folders the caller reads, from their headers alone, oldest first.
std::vector<NewPost> new_folder_posts(run::Door& d, uint32_t since) {
  wire::FarMemory& m = d.host.memory();
  host::UserRecordView user(d.host);
  std::vector<NewPost> posts;
  wire::FarPtr h = d.mail.folder;
  auto post_of = [&](uint16_t folder, uint16_t number, const std::string& subject, uint16_t j) {
    wire::FarPtr post = h.plus(uint32_t(fm::posts + j * fp::size));
    NewPost p;
    p.folder = folder;
    p.number = number;
    p.response = j;
    p.day = m.read16(post.plus(fp::date));
    p.time = m.read16(post.plus(fp::time));
    p.text_position = m.read32(post.plus(fp::text_position));
    p.subject = subject;
    const bool anonymous = (m.read8(post.plus(fp::author)) & 0x80) != 0;
    p.from = anonymous ? "ANONYMOUS" : m.read_text(post.plus(fp::author), fp::author_width);
    return p;
  };
  for (int16_t r = host::mail_request(d.host, d.mail, wire::operation::first, wire::database::folders, h, fm::size, d.mail.folder_key);
       r == 1; r = host::mail_request(d.host, d.mail, wire::operation::next, wire::database::folders, h, fm::size, d.mail.folder_key)) {
    uint16_t folder = m.read16(h.plus(fm::folder));
    uint16_t day = m.read16(h.plus(fm::date)), time = m.read16(h.plus(fm::time));
    if (folder > 63 || host::host_folder_name(d.host, folder).empty() || !user.folder_access(folder) ||
        user.folder_skip(folder) || stamp(day, time) <= since)
      continue;
    const uint16_t number = m.read16(h.plus(fm::number));
    const std::string subject = m.read_text(h.plus(fm::subject), fm::subject_width);
    // The thread's first post comes with the thread, at the thread's time.
    NewPost first = post_of(folder, number, subject, 0);
    first.stamp = stamp(day, time);
    posts.push_back(std::move(first));
    const uint16_t responses = m.read16(h.plus(fm::responses));
    for (uint16_t j = 1; j <= responses && j < fm::max_posts; ++j) {
      NewPost p = post_of(folder, number, subject, j);
      p.stamp = stamp(p.day, p.time);
      if (p.stamp > since) posts.push_back(std::move(p));
    }
  }
  std::stable_sort(posts.begin(), posts.end(), [](const NewPost& a, const NewPost& b) { return a.stamp < b.stamp; });
  return posts;
}

// Whether one more post of `folder` fits beside those counted so far.
bool post_fits(const run::PacketCut& cut, std::map<uint16_t, uint32_t>& in_folder, uint32_t& in_packet, uint16_t folder) {
  const util::LimitSet& l = cut.limits();
  if (l.number != 0 && in_folder[folder] >= l.number) return false;
  if (l.packet != 0 && cut.messages() + in_packet >= l.packet) return false;
  ++in_folder[folder];
  ++in_packet;
  return true;
}

}  // namespace

// The folders keep one scan time for them all, so a cut is a time: the packet holds every new post
// before it and none after, and the scan time moves to just before it.  Keeping the newest, each
// folder's newest posts (and the packet's newest) are chosen and the older rest is passed over.
void collect_folders_cut(run::Door& d, std::FILE* out, run::HighPointerRecord& scan) {
  wire::FarMemory& m = d.host.memory();
  run::PacketCut& cut = d.packet.cut;
  util::DateStamp since;
  since.day_number = scan.scan_date;
  since.packed_time = scan.scan_time;
  util::datestamp_text(since, d.host.clock());
  host::host_printf(d.host, "Scanning for messages posted after: %s\r", since.text.c_str());
  host::host_printf(d.host, "Collecting New Messages ");
  std::vector<NewPost> posts = new_folder_posts(d, stamp(scan.scan_date, scan.scan_time));

  std::map<uint16_t, uint32_t> in_folder;
  uint32_t in_packet = 0;
  size_t end = posts.size();  // the posts from `end` on are after the cut
  // The posts of the first minute come whole even past the limits: a cut inside a minute would
  // leave the scan time before it, and the caller would never get past it.
  size_t first_minute = 0;
  while (first_minute < posts.size() && posts[first_minute].stamp == posts[0].stamp) ++first_minute;
  if (cut.full()) {
    end = 0;
  } else if (cut.keep_newest()) {
    for (size_t k = posts.size(); k-- > 0;) posts[k].chosen = post_fits(cut, in_folder, in_packet, posts[k].folder);
  } else {
    for (size_t k = 0; k < posts.size(); ++k) {
      if (post_fits(cut, in_folder, in_packet, posts[k].folder)) continue;
      end = k;
      while (end > 0 && posts[end - 1].stamp == posts[k].stamp) --end;
      if (end == 0) end = first_minute;
      break;
    }
    for (size_t k = 0; k < end; ++k) posts[k].chosen = true;
  }

  int count = 0;
  WriteMark group;  // at the first post of the posts of one time
  for (size_t k = 0; k < end; ++k) {
    NewPost& p = posts[k];
    const bool new_time = k == 0 || posts[k - 1].stamp != p.stamp;
    if (new_time) group = mark_message(d.packet, out);
    if (!p.chosen) continue;
    const WriteMark mark = mark_message(d.packet, out, false);
    m.write32(d.mail.folder_key.plus(rk::text_position), p.text_position);
    m.write8(d.mail.text(), 0);
    host::mail_request(d.host, d.mail, wire::operation::read_text, wire::database::folders, d.mail.text(), wire::kPostTextSize,
                 d.mail.folder_key);
    char lead[48];
    std::snprintf(lead, sizeof lead, "Message %d Response %d%c", p.number, p.response, kLineEnd);
    d.packet.any_output = true;
    qwk_index_append(d, run::folder_conference(p.folder), d.packet.next_block);
    qwk_write_message(d.packet, d.host.clock(), out, ' ', p.number, p.day, p.time, "ALL", p.from, p.subject,
                      p.response, run::folder_conference(p.folder), text_buffer(d), lead);
    if (!admit_message(d, out, mark, k < first_minute)) {
      // No room: the cut comes before this post's time, and the posts of that time already
      // written go back out with it, so that none of them comes twice.
      take_back(d.packet, out, group);
      size_t back = k;
      while (back > 0 && posts[back - 1].stamp == p.stamp) posts[--back].written = false;
      count -= int(k - back);
      end = back;
      break;
    }
    p.written = true;
    ++count;
    if (count % 20 == 0) host::host_puts(d.host, ".");
  }

  const util::LimitSet& l = cut.limits();
  if (first_minute > 0 && posts[0].written &&
      ((l.packet != 0 && cut.messages() > l.packet) || (l.size_kb != 0 && cut.packed_bytes() > uint64_t(l.size_kb) * 1024)))
    cut.set_minute_over(uint32_t(first_minute));
  // The scan time: past every new post, or to just before the cut.
  if (end < posts.size()) {
    const uint32_t before = posts[end].stamp - 1;
    if (before > stamp(scan.scan_date, scan.scan_time)) {
      scan.scan_date = uint16_t(before >> 16);
      scan.scan_time = uint16_t(before & 0xFFFF);
    }
  } else {
    for (const NewPost& p : posts) advance(scan, uint16_t(p.stamp >> 16), uint16_t(p.stamp & 0xFFFF));
  }
  // What the packet left out, per folder.
  std::map<std::pair<uint16_t, bool>, uint32_t> left;
  for (size_t k = 0; k < posts.size(); ++k)
    if (!posts[k].written) ++left[{posts[k].folder, k < end}];
  for (const auto& [key, n] : left) {
    run::LeftOut l;
    l.conference = uint16_t(key.first + 1);
    l.name = host::host_folder_name(d.host, key.first);
    l.count = n;
    l.skipped = key.second;
    cut.note_left_out(std::move(l));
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
