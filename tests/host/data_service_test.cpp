// The host's data service as a task sees it: requests through command 28.
#include <gtest/gtest.h>

#include <algorithm>

#include "board/core/core.h"
#include "board/data/mail_store.h"
#include "tests/support/door_harness.h"
#include "host/attach.h"
#include "wire/data_layout.h"
#include "host/services.h"
#include "util/le.h"

using testing_support::DoorHarness;
namespace op = wire::operation;
namespace er = wire::email_record;
namespace fm = wire::folder_message;

namespace {

class DataService : public ::testing::TestWithParam<const host::BuildTraits*> {
 protected:
  DataService() : harness(*GetParam()) {}
  void attach() {
    link = &harness.attach_link();
    record = link->alloc(8700);
    length = link->alloc(2);
    key = link->alloc(wire::request_key::size);
  }
  board::MailStore& mail() { return *harness.host().mail(); }
  // A thread of `day` whose posts (the opening one first) are of the minutes `times`; the thread's
  // time is the latest of them.  Each text is "x", or with `named` its post's name
  // "folder.number.entry" followed by `pad` bytes.
  void add_thread_at(uint16_t folder, uint16_t number, uint16_t day, const std::vector<uint16_t>& times,
                     bool named = false, size_t pad = 0) {
    board::Thread t;
    t.folder = folder;
    t.number = number;
    t.subject = "s";
    for (size_t j = 0; j < times.size(); ++j) {
      const std::string text = named ? std::to_string(folder) + "." + std::to_string(number) + "." +
                                           std::to_string(j) + std::string(pad, 'x')
                                     : "x";
      t.posts.push_back(board::Post{"Ann", day, times[j], *mail().store_text(text)});
    }
    t.responses = uint16_t(times.size() - 1);
    t.date = day;
    t.time = *std::max_element(times.begin(), times.end());
    mail().add_thread(t);
  }
  wire::FarMemory& m() { return link->memory(); }
  int16_t request(uint16_t operation, int16_t database, uint16_t record_length, const std::string& key_text = "") {
    m().write16(length, record_length);
    m().write_text(key.plus(wire::request_key::key_text), wire::request_key::key_text_width, key_text);
    return host::host_request(*link, operation, database, record, length, key, 0);
  }
  std::string text(size_t offset, size_t width) { return m().read_text(record.plus(uint32_t(offset)), width); }
  bool logged(const std::string& what) {
    for (const auto& line : harness.host().log().lines())
      if (line.find(what) != std::string::npos) return true;
    return false;
  }

