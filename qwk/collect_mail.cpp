#include "qwk/collect_mail.h"

#include <algorithm>
#include <cstdio>
#include <deque>
#include <map>
#include <optional>
#include <vector>
#include <string>
#include <strings.h>

#include "run/conferences.h"
#include "run/door.h"
#include "host/console.h"
#include "wire/data_layout.h"
#include "host/mail_buffers.h"
#include "host/records.h"
#include "host/services.h"
#include "qwk/email_run.h"
#include "qwk/message_admit.h"
#include "qwk/post_texts.h"
#include "qwk/qwk_index.h"
#include "qwk/record_writer.h"
#include "util/datestamp.h"

namespace qwk {
namespace {

namespace er = wire::email_record;
namespace fm = wire::folder_message;
namespace fp = wire::folder_post;
namespace rk = wire::request_key;
namespace np = wire::new_post;
namespace op = wire::operation;
namespace db = wire::database;

constexpr char kLineEnd = char(0xE3);

uint32_t stamp(uint16_t day, uint16_t time) { return uint32_t(day) << 16 | time; }

// Moves the stored scan time past a post of `day` and `time`, to the minute after it.
void advance(run::HighPointerRecord& scan, uint16_t day, uint16_t time) {
  if (stamp(scan.scan_date, scan.scan_time) >= stamp(day, time)) return;
  const util::DayTime next = util::minute_after(day, time);
  scan.scan_date = next.day_number;
  scan.scan_time = next.packed_time;
}

// Whether the caller takes folder `folder` in a download.
bool folder_taken(run::Door& d, const host::UserRecordView& user, uint16_t folder) {
  return folder <= 63 && !host::host_folder_name(d.host, folder).empty() && user.folder_access(folder) &&
         !user.folder_skip(folder);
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
  EmailRun run;
  for (int16_t r = run.first(d.host, d.mail); r == 1; r = run.next(d.host, d.mail)) {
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
  PostTexts texts;
  // Writes post j of the thread in the header buffer, with its text.
  auto write_post = [&](uint16_t folder, uint16_t number, const std::string& subject, uint16_t j, const std::string& text) {
    wire::FarPtr post = h.plus(uint32_t(fm::posts + j * fp::size));
    char lead[48];
    std::snprintf(lead, sizeof lead, "Message %d Response %d%c", number, j, kLineEnd);
    d.packet.any_output = true;
    qwk_index_append(d, run::folder_conference(folder), d.packet.next_block);
    bool anonymous = (m.read8(post.plus(fp::author)) & 0x80) != 0;
    std::string from = anonymous ? "ANONYMOUS" : m.read_text(post.plus(fp::author), fp::author_width);
    qwk_write_message(d.packet, d.host.clock(), out, ' ', number, m.read16(post.plus(fp::date)),
                      m.read16(post.plus(fp::time)), "ALL", from, subject, j, run::folder_conference(folder), text,
                      lead);
    ++count;
  };

  for (int16_t r = host::mail_request(d.host, d.mail, op::first, db::folders, h, fm::size, d.mail.folder_key);
       r == 1; r = host::mail_request(d.host, d.mail, op::next, db::folders, h, fm::size, d.mail.folder_key)) {
    if ((count + 1) % 20 == 0) host::host_puts(d.host, ".");
    uint16_t folder = m.read16(h.plus(fm::folder));
    uint16_t day = m.read16(h.plus(fm::date)), time = m.read16(h.plus(fm::time));
    if (!folder_taken(d, user, folder) || stamp(day, time) <= s) continue;
    advance(scan, day, time);
    uint16_t number = m.read16(h.plus(fm::number));
    std::string subject = m.read_text(h.plus(fm::subject), fm::subject_width);
    // The opening post and the new responses, whose texts come together.
    std::vector<uint16_t> entries = {0};
    uint16_t responses = m.read16(h.plus(fm::responses));
    for (uint16_t j = 1; j <= responses && j < fm::max_posts; ++j) {
      wire::FarPtr post = h.plus(uint32_t(fm::posts + j * fp::size));
      uint16_t pday = m.read16(post.plus(fp::date)), ptime = m.read16(post.plus(fp::time));
      if (stamp(pday, ptime) <= s) continue;
      advance(scan, pday, ptime);
      entries.push_back(j);
    }
    std::vector<uint32_t> positions;
    for (uint16_t j : entries) positions.push_back(m.read32(h.plus(uint32_t(fm::posts + j * fp::size + fp::text_position))));
    const std::vector<std::string> bodies = texts.read(d.host, d.mail, positions);
    for (size_t k = 0; k < entries.size(); ++k) {
      write_post(folder, number, subject, entries[k], bodies[k]);
      if (k > 0 && (count + 1) % 20 == 0) host::host_puts(d.host, ".");
    }
  }
  host::host_printf(d.host, "\r%d New Message Base Records retrieved.\r", count);
}

namespace {

// A post of a host folder that is new, as the folders' headers (or the host's list) give it.
struct NewPost {
  uint32_t stamp = 0;
  uint16_t folder = 0, number = 0, response = 0;
  uint16_t day = 0, time = 0;
  uint32_t text_position = 0;
  std::string subject, from;
  bool listed = false;  // from the host's list: subject and sender are still to be read
  bool chosen = false, written = false, gone = false;
};

// The new posts of the folders the caller reads, from their headers alone, in the order the host
// gives the threads.
std::vector<NewPost> walked_new_posts(run::Door& d, uint32_t since) {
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
  for (int16_t r = host::mail_request(d.host, d.mail, op::first, db::folders, h, fm::size, d.mail.folder_key);
       r == 1; r = host::mail_request(d.host, d.mail, op::next, db::folders, h, fm::size, d.mail.folder_key)) {
    uint16_t folder = m.read16(h.plus(fm::folder));
    uint16_t day = m.read16(h.plus(fm::date)), time = m.read16(h.plus(fm::time));
    if (!folder_taken(d, user, folder) || stamp(day, time) <= since) continue;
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
  return posts;
}

// The same posts from the host's list of new posts, which spares reading the headers of the
// threads that have none; without their subjects and senders (read_headers gives them to the
// posts the packet takes).  Nothing when the host keeps no such list.
std::optional<std::vector<NewPost>> listed_new_posts(run::Door& d, uint32_t since) {
  wire::FarMemory& m = d.host.memory();
  host::UserRecordView user(d.host);
  // The pages go into the text buffer, which holds nothing while the list is read.
  const wire::FarPtr page = d.mail.text();
  constexpr size_t kPageEntries = er::text_width / np::size;
  m.write32(d.mail.folder_key.plus(rk::text_position), since);
  int16_t r = host::mail_request(d.host, d.mail, op::new_posts, db::folders, page, uint16_t(kPageEntries * np::size),
                                 d.mail.folder_key);
  if (r < 0) return std::nullopt;
  std::vector<NewPost> posts;
  std::map<uint16_t, bool> taken;
  for (; r > 0; r = host::mail_request(d.host, d.mail, op::more_new_posts, db::folders, page,
                                       uint16_t(kPageEntries * np::size), d.mail.folder_key)) {
    for (size_t k = 0; k < std::min<size_t>(size_t(r), kPageEntries); ++k) {
      const wire::FarPtr e = page.plus(uint32_t(k * np::size));
      NewPost p;
      p.folder = m.read16(e.plus(np::folder));
      p.number = m.read16(e.plus(np::number));
      p.response = m.read16(e.plus(np::response));
      p.day = m.read16(e.plus(np::date));
      p.time = m.read16(e.plus(np::time));
      p.text_position = m.read32(e.plus(np::text_position));
      // A response sorts by its own time, the opening post by its thread's.
      p.stamp = p.response == 0 ? m.read32(e.plus(np::order)) : stamp(p.day, p.time);
      p.listed = true;
      auto f = taken.find(p.folder);
      if (f == taken.end()) f = taken.emplace(p.folder, folder_taken(d, user, p.folder)).first;
      if (f->second && p.stamp > since && p.response < fm::max_posts) posts.push_back(std::move(p));
    }
  }
  return posts;
}

// The new posts of the folders the caller reads, oldest first.
std::vector<NewPost> new_folder_posts(run::Door& d, uint32_t since) {
  std::optional<std::vector<NewPost>> listed = listed_new_posts(d, since);
  std::vector<NewPost> posts = listed ? std::move(*listed) : walked_new_posts(d, since);
  std::stable_sort(posts.begin(), posts.end(), [](const NewPost& a, const NewPost& b) { return a.stamp < b.stamp; });
  return posts;
}

// The subject and senders of the threads of listed posts, read once a thread (op find).
class ThreadHeaders {
 public:
  // Fills in a listed post's subject and sender; false when its thread or the post is gone.
  bool complete(run::Door& d, NewPost& p) {
    if (!p.listed) return true;
    auto it = threads_.find({p.folder, p.number});
    if (it == threads_.end()) it = threads_.emplace(std::make_pair(p.folder, p.number), read(d, p.folder, p.number)).first;
    const Header& h = it->second;
    if (!h.found || p.response >= h.posts.size() || h.posts[p.response].text_position != p.text_position) return false;
    p.subject = h.subject;
    p.from = h.posts[p.response].from;
    p.listed = false;
    return true;
  }

 private:
  struct PostOf {
    std::string from;
    uint32_t text_position = 0;
  };
  struct Header {
    bool found = false;
    std::string subject;
    std::vector<PostOf> posts;
  };
  static Header read(run::Door& d, uint16_t folder, uint16_t number) {
    wire::FarMemory& m = d.host.memory();
    const wire::FarPtr h = d.mail.folder;
    host::set_folder_key(d.host, d.mail, folder, number);
    Header out;
    if (host::mail_request(d.host, d.mail, op::find, db::folders, h, fm::size, d.mail.folder_key) != 1 ||
        m.read16(h.plus(fm::folder)) != folder || m.read16(h.plus(fm::number)) != number)
      return out;
    out.found = true;
    out.subject = m.read_text(h.plus(fm::subject), fm::subject_width);
    const uint16_t responses = std::min<uint16_t>(m.read16(h.plus(fm::responses)), fm::max_posts - 1);
    for (uint16_t j = 0; j <= responses; ++j) {
      const wire::FarPtr post = h.plus(uint32_t(fm::posts + j * fp::size));
      const bool anonymous = (m.read8(post.plus(fp::author)) & 0x80) != 0;
      out.posts.push_back(
          PostOf{anonymous ? "ANONYMOUS" : m.read_text(post.plus(fp::author), fp::author_width), m.read32(post.plus(fp::text_position))});
    }
    return out;
  }
  std::map<std::pair<uint16_t, uint16_t>, Header> threads_;
};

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
  ThreadHeaders headers;
  PostTexts texts;
  constexpr size_t kTextsAhead = 8;
  std::deque<std::string> ahead;  // texts of the chosen posts from k on
  WriteMark group;  // at the first post of the posts of one time
  for (size_t k = 0; k < end; ++k) {
    NewPost& p = posts[k];
    const bool new_time = k == 0 || posts[k - 1].stamp != p.stamp;
    if (new_time) group = mark_message(d.packet, out);
    if (!p.chosen) continue;
    if (!headers.complete(d, p)) {
      p.gone = true;  // taken out of its folder since the list was made
      if (!ahead.empty()) ahead.pop_front();  // its text, read ahead
      continue;
    }
    const WriteMark mark = mark_message(d.packet, out, false);
    if (ahead.empty()) {
      // The texts of the next posts the packet takes come together; those the cut leaves out
      // after all were read for nothing, but never written.
      std::vector<uint32_t> positions;
      for (size_t n = k; n < end && positions.size() < kTextsAhead; ++n)
        if (posts[n].chosen) positions.push_back(posts[n].text_position);
      std::vector<std::string> read = texts.read(d.host, d.mail, positions);
      ahead.assign(std::make_move_iterator(read.begin()), std::make_move_iterator(read.end()));
    }
    const std::string text = std::move(ahead.front());
    ahead.pop_front();
    char lead[48];
    std::snprintf(lead, sizeof lead, "Message %d Response %d%c", p.number, p.response, kLineEnd);
    d.packet.any_output = true;
    qwk_index_append(d, run::folder_conference(p.folder), d.packet.next_block);
    qwk_write_message(d.packet, d.host.clock(), out, ' ', p.number, p.day, p.time, "ALL", p.from, p.subject,
                      p.response, run::folder_conference(p.folder), text, lead);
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
    if (!posts[k].written && !posts[k].gone) ++left[{posts[k].folder, k < end}];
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
