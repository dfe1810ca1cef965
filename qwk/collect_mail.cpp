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

// The day fills the high 16 bits, so a plain comparison orders by day and then time: day 2 at time
// 0 (0x20000) is later than day 1 at 0xFFFF (0x1FFFF).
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

// The folders the caller takes, bit f for folder f.
uint64_t taken_folders(run::Door& d) {
  host::UserRecordView user(d.host);
  uint64_t taken = 0;
  for (uint16_t f = 0; f <= 63; ++f)
    if (folder_taken(d, user, f)) taken |= uint64_t(1) << f;
  return taken;
}

// The first thread of the folders into the header buffer: by walk_new, which tells the host what
// the walk takes so that it can read ahead (`walking` is then set), or by first from a host
// without it.
int16_t first_thread(run::Door& d, uint32_t since, bool& walking) {
  namespace wa = wire::walk_ask;
  wire::FarMemory& m = d.host.memory();
  const wire::FarPtr h = d.mail.folder;
  const uint64_t taken = taken_folders(d);
  m.write32(h.plus(wa::since), since);
  m.write32(h.plus(wa::folders), uint32_t(taken));
  m.write32(h.plus(wa::folders + 4), uint32_t(taken >> 32));
  const int16_t r = host::mail_request(d.host, d.mail, op::walk_new, db::folders, h, fm::size, d.mail.folder_key);
  walking = r >= 0;
  if (walking) return r;
  return host::mail_request(d.host, d.mail, op::first, db::folders, h, fm::size, d.mail.folder_key);
}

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

  bool walking = false;
  for (int16_t r = first_thread(d, s, walking); r == 1;
       r = walking ? texts.next_thread(d.host, d.mail)
                   : host::mail_request(d.host, d.mail, op::next, db::folders, h, fm::size, d.mail.folder_key)) {
    if ((count + 1) % 20 == 0) host::host_show_progress(d.host, ".");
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
      if (k > 0 && (count + 1) % 20 == 0) host::host_show_progress(d.host, ".");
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

// A post as an entry of the host's list gives it, in its place in the packet's order.
NewPost listed_post(wire::FarMemory& m, wire::FarPtr e) {
  NewPost p;
  p.folder = m.read16(e.plus(np::folder));
  p.number = m.read16(e.plus(np::number));
  p.response = m.read16(e.plus(np::response));
  p.day = m.read16(e.plus(np::date));
  p.time = m.read16(e.plus(np::time));
  p.text_position = m.read32(e.plus(np::text_position));
  p.stamp = m.read32(e.plus(np::order));
  p.listed = true;
  return p;
}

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
      NewPost p = listed_post(m, e);
      // A response sorts by its own time, the opening post by its thread's.
      if (p.response != 0) p.stamp = stamp(p.day, p.time);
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

// The folders' new posts under the packet's cut: those before `end` that are chosen are the
// packet's, and what the host counted without listing it is left out as well.
struct FolderCut {
  std::vector<NewPost> posts;  // oldest first
  size_t end = 0;              // the posts from `end` on are after the cut
  uint32_t first = 0, first_count = 0;  // the order of the first new post, and the posts of that order
  bool first_listed = false;            // the first new post is posts[0]
  uint32_t cut = 0;   // with `end` at the list's end: the order of the first post after the cut (0: none)
  uint32_t last = 0;  // with no cut: the order of the last new post
  std::map<uint16_t, uint32_t> after, passed;  // by folder: counted by the host, not listed
  bool by_host = false;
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

// The cut made here, over every new post: keeping the oldest, the posts are taken in their order
// until one does not fit, and the cut comes before its time; keeping the newest, each folder's
// newest posts (and the packet's newest) are chosen and the older rest is passed over.
FolderCut door_cut(const run::PacketCut& cut, std::vector<NewPost> posts) {
  FolderCut c;
  c.posts = std::move(posts);
  std::vector<NewPost>& p = c.posts;
  if (p.empty()) return c;
  c.first = p[0].stamp;
  c.first_listed = true;
  c.last = p.back().stamp;
  // The posts of the first minute come whole even past the limits: a cut inside a minute would
  // leave the scan time before it, and the caller would never get past it.
  while (c.first_count < p.size() && p[c.first_count].stamp == c.first) ++c.first_count;
  std::map<uint16_t, uint32_t> in_folder;
  uint32_t in_packet = 0;
  c.end = p.size();
  if (cut.full()) {
    c.end = 0;
  } else if (cut.keep_newest()) {
    for (size_t k = p.size(); k-- > 0;) p[k].chosen = post_fits(cut, in_folder, in_packet, p[k].folder);
  } else {
    for (size_t k = 0; k < p.size(); ++k) {
      if (post_fits(cut, in_folder, in_packet, p[k].folder)) continue;
      c.end = k;
      while (c.end > 0 && p[c.end - 1].stamp == p[k].stamp) --c.end;
      if (c.end == 0) c.end = c.first_count;
      break;
    }
    for (size_t k = 0; k < c.end; ++k) p[k].chosen = true;
  }
  return c;
}

// Asks the host for the cut (operation cut_posts): the posts it keeps, and what it leaves out
// counted by folder, so that nothing the packet leaves out is read.  `count_from` set: nothing
// listed, the posts from that order on counted.  Nothing when the host does not cut.
std::optional<FolderCut> host_cut(run::Door& d, uint32_t since, std::optional<uint32_t> count_from = std::nullopt) {
  namespace pc = wire::post_cut;
  wire::FarMemory& m = d.host.memory();
  const run::PacketCut& cut = d.packet.cut;
  const util::LimitSet& l = cut.limits();
  // The ask, the answer and then the pages go into the text buffer, which holds nothing meanwhile.
  const wire::FarPtr buffer = d.mail.text();
  const uint64_t taken = taken_folders(d);
  m.write32(buffer.plus(pc::since), since);
  m.write32(buffer.plus(pc::from), count_from.value_or(0));
  m.write32(buffer.plus(pc::folders), uint32_t(taken));
  m.write32(buffer.plus(pc::folders + 4), uint32_t(taken >> 32));
  m.write32(buffer.plus(pc::per_folder), l.number != 0 ? l.number : pc::no_limit);
  m.write32(buffer.plus(pc::per_packet),
            l.packet == 0 ? pc::no_limit : l.packet > cut.messages() ? l.packet - cut.messages() : 0);
  m.write16(buffer.plus(pc::flags), uint16_t((cut.keep_newest() ? pc::keep_newest : 0) | (count_from ? pc::count_only : 0)));
  constexpr size_t kPageEntries = er::text_width / np::size;
  const uint16_t size = uint16_t(kPageEntries * np::size);
  if (host::mail_request(d.host, d.mail, op::cut_posts, db::folders, buffer, size, d.mail.folder_key) != 1)
    return std::nullopt;
  FolderCut c;
  c.by_host = true;
  const uint32_t listed = m.read32(buffer.plus(pc::listed));
  c.first = m.read32(buffer.plus(pc::first));
  c.first_count = m.read32(buffer.plus(pc::first_count));
  c.first_listed = m.read16(buffer.plus(pc::first_listed)) != 0;
  c.cut = m.read32(buffer.plus(pc::cut));
  c.last = m.read32(buffer.plus(pc::last));
  const uint16_t entries = std::min<uint16_t>(m.read16(buffer.plus(pc::folder_count)), 64);
  for (uint16_t k = 0; k < entries; ++k) {
    const wire::FarPtr e = buffer.plus(uint32_t(pc::left_entries + k * pc::left::size));
    const uint16_t folder = m.read16(e.plus(pc::left::folder));
    if (const uint32_t n = m.read32(e.plus(pc::left::after))) c.after[folder] += n;
    if (const uint32_t n = m.read32(e.plus(pc::left::passed))) c.passed[folder] += n;
  }
  c.posts.reserve(std::min<uint32_t>(listed, 1u << 16));  // the pages say how many there are
  while (c.posts.size() < listed) {
    const int16_t r = host::mail_request(d.host, d.mail, op::more_new_posts, db::folders, buffer, size, d.mail.folder_key);
    if (r <= 0) break;
    for (size_t k = 0; k < std::min<size_t>(size_t(r), kPageEntries); ++k) {
      const wire::FarPtr e = buffer.plus(uint32_t(k * np::size));
      NewPost p = listed_post(m, e);
      p.chosen = true;
      c.posts.push_back(std::move(p));
    }
  }
  // A list that ends short cannot say where the cut is: the cut is then made here.
  if (c.posts.size() != listed) return std::nullopt;
  c.end = c.posts.size();
  return c;
}

// The cut for this packet: the host's, or one made here over the host's list or a walk of every
// thread.
FolderCut folder_cut(run::Door& d, uint32_t since) {
  const run::PacketCut& cut = d.packet.cut;
  std::optional<FolderCut> c = cut.full() ? host_cut(d, since, 0) : host_cut(d, since);
  if (c) return std::move(*c);
  return door_cut(cut, new_folder_posts(d, since));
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
  const uint32_t since_stamp = stamp(scan.scan_date, scan.scan_time);
  FolderCut c = folder_cut(d, since_stamp);
  std::vector<NewPost>& posts = c.posts;
  size_t& end = c.end;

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
    // The posts of the first minute come whole, past the limits.
    if (!admit_message(d, out, mark, c.first_count > 0 && p.stamp == c.first)) {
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
    if (count % 20 == 0) host::host_show_progress(d.host, ".");
  }

  const util::LimitSet& l = cut.limits();
  if (c.first_count > 0 && c.first_listed && posts[0].written &&
      ((l.packet != 0 && cut.messages() > l.packet) || (l.size_kb != 0 && cut.packed_bytes() > uint64_t(l.size_kb) * 1024)))
    cut.set_minute_over(c.first_count);
  // The scan time: past every new post, or to just before the cut.
  const uint32_t cut_at = end < posts.size() ? posts[end].stamp : c.cut;
  if (cut_at != 0) {
    const uint32_t before = cut_at - 1;
    if (before > stamp(scan.scan_date, scan.scan_time)) {
      scan.scan_date = uint16_t(before >> 16);
      scan.scan_time = uint16_t(before & 0xFFFF);
    }
  } else if (c.last != 0) {
    advance(scan, uint16_t(c.last >> 16), uint16_t(c.last & 0xFFFF));
  }
  // What the packet left out, per folder: keeping the newest, what was passed over after a cut
  // for size waits for the next packet with the rest after it.
  std::map<std::pair<uint16_t, bool>, uint32_t> left;
  for (size_t k = 0; k < posts.size(); ++k)
    if (!posts[k].written && !posts[k].gone) ++left[{posts[k].folder, k < end}];
  if (c.by_host && !c.passed.empty() && end < posts.size()) {
    if (std::optional<FolderCut> from = host_cut(d, since_stamp, posts[end].stamp)) {
      std::map<uint16_t, uint32_t> listed_after;
      for (size_t k = end; k < posts.size(); ++k) ++listed_after[posts[k].folder];
      for (auto& [folder, n] : c.passed) {
        const uint32_t waiting = std::min(n, from->after[folder] - std::min(from->after[folder], listed_after[folder]));
        n -= waiting;
        c.after[folder] += waiting;
      }
    }
  }
  for (const auto& [folder, n] : c.after)
    if (n) left[{folder, false}] += n;
  for (const auto& [folder, n] : c.passed)
    if (n) left[{folder, true}] += n;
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
  // Any message already in the packet makes the notice needless. Otherwise it goes to conference
  // 0, dated with the caller's call; unlike the collectors it leaves any_output alone.
  if (d.packet.message_count != 0) return;
  host::UserRecordView user(d.host);
  qwk_index_append(d, 0, d.packet.next_block);
  std::string text = std::string("No new regular Zelvic messages.") + kLineEnd;
  qwk_write_message(d.packet, d.host.clock(), out, '+', 1, user.call_date(), user.call_time(), "ALL", user.name(),
                    "QWK Mail Reader", 0, 0, text, "");
}

}  // namespace qwk