  DoorHarness harness;
  host::HostLink* link = nullptr;
  wire::FarPtr record, length, key;
};

INSTANTIATE_TEST_SUITE_P(Builds, DataService, ::testing::Values(&host::kBuild70, &host::kBuild669B),
                         [](const auto& info) { return info.param->host == wire::HostVersion::v7_0 ? "host70" : "host669B"; });

board::Email mail_to(const std::string& to, const std::string& subject, uint16_t state = 1) {
  board::Email e;
  e.recipient = to;
  e.sender = "Someone";
  e.subject = subject;
  e.date = 46378;
  e.time = 10 * 128 + 5;
  e.state = state;
  e.text = "Hello\r" + subject + "\r";
  return e;
}

TEST_P(DataService, EmailOfOneRecipientComesAsOneRun) {
  attach();
  mail().add_email(mail_to("Sysop", "first"));
  mail().add_email(mail_to("Zed", "other"));
  mail().add_email(mail_to("SYSOP", "second", 2));
  mail().add_email(mail_to("Anne", "before"));
  ASSERT_EQ(request(op::find, 4, er::size, "sysop"), 1);
  EXPECT_EQ(text(er::subject, er::subject_width), "first");
  EXPECT_EQ(text(er::text, er::text_width), "Hello\rfirst\r");
  EXPECT_EQ(m().read16(record.plus(er::date)), 46378);
  ASSERT_EQ(request(op::next, 4, er::size), 1);
  EXPECT_EQ(text(er::subject, er::subject_width), "second");
  EXPECT_EQ(m().read16(record.plus(er::state)), 2);
  ASSERT_EQ(request(op::next, 4, er::size), 1);
  EXPECT_EQ(text(er::recipient, er::recipient_width), "Zed");  // the run has ended
  EXPECT_EQ(request(op::next, 4, er::size), 0);
  EXPECT_EQ(request(op::find, 4, er::size, "Nobody"), 0);
}

// Several e-mails of one recipient in one request: each the record's fields and its text as the
// record holds it, as many as fit whole (the first always), never another recipient's; next and
// update go on from the last one given.
TEST_P(DataService, SeveralEmailsOfTheRunInOneRequest) {
  attach();
  mail().add_email(mail_to("Sysop", "first"));
  mail().add_email(mail_to("Sysop", "second", 2));
  board::Email big = mail_to("SYSOP", "big");
  big.text = std::string(9000, 'x');
  mail().add_email(big);
  mail().add_email(mail_to("sysop", "after big"));
  mail().add_email(mail_to("Zed", "other"));
  EXPECT_EQ(request(op::next_emails, 4, 8400), 0);  // nothing found yet
  ASSERT_EQ(request(op::find, 4, er::size, "sysop"), 1);
  // One page: how many it holds, and each e-mail's subject, state and text length.
  auto page = [&](int16_t want, std::vector<std::string> subjects) {
    m().fill(record, 0xEE, 8700);
    ASSERT_EQ(request(op::next_emails, 4, 8400), want);
    uint32_t at = 0;
    for (const std::string& subject : subjects) {
      EXPECT_EQ(text(at + er::recipient, er::recipient_width).size(), 5u);
      EXPECT_EQ(text(at + er::sender, er::sender_width), "Someone");
      EXPECT_EQ(text(at + er::subject, er::subject_width), subject);
      EXPECT_EQ(m().read16(record.plus(at + er::date)), 46378);
      EXPECT_EQ(m().read16(record.plus(at + er::state)), subject == "second" ? 2 : 1);
      const std::string body = text(at + er::text, 8700 - at - er::text);
      EXPECT_EQ(body, subject == "big" ? std::string(er::text_width - 1, 'x') : "Hello\r" + subject + "\r");
      at += uint32_t(er::text + body.size() + 1);
    }
  };
  page(1, {"second"});      // the long one does not fit beside it
  page(1, {"big"});         // nor the next beside the long one
  page(1, {"after big"});   // and the run ends before Zed's
  // A page's first e-mail is a record as update takes it.
  m().write16(record.plus(er::state), 0);
  EXPECT_EQ(request(op::update, 4, er::size), 1);
  EXPECT_EQ(mail().list_email("sysop").back().state, 0);
  EXPECT_EQ(mail().list_email("sysop").back().text, "Hello\rafter big\r");
  page(0, {});
  ASSERT_EQ(request(op::next, 4, er::size), 1);
  EXPECT_EQ(text(er::subject, er::subject_width), "other");
  EXPECT_EQ(request(op::next_emails, 4, er::size - 1), -1);  // shorter than a record
}

TEST_P(DataService, UpdateRewritesTheRecordLastDeliveredAndInsertAdds) {
  attach();
  mail().add_email(mail_to("Sysop", "one"));
  mail().add_email(mail_to("Sysop", "two"));
  ASSERT_EQ(request(op::find, 4, er::size, "Sysop"), 1);
  ASSERT_EQ(request(op::next, 4, er::size), 1);
  m().write16(record.plus(er::state), 0);
  EXPECT_EQ(request(op::update, 4, er::size), 1);
  m().fill(record, 0, er::size);
  m().write_text(record.plus(er::recipient), 32, "Anne");
  m().write_text(record.plus(er::sender), 32, "Sysop");
  m().write_text(record.plus(er::text), 8192, "Notice\r");
  EXPECT_EQ(request(op::insert, 4, er::size, "Anne"), 1);

  auto sysop = mail().list_email("sysop");
  ASSERT_EQ(sysop.size(), 2u);
  EXPECT_EQ(sysop[0].state, 1);
  EXPECT_EQ(sysop[1].state, 0);
  auto anne = mail().list_email("Anne");
  ASSERT_EQ(anne.size(), 1u);
  EXPECT_EQ(anne[0].text, "Notice\r");
}

TEST_P(DataService, FolderThreadsAndTextsByPosition) {
  attach();
  auto position = mail().store_text("Opening text\r");
  board::Thread t;
  t.folder = 2;
  t.number = 7;
  t.subject = "Subject";
  t.posts = {board::Post{"\xC1non", 46000, 100, *position}};
  mail().add_thread(t);
  t.folder = 5;
  t.number = 1;
  mail().add_thread(t);

  ASSERT_EQ(request(op::first, 3, fm::size), 1);
  EXPECT_EQ(m().read16(record.plus(fm::folder)), 2);
  EXPECT_EQ(m().read16(record.plus(fm::number)), 7);
  EXPECT_EQ(m().read8(record.plus(fm::posts)), 0xC1);  // the anonymous bit comes through
  uint32_t stored_at = m().read32(record.plus(fm::posts + wire::folder_post::text_position));
  ASSERT_EQ(request(op::next, 3, fm::size), 1);
  EXPECT_EQ(m().read16(record.plus(fm::folder)), 5);
  EXPECT_EQ(request(op::next, 3, fm::size), 0);

  m().write32(key.plus(wire::request_key::text_position), stored_at);
  m().write16(length, 8192);
  EXPECT_EQ(host::host_request(*link, op::read_text, 3, record, length, key, 0), 1);
  EXPECT_EQ(text(0, 8192), "Opening text\r");

  // A text that cannot be read leaves an empty text, not the one before.
  m().write32(key.plus(wire::request_key::text_position), 999999);
  host::host_request(*link, op::read_text, 3, record, length, key, 0);
  EXPECT_EQ(text(0, 8192), "");

  m().write_text(record, 100, "A reply\r");
  m().write16(length, 9);
  EXPECT_EQ(host::host_request(*link, op::store_text, 3, record, length, key, 0), 1);
  EXPECT_EQ(mail().read_text(m().read32(key)), "A reply\r");
}

// The list of new posts: the threads whose last post is newer than the time, in the order of
// first and next, each with its opening post and its new responses, a page at a time.
TEST_P(DataService, NewPostsSinceATimeComeListedByPages) {
  attach();
  const uint16_t day = 46000;
  auto add = [&](uint16_t folder, uint16_t number, std::vector<uint16_t> times) { add_thread_at(folder, number, day, times); };
  add(2, 7, {100, 200, 300});
  add(5, 1, {150});
  add(2, 8, {400, 50});  // a response older than its thread's opening post
  struct Case {
    const char* name;
    uint32_t since;
    uint16_t page_entries;
    std::vector<std::vector<std::string>> pages;  // "folder.number.response@order minutes"
  };
  const uint32_t d = uint32_t(day) << 16;
  for (const Case& c : {
           Case{"everything, one page", 0, 100, {{"2.7.0@300", "2.7.1@200", "2.7.2@300", "5.1.0@150", "2.8.0@400", "2.8.1@50"}}},
           Case{"by pages of two", 0, 2, {{"2.7.0@300", "2.7.1@200"}, {"2.7.2@300", "5.1.0@150"}, {"2.8.0@400", "2.8.1@50"}}},
           Case{"an opening post comes with its new response", d | 250, 100, {{"2.7.0@300", "2.7.2@300", "2.8.0@400"}}},
           Case{"a thread of the very time is not new", d | 300, 100, {{"2.8.0@400"}}},
           Case{"nothing new", d | 400, 100, {}},
       }) {
    SCOPED_TRACE(c.name);
    m().write32(key.plus(wire::request_key::text_position), c.since);
    std::vector<std::vector<std::string>> pages;
    uint16_t operation = op::new_posts;
    for (int16_t r; (r = request(operation, 3, uint16_t(c.page_entries * wire::new_post::size))) > 0;
         operation = op::more_new_posts) {
      ASSERT_LE(r, c.page_entries);
      std::vector<std::string> page;
      for (int k = 0; k < r; ++k) {
        namespace np = wire::new_post;
        const wire::FarPtr e = record.plus(uint32_t(k * np::size));
        EXPECT_EQ(m().read16(e.plus(np::date)), day);
        EXPECT_NE(m().read32(e.plus(np::text_position)), 0u);
        page.push_back(std::to_string(m().read16(e.plus(np::folder))) + "." + std::to_string(m().read16(e.plus(np::number))) +
                       "." + std::to_string(m().read16(e.plus(np::response))) + "@" +
                       std::to_string(m().read32(e.plus(np::order)) & 0xFFFF));
      }
      pages.push_back(page);
    }
    EXPECT_EQ(pages, c.pages);
    EXPECT_EQ(request(op::more_new_posts, 3, 100 * wire::new_post::size), 0);  // the list is over
  }
  // A page that holds no entry is refused.
  EXPECT_EQ(request(op::new_posts, 3, wire::new_post::size - 1), -1);
}

// The cut of a packet with limits, made by the host: the posts it keeps come by pages, oldest
// first, and what it leaves out is counted by folder; the posts of one time come together (the
// first time whole, past the limits), and the folders the caller does not take do not count.
TEST_P(DataService, CutPostsKeepsWhatFitsAndCountsTheRest) {
  attach();
  const uint16_t day = 46000;
  auto add = [&](uint16_t folder, uint16_t number, std::vector<uint16_t> times) { add_thread_at(folder, number, day, times); };
  add(2, 7, {100, 200, 300});
  add(5, 1, {150});
  add(2, 8, {400, 50});  // a response older than its thread's opening post
  add(9, 1, {60});       // a folder the caller does not take
  namespace pc = wire::post_cut;
  const uint32_t none = pc::no_limit;
  struct Case {
    const char* name;
    uint32_t since, from, per_folder, per_packet;
    uint16_t flags;
    std::vector<std::string> posts;  // "folder.number.response@order minutes"
    uint32_t first, first_count, cut, last;
    std::string left;  // "folder:after/passed ..."
  };
  for (const Case& c : {
           Case{"no limits", 0, 0, none, none, 0,
                {"2.8.1@50", "5.1.0@150", "2.7.1@200", "2.7.0@300", "2.7.2@300", "2.8.0@400"}, 50, 1, 0, 400, ""},
           Case{"three a packet: the cut goes back before the time of the third", 0, 0, none, 3, 0,
                {"2.8.1@50", "5.1.0@150", "2.7.1@200"}, 50, 1, 300, 0, "2:3/0"},
           Case{"one a folder", 0, 0, 1, none, 0, {"2.8.1@50", "5.1.0@150"}, 50, 1, 200, 0, "2:4/0"},
           Case{"none fits: the first time comes whole", 0, 0, none, 0, 0, {"2.8.1@50"}, 50, 1, 150, 0, "2:4/0 5:1/0"},
           Case{"the first time inside the limit comes whole", uint32_t(day) << 16 | 250, 0, none, 1, 0,
                {"2.7.0@300", "2.7.2@300"}, 300, 2, 400, 0, "2:1/0"},
           Case{"keeping the newest", 0, 0, 2, none, pc::keep_newest,
                {"5.1.0@150", "2.7.2@300", "2.8.0@400"}, 50, 1, 0, 400, "2:0/3"},
           Case{"counting only", 0, uint32_t(day) << 16 | 200, none, none, pc::count_only, {}, 200, 0, 200, 0, "2:4/0"},
       }) {
    SCOPED_TRACE(c.name);
    m().fill(record, 0, pc::answer_size);
    m().write32(record.plus(pc::since), c.since ? c.since : uint32_t(day - 1) << 16);
    m().write32(record.plus(pc::from), c.from);
    m().write32(record.plus(pc::folders), 1u << 2 | 1u << 5);
    m().write32(record.plus(pc::per_folder), c.per_folder);
    m().write32(record.plus(pc::per_packet), c.per_packet);
    m().write16(record.plus(pc::flags), c.flags);
    ASSERT_EQ(request(op::cut_posts, 3, 8192), 1);
    EXPECT_EQ(m().read32(record.plus(pc::listed)), c.posts.size());
    EXPECT_EQ(m().read32(record.plus(pc::first)) & 0xFFFF, c.first);
    EXPECT_EQ(m().read32(record.plus(pc::first_count)), c.first_count);
    EXPECT_EQ(m().read32(record.plus(pc::cut)) & 0xFFFF, c.cut);
    EXPECT_EQ(m().read32(record.plus(pc::last)) & 0xFFFF, c.last);
    std::string left;
    for (uint16_t k = 0; k < m().read16(record.plus(pc::folder_count)); ++k) {
      const wire::FarPtr e = record.plus(uint32_t(pc::left_entries + k * pc::left::size));
      left += (left.empty() ? "" : " ") + std::to_string(m().read16(e.plus(pc::left::folder))) + ":" +
              std::to_string(m().read32(e.plus(pc::left::after))) + "/" + std::to_string(m().read32(e.plus(pc::left::passed)));
    }
    EXPECT_EQ(left, c.left);
    std::vector<std::string> posts;
    for (int16_t r; (r = request(op::more_new_posts, 3, 2 * wire::new_post::size)) > 0;)
      for (int k = 0; k < r; ++k) {
        namespace np = wire::new_post;
        const wire::FarPtr e = record.plus(uint32_t(k * np::size));
        posts.push_back(std::to_string(m().read16(e.plus(np::folder))) + "." + std::to_string(m().read16(e.plus(np::number))) +
                        "." + std::to_string(m().read16(e.plus(np::response))) + "@" +
                        std::to_string(m().read32(e.plus(np::order)) & 0xFFFF));
      }
    EXPECT_EQ(posts, c.posts);
  }
  // A buffer too short for the answer is refused.
  EXPECT_EQ(request(op::cut_posts, 3, uint16_t(pc::answer_size - 1)), -1);
  // No thread is stored without its opening post, so every new thread the count finds has one.
  board::Thread headless;
  headless.folder = 2;
  headless.number = 99;
  headless.date = day;
  headless.time = 500;
  EXPECT_EQ(mail().add_thread(headless), 0);
  EXPECT_FALSE(mail().thread_by_number(2, 99));
}

// The texts of several posts in one request: each cut as a read of one text cuts it, as many as
// fit whole, the first always.
TEST_P(DataService, TextsOfSeveralPostsInOneRequest) {
  attach();
  namespace pt = wire::post_texts;
  const uint32_t a = *mail().store_text("first\r"), b = *mail().store_text(std::string("two\0hidden", 10)),
                 longest = *mail().store_text(std::string(9000, 'x')), c = *mail().store_text(std::string(5000, 'y'));
  struct Case {
    const char* name;
    std::vector<uint32_t> positions;
    uint16_t buffer;
    int16_t result;
    std::vector<std::string> texts;
  };
  for (const Case& k : {
           Case{"three texts, one not there", {a, 999999, b}, 8192, 3, {"first\r", "", "two"}},
           Case{"a text is cut as one read cuts it", {longest}, 8192, 1, {std::string(8191, 'x')}},
           Case{"what does not fit whole waits", {a, c, c}, 8192, 2, {"first\r", std::string(5000, 'y')}},
           Case{"no positions", {}, 8192, -1, {}},
           Case{"a buffer shorter than a text", {a}, 100, -1, {}},
       }) {
    SCOPED_TRACE(k.name);
    m().fill(record, 0xEE, 8700);
    m().write16(record.plus(pt::count), uint16_t(k.positions.size()));
    for (size_t i = 0; i < k.positions.size(); ++i) m().write32(record.plus(uint32_t(pt::positions + 4 * i)), k.positions[i]);
    m().write16(length, k.buffer);
    ASSERT_EQ(host::host_request(*link, op::read_texts, 3, record, length, key, 0), k.result);
    uint32_t at = 0;
    for (const std::string& want : k.texts) {
      EXPECT_EQ(text(at, 8700 - at), want);
      EXPECT_EQ(m().read8(record.plus(uint32_t(at + want.size()))), 0);
      at += uint32_t(want.size() + 1);
    }
  }
}

// A walk of the new posts (walk_new, then next) in which the host reads ahead, after each answer,
// what the walk asks next: what the store holds when a request comes is what it answers, also
// after a thread read ahead was taken out, one gained a response, or a text was asked for that
// the walk did not foresee.
TEST_P(DataService, AWalkOfTheNewPostsIsAnsweredAsTheStoreIsThen) {
  attach();
  namespace wa = wire::walk_ask;
  namespace fp = wire::folder_post;
  namespace pt = wire::post_texts;
  const uint16_t day = 46000;
  // Each post's text names it: "folder.number.entry".
  auto add = [&](uint16_t folder, uint16_t number, const std::vector<uint16_t>& times) {
    add_thread_at(folder, number, day, times, true);
  };
  add(1, 1, {100, 120, 200, 300});  // new since 150: the opening post, responses 2 and 3
  add(1, 2, {100});                 // old
  add(4, 1, {400});                 // new, in a folder the walk does not take
  add(1, 3, {500, 510});
  add(1, 4, {600});
  // The thread in the record: "folder.number", and the positions of the posts the walk takes.
  auto held = [&]() {
    const std::string name = std::to_string(m().read16(record.plus(fm::folder))) + "." +
                             std::to_string(m().read16(record.plus(fm::number)));
    std::vector<uint32_t> positions;
    for (uint16_t j = 0; j <= m().read16(record.plus(fm::responses)); ++j) {
      const wire::FarPtr post = record.plus(uint32_t(fm::posts + j * fp::size));
      if (j == 0 || m().read16(post.plus(fp::time)) > 150) positions.push_back(m().read32(post.plus(fp::text_position)));
    }
    return std::make_pair(name, positions);
  };
  auto texts = [&](const std::vector<uint32_t>& positions) {
    m().write16(record.plus(pt::count), uint16_t(positions.size()));
    for (size_t k = 0; k < positions.size(); ++k) m().write32(record.plus(uint32_t(pt::positions + 4 * k)), positions[k]);
    const int16_t put = request(op::read_texts, 3, 8192);
    std::vector<std::string> out;
    for (uint32_t at = 0; int(out.size()) < put; at += uint32_t(out.back().size() + 1)) out.push_back(text(at, 8192 - at));
    return out;
  };
  using Texts = std::vector<std::string>;

  m().write32(record.plus(wa::since), uint32_t(day) << 16 | 150);
  m().write32(record.plus(wa::folders), 1u << 1);
  m().write32(record.plus(wa::folders + 4), 0);
  ASSERT_EQ(request(op::walk_new, 3, fm::size), 1);
  auto [name, positions] = held();
  EXPECT_EQ(name, "1.1");
  EXPECT_EQ(texts(positions), (Texts{"1.1.0", "1.1.2", "1.1.3"}));
  const uint32_t given_before = positions[0];
  // Thread 1.2 and the texts it would bring were read ahead: it goes, and the walk goes past it.
  ASSERT_TRUE(mail().remove_thread(1, 2));
  ASSERT_EQ(request(op::next, 3, fm::size), 1);
  EXPECT_EQ(held().first, "4.1");  // passed over by the walk, given as next gives it
  // Thread 1.3 was read ahead with its texts; it gains a response before the task asks.
  ASSERT_TRUE(mail().post(1, 3, "Bo", "s", "1.3.2", day, 520));
  ASSERT_EQ(request(op::next, 3, fm::size), 1);
  std::tie(name, positions) = held();
  EXPECT_EQ(name, "1.3");
  EXPECT_EQ(m().read16(record.plus(fm::responses)), 2);
  EXPECT_EQ(m().read16(record.plus(fm::time)), 520);
  // A text the walk did not foresee beside those it did; then the rest of the thread's.
  EXPECT_EQ(texts({positions[0], given_before}), (Texts{"1.3.0", "1.1.0"}));
  EXPECT_EQ(texts({positions[1], positions[2]}), (Texts{"1.3.1", "1.3.2"}));
  ASSERT_EQ(request(op::next, 3, fm::size), 1);
  std::tie(name, positions) = held();
  EXPECT_EQ(name, "1.4");
  EXPECT_EQ(texts(positions), (Texts{"1.4.0"}));
  EXPECT_EQ(request(op::next, 3, fm::size), 0);
  EXPECT_EQ(request(op::next, 3, fm::size), 0);
  // first walks the threads as before, without the walk's ask.
  ASSERT_EQ(request(op::first, 3, fm::size), 1);
  EXPECT_EQ(held().first, "1.1");
}

// next_with_texts in a walk: the thread and the texts of the posts the walk takes of it in one
// answer, as many as fit whole (the rest listed, and asked for as usual), none for a thread the
// walk passes over; a buffer that does not hold a text is refused and the walk stays where it was.
TEST_P(DataService, NextWithTextsGivesTheThreadAndTheTextsOfItsNewPosts) {
  attach();
  namespace wa = wire::walk_ask;
  namespace wt = wire::walk_texts;
  namespace pt = wire::post_texts;
  const uint16_t day = 46000;
  const wire::FarPtr along = link->alloc(8192);
  auto add = [&](uint16_t folder, uint16_t number, const std::vector<uint16_t>& times, size_t size) {
    add_thread_at(folder, number, day, times, true, size);
  };
  add(1, 1, {100, 200, 300}, 0);
  add(4, 1, {400}, 0);             // a folder the walk does not take
  add(1, 2, {100, 500, 510}, 5000);  // of which one text fits in the buffer
  using Texts = std::vector<std::string>;
  struct Along {
    int16_t result;
    std::string thread;
    size_t listed;
    Texts texts;  // the first 5 bytes of each
  };
  auto next_with_texts = [&](uint16_t buffer_length) {
    m().write32(key.plus(wire::request_key::text_position), along.dword());
    m().write16(key.plus(wire::request_key::word), buffer_length);
    Along a;
    a.result = request(op::next_with_texts, 3, fm::size);
    a.thread = std::to_string(m().read16(record.plus(fm::folder))) + "." + std::to_string(m().read16(record.plus(fm::number)));
    a.listed = m().read16(along.plus(wt::listed));
    uint32_t at = uint32_t(wt::positions + a.listed * 4);
    for (uint16_t k = 0; k < m().read16(along.plus(wt::count)); ++k) {
      const std::string t = m().read_text(along.plus(at), 8192 - at);
      a.texts.push_back(t.substr(0, 5));
      at += uint32_t(t.size() + 1);
    }
    return a;
  };

  m().write32(record.plus(wa::since), uint32_t(day) << 16 | 150);
  m().write32(record.plus(wa::folders), 1u << 1);
  m().write32(record.plus(wa::folders + 4), 0);
  ASSERT_EQ(request(op::walk_new, 3, fm::size), 1);
  Along a = next_with_texts(8192);
  EXPECT_EQ(a.result, 1);
  EXPECT_EQ(a.thread, "4.1");
  EXPECT_EQ(a.listed, 0u);
  EXPECT_TRUE(a.texts.empty());
  // Thread 1.2 (read ahead by now) gains a response before the task asks for it.
  ASSERT_TRUE(mail().post(1, 2, "Bo", "s", "1.2.3" + std::string(5000, 'x'), day, 520));
  EXPECT_EQ(next_with_texts(100).result, -1);
  a = next_with_texts(8192);
  EXPECT_EQ(a.result, 1);
  EXPECT_EQ(a.thread, "1.2");
  ASSERT_EQ(a.listed, 4u);  // the opening post and its three responses
  EXPECT_EQ(a.texts, (Texts{"1.2.0"}));
  // The rest as read_texts gives it, from the positions listed.
  for (uint32_t k = 1; k < 4; ++k) {
    m().write16(record.plus(pt::count), 1);
    m().write32(record.plus(pt::positions), m().read32(along.plus(wt::positions + 4 * k)));
    ASSERT_EQ(request(op::read_texts, 3, 8192), 1);
    EXPECT_EQ(text(0, 5), "1.2." + std::to_string(k));
  }
  EXPECT_EQ(next_with_texts(8192).result, 0);
}

// A folder reply and its text in one request: a new thread, or a response (a full thread gives
// up its oldest), stored whole or not at all.
TEST_P(DataService, AReplyAndItsTextInOneRequest) {
  attach();
  namespace fr = wire::folder_reply;
  board::Thread full;
  full.folder = 2;
  full.number = 7;
  full.subject = "Full";
  full.responses = 99;
  for (int k = 0; k <= 99; ++k) full.posts.push_back(board::Post{"p" + std::to_string(k), 46000, 0, *mail().store_text("t")});
  mail().add_thread(full);
  const size_t texts_before = [&] {
    size_t n = 0;
    for (uint32_t p = 1; mail().read_text(p); ++p) ++n;
    return n;
  }();
  auto reply = [&](uint16_t operation, uint16_t folder, uint16_t number, const std::string& text) {
    m().fill(record, 0, fr::size);
    m().write16(record.plus(fr::folder), folder);
    m().write16(record.plus(fr::number), number);
    m().write16(record.plus(fr::date), 46500);
    m().write16(record.plus(fr::time), 12 * 128 + 30);
    m().write_text(record.plus(fr::author), fr::author_width, "Ann Reader");
    m().write_text(record.plus(fr::subject), fr::subject_width, "A new subject");
    m().write_text(record.plus(fr::text), fr::text_width, text);
    m().write32(key.plus(wire::request_key::text_position), 0);
    return request(operation, 3, uint16_t(fr::text + text.size() + 1));
  };
  ASSERT_EQ(reply(op::post_thread, 2, 8, "opening\r"), 1);
  const uint32_t opening = m().read32(key.plus(wire::request_key::text_position));
  EXPECT_EQ(mail().read_text(opening).value_or(""), "opening\r");
  EXPECT_EQ(reply(op::post_thread, 2, 8, "taken\r"), 0);  // the number is thread 8's now
  ASSERT_EQ(reply(op::post_response, 2, 7, "hundredth\r"), 1);
  EXPECT_EQ(reply(op::post_response, 2, 99, "nowhere\r"), 0);  // no such thread
  EXPECT_EQ(reply(op::post_thread, 64, 1, "no folder\r"), -1);
  EXPECT_TRUE(logged("new message by Ann Reader in folder 2 stored"));
  EXPECT_TRUE(logged("response by Ann Reader to message 7 in folder 2 stored"));

  const auto threads = mail().list_threads(2);
  ASSERT_EQ(threads.size(), 2u);
  EXPECT_EQ(threads[1].number, 8);
  EXPECT_EQ(threads[1].subject, "A new subject");
  EXPECT_EQ(threads[1].date, 46500);
  ASSERT_EQ(threads[1].posts.size(), 1u);
  EXPECT_EQ(threads[1].posts[0].author, "Ann Reader");
  EXPECT_EQ(threads[1].posts[0].time, 12 * 128 + 30);
  EXPECT_EQ(threads[1].posts[0].text_position, opening);
  EXPECT_EQ(threads[0].responses, 99);
  EXPECT_EQ(threads[0].date, 46500);
  ASSERT_EQ(threads[0].posts.size(), 100u);
  EXPECT_EQ(threads[0].posts[1].author, "p2");  // response 1 gave way
  EXPECT_EQ(threads[0].posts[99].author, "Ann Reader");
  EXPECT_EQ(mail().read_text(threads[0].posts[99].text_position).value_or(""), "hundredth\r");
  // Only the two stored replies left a text: a refused one leaves none.
  size_t texts_after = 0;
  for (uint32_t p = 1; mail().read_text(p); ++p) ++texts_after;
  EXPECT_EQ(texts_after, texts_before + 2);
}

// The threads of every folder, a page at a time, in the order first and next deliver them.
TEST_P(DataService, TheListOfThreadsInPages) {
  attach();
  namespace te = wire::thread_entry;
  std::vector<std::pair<uint16_t, uint16_t>> made;
  for (int i = 0; i < 5; ++i) {
    const uint16_t folder = uint16_t(i % 2 == 0 ? 3 : 0);
    made.emplace_back(folder, *mail().post(folder, std::nullopt, "Poster", "Subject " + std::to_string(i), "t\r", 46000, 0));
  }
  std::vector<std::pair<uint16_t, uint16_t>> listed;
  std::vector<std::string> subjects;
  for (int16_t r = request(op::thread_list, 3, uint16_t(2 * te::size)); r > 0;
       r = request(op::more_thread_list, 3, uint16_t(2 * te::size))) {
    ASSERT_LE(r, 2);
    for (int k = 0; k < r; ++k) {
      const wire::FarPtr e = record.plus(uint32_t(k * te::size));
      listed.emplace_back(m().read16(e.plus(te::folder)), m().read16(e.plus(te::number)));
      subjects.push_back(m().read_text(e.plus(te::subject), te::subject_width));
    }
  }
  EXPECT_EQ(listed, made);
  EXPECT_EQ(subjects.front(), "Subject 0");
  EXPECT_EQ(subjects.back(), "Subject 4");
  EXPECT_EQ(request(op::more_thread_list, 3, uint16_t(2 * te::size)), 0);  // all of it given
  EXPECT_EQ(request(op::thread_list, 3, uint16_t(te::size - 1)), -1);      // no room for one
}

// A host without this host's own folder and e-mail operations refuses them, as it does any request it does
// not know.
TEST(DataServiceWithoutItsOwnOperations, RefusesThem) {
  DoorHarness harness(host::kBuild70);
  harness.options().own_folder_operations = false;
  auto& h = harness.host();
  host::HostLink link(host::kBuild70, h, h.memory(), h.data_segment(), h.clock());
  host::host_attach(link);
  const wire::FarPtr record = link.alloc(8192), length = link.alloc(2), key = link.alloc(wire::request_key::size);
  for (uint16_t operation : {op::new_posts, op::more_new_posts, op::read_texts, op::cut_posts, op::post_thread,
                             op::post_response, op::thread_list, op::more_thread_list, op::walk_new, op::next_with_texts}) {
    link.memory().write16(record, 1);
    link.memory().write16(length, 8192);
    EXPECT_EQ(host::host_request(link, operation, 3, record, length, key, 0), -1) << operation;
  }
  link.memory().write16(length, 8192);
  EXPECT_EQ(host::host_request(link, op::next_emails, 4, record, length, key, 0), -1);
}

TEST_P(DataService, FileCatalogueInTheHostsLayout) {
  attach();
  mail().add_file(board::CatalogueFile{0, 40, "tool.zip", 12345, 46378, "A tool\rline two"});
  auto l = wire::file_record_layout(GetParam()->host);
  ASSERT_EQ(request(op::first, 1, uint16_t(l.size)), 1);
  EXPECT_EQ(m().read16(record.plus(uint32_t(l.library))), 40);
  EXPECT_EQ(text(l.name, l.name_width), "tool.zip");
  EXPECT_EQ(m().read32(record.plus(uint32_t(l.file_size))), 12345u);
  EXPECT_EQ(m().read16(record.plus(uint32_t(l.upload_date))), 46378);
  EXPECT_EQ(text(l.description, 100), "A tool\rline two");
  EXPECT_EQ(request(op::next, 1, uint16_t(l.size)), 0);
  // The other host version's length does not fit.
  EXPECT_EQ(request(op::first, 1, uint16_t(l.size == 1268 ? 1266 : 1268)), -1);
}

TEST_P(DataService, KeyedRecordFilesByName) {
  attach();
  std::filesystem::create_directories(harness.workdir() / "Fido");
  wire::FarPtr index = link->alloc(64), data = link->alloc(64);
  m().write_text(index, 64, "fido\\fidousr.idx");
  m().write_text(data, 64, "FIDO\\FIDOUSR.DAT");
  m().write16(length, 8602);
  auto open = [&](uint16_t operation) {
    m().write16(length, 8602);
    return host::host_request(*link, operation, -1, index, length, data, 1);
  };
  EXPECT_LT(open(op::open), 0);
  int16_t handle = open(op::create);
  ASSERT_GE(handle, 0);
  EXPECT_LT(open(op::create), 0);  // there already
  m().fill(record, 0x5A, 8602);
  EXPECT_EQ(request(op::find, handle, 8602, "Sysop"), 0);
  EXPECT_EQ(request(op::update, handle, 8602, "Sysop"), 0);
  EXPECT_EQ(request(op::insert, handle, 8602, "Sysop"), 1);
  EXPECT_EQ(request(op::close, handle, 8602), 1);
  EXPECT_EQ(request(op::find, handle, 8602, "Sysop"), -1);  // closed

  handle = open(op::open);
  ASSERT_GE(handle, 0);
  m().fill(record, 0, 8602);
  EXPECT_EQ(request(op::find, handle, 8602, "SYSOP"), 1);
  EXPECT_EQ(m().read8(record.plus(8601)), 0x5A);
  m().write8(record, 1);
  EXPECT_EQ(request(op::update, handle, 8602, "sysop"), 1);
  EXPECT_EQ(request(op::find, handle, 8602, "Sysop"), 1);
  EXPECT_EQ(m().read8(record), 1);
  EXPECT_EQ(request(op::find, handle, 100, "Sysop"), -1);  // a length that does not fit
  EXPECT_TRUE(std::filesystem::exists(harness.workdir() / "Fido" / "fidousr.idx"));
  EXPECT_TRUE(std::filesystem::exists(harness.workdir() / "Fido" / "fidousr.dat"));
}

TEST_P(DataService, MalformedRequestsFailAndAreLogged) {
  attach();
  struct Case {
    uint16_t operation;
    int16_t database;
    uint16_t length;
  };
  for (Case c : {Case{op::first, 9, 100}, Case{op::find, 4, 100}, Case{op::first, 3, 4069}, Case{op::read_text, 1, 1268},
                 Case{op::next, 77, 8602}, Case{op::open, 4, 8602}, Case{99, 3, 4070}})
    EXPECT_EQ(request(c.operation, c.database, c.length), -1) << c.operation << " " << c.database;
  EXPECT_TRUE(logged("refused"));

  // A record address outside the task's own memory.
  wire::FarPtr elsewhere{board::image::kUserSegment, 0};
  m().write16(length, er::size);
  EXPECT_EQ(host::host_request(*link, op::find, 4, elsewhere, length, key, 0), -1);
  m().write16(length, 40000);
  EXPECT_EQ(host::host_request(*link, op::read_text, 3, wire::FarPtr{record.segment, 60000}, length, key, 0), -1);
  EXPECT_EQ(harness.host().memory().read16(wire::FarPtr{board::image::kUserSegment, 0}),
            util::get16(reinterpret_cast<const uint8_t*>("Sy")));
}

}  // namespace
