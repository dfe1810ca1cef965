// The reply dispatcher against the in-process host's data service: routing by status and
// conference, the text limits, threads and responses, folder access and refused requests.
#include <gtest/gtest.h>

#include <sqlite3.h>

#include <cstdio>
#include <map>
#include <memory>

#include "tests/support/door_harness.h"
#include "host/link.h"
#include "rep/dispatch.h"
#include "tests/support/post_packet.h"
#include "tests/support/rep_packet.h"
#include "run/conferences.h"

using testing_support::DoorHarness;
using upload_test::kE;
using upload_test::Reply;

namespace {

class Dispatcher : public ::testing::Test {
 protected:
  run::Door& start() {
    h.host().core().publish_folders(mail().folders());
    run::Door& d = h.start();
    screen_before = h.host().screen().size();
    return d;
  }
  // Hands the packet to the dispatcher block by block, as the upload driver does.
  rep::Dispatch post(const std::vector<Reply>& replies, const std::string& bbs_id = "TESTBBS") {
    return upload_test::post_packet(h, replies, bbs_id);
  }
  std::string screen() { return h.host().screen().substr(screen_before); }
  bool shown(const std::string& text) { return screen().find(text) != std::string::npos; }
  board::MailStore& mail() { return *h.host().mail(); }
  std::map<std::string, board::Email> email_by_subject() {
    std::map<std::string, board::Email> out;
    for (auto& e : mail().list_email("")) out[e.subject] = e;
    return out;
  }
  std::string post_text(const board::Post& p) { return mail().read_text(p.text_position).value_or("<none>"); }
  // Runs SQL on the board's database beside the host's own connection.
  void board_sql(const std::string& sql) {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open((h.options().settings.dir / "board.db").c_str(), &db), SQLITE_OK);
    char* error = nullptr;
    EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error), SQLITE_OK) << (error ? error : "");
    sqlite3_free(error);
    sqlite3_close(db);
  }

  // A thread of the board's with `responses` responses, each post by "p<k>" with the text "t<k>".
  static constexpr uint16_t kThreadDay = 46000;
  void add_thread(uint16_t folder, uint16_t number, const std::string& subject, int responses) {
    board::Thread t;
    t.folder = folder;
    t.number = number;
    t.subject = subject;
    t.date = kThreadDay;
    t.responses = uint16_t(responses);
    for (int k = 0; k <= responses; ++k)
      t.posts.push_back(
          board::Post{"p" + std::to_string(k), kThreadDay, 0, *mail().store_text("t" + std::to_string(k))});
    mail().add_thread(t);
  }

  DoorHarness h{host::kBuild70};
  size_t screen_before = 0;
};

TEST_F(Dispatcher, RoutesByStatusAndConference) {
  mail().set_folder(0, "General");
  mail().set_folder(4, "Four");
  start();
  struct Case {
    char status;
    uint16_t conference;
    const char* subject;
    const char* recipient;  // e-mail to; "" = no e-mail
  };
  const Case cases[] = {
      {'-', 0, "public in 0", "Ann Arbor"},   {'*', 5, "private in 5", "Bob"},
      {'`', 70, "grave in 70", "Sam Sysop"},  {'~', 0, "tilde in 0", "Dee"},
      {'~', 3, "tilde in 3", "Sam Sysop"},    {'-', 1, "public in 1", ""},
      {' ', 5, "blank in 5", ""},             {'+', 65, "private in 65", ""},
      {' ', 80, "blank in 80", ""},           {'!', 3, "password in 3", ""},
      {'\x1B', 9, "escape in 9", ""},
  };
  const char* to[] = {"Ann Arbor", "Bob", "Cy", "Dee", "Eve", "All", "All", "Gus", "All", "Hal", "Ivy\x07"};
  std::vector<Reply> replies;
  for (size_t i = 0; i < std::size(cases); ++i) {
    Reply r;
    r.status = cases[i].status;
    r.conference = cases[i].conference;
    r.to = to[i];
    r.subject = cases[i].subject;
    r.text = std::string("text of ") + cases[i].subject + kE;
    replies.push_back(r);
  }
  // The two echo conferences name no network here: the packet is kept for the sysop.
  EXPECT_EQ(post(replies), rep::Dispatch::unposted);

  auto email = email_by_subject();
  size_t expected_email = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.subject);
    if (*c.recipient == '\0') {
      EXPECT_EQ(email.count(c.subject), 0u);
      continue;
    }
    ++expected_email;
    ASSERT_EQ(email.count(c.subject), 1u);
    const board::Email& e = email[c.subject];
    EXPECT_EQ(e.recipient, c.recipient);
    EXPECT_EQ(e.sender, "Sysop");  // the caller's name, not the reader's From
    EXPECT_EQ(e.state, 1);
    EXPECT_EQ(e.text, std::string("text of ") + c.subject + "\r");
  }
  EXPECT_EQ(email.size(), expected_email);

  auto folder0 = mail().list_threads(0);
  ASSERT_EQ(folder0.size(), 1u);
  EXPECT_EQ(folder0[0].subject, "public in 1");
  EXPECT_EQ(post_text(folder0[0].posts[0]), "text of public in 1\r");
  auto folder4 = mail().list_threads(4);
  ASSERT_EQ(folder4.size(), 1u);
  EXPECT_EQ(folder4[0].subject, "blank in 5");
  EXPECT_TRUE(mail().list_threads(2).empty());

  EXPECT_TRUE(shown("Email to Ann Arbor\r\n"));
  EXPECT_TRUE(shown("Comment to Sysop (Sam Sysop)\r\n"));
  EXPECT_TRUE(shown("Regular Msg - 0\r\nSearching in Folder 0... New msg 0\r\n"));
  EXPECT_TRUE(shown("Received 65 area (no such area). QWK not set up right\r\n"));
  EXPECT_TRUE(shown("Received 80 area (no such area). QWK not set up right\r\n"));
  // A status the door does not know is not passed over in silence.
  EXPECT_TRUE(shown("The reply to Hal in conference 3 has the unknown status byte 0x21; it was not posted.\r\n"));
  EXPECT_TRUE(shown("The reply to Ivy? in conference 9 has the unknown status byte 0x1B; it was not posted.\r\n"));
}

TEST_F(Dispatcher, TextLimits) {
  mail().set_folder(0, "General");
  start();
  const std::string full(128, 'a');
  struct Case {
    const char* subject;
    char status;
    uint16_t conference;
    std::vector<std::string> blocks;
    std::string blocks_field;
    std::string expected;
    char cut;  // 'l': at 100 lines, 'c': at the limit's characters, 0: not cut
  };
  std::string lines150, lines100;
  for (int i = 0; i < 150; ++i) lines150 += "x" + kE;
  for (int i = 0; i < 100; ++i) lines100 += "x\r";
  std::vector<std::string> blocks150 = upload_test::text_blocks(lines150);
  std::vector<std::string> after99 = {std::string(99, '\xE3'), "last" + kE + "more" + kE};
  std::vector<std::string> blocks_63(63, full);
  blocks_63.push_back("end");
  std::vector<std::string> to_8062(62, full);
  to_8062.push_back(std::string(126, 'b'));
  const std::string cr99(99, '\r');

  const std::vector<Case> cases = {
      {"150 lines, comment", '~', 2, blocks150, "", lines100, 'l'},
      {"150 lines, folder", ' ', 1, blocks150, "", lines100, 'l'},
      {"150 lines, e-mail", '+', 0, blocks150, "", lines100, 'l'},
      {"100 lines, e-mail", '+', 0, upload_test::text_blocks(lines150.substr(0, 200)), "", lines100, 0},
      // Past the 99th line every kind takes the text up to line 100 (the first block's blanks are
      // text: the line runs on into the next block).
      {"after 99 lines, e-mail", '+', 0, after99, "", cr99 + std::string(29, ' ') + "last\r", 'l'},
      {"after 99 lines, comment", '~', 2, after99, "", cr99 + std::string(29, ' ') + "last\r", 'l'},
      // A text over the limit is cut there; no later, shorter block takes a place in it.
      {"63 full blocks", '+', 0, blocks_63, "", std::string(8062, 'a'), 'c'},
      {"8062 chars, e-mail", '+', 0, to_8062, "", std::string(62 * 128, 'a') + std::string(126, 'b'), 0},
      {"8062 chars, folder", ' ', 1, to_8062, "", std::string(62 * 128, 'a') + std::string(125, 'b'), 'c'},
      {"blocks without digits", '+', 0, {}, "abc", "", 0},
      {"blocks of 1", '+', 0, {}, "1", "", 0},
      {"blocks: blanks, sign", '+', 0, {"one"}, "  +2", "one", 0},
  };
  std::vector<Reply> replies;
  for (const Case& c : cases) {
    Reply r;
    r.status = c.status;
    r.conference = c.conference;
    r.subject = c.subject;
    r.blocks = c.blocks;
    r.blocks_field = c.blocks_field;
    replies.push_back(r);
  }
  post(replies);

  auto email = email_by_subject();
  std::map<std::string, std::string> folder_text;
  for (auto& t : mail().list_threads(0)) folder_text[t.subject] = post_text(t.posts[0]);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.subject);
    if (c.status == ' ') {
      ASSERT_EQ(folder_text.count(c.subject), 1u);
      EXPECT_EQ(folder_text[c.subject], c.expected);
    } else {
      ASSERT_EQ(email.count(c.subject), 1u);
      EXPECT_EQ(email[c.subject].text, c.expected);
    }
    const std::string cut = std::string(c.subject) + ": the reply was cut at ";
    if (c.cut == 'l') EXPECT_TRUE(shown(cut + "100 lines.\r\n"));
    else if (c.cut == 'c') EXPECT_TRUE(shown(cut + std::to_string(c.expected.size()) + " characters.\r\n"));
    else EXPECT_FALSE(shown(cut));
  }
}

TEST_F(Dispatcher, FolderThreadsAndResponses) {
  const uint16_t day = kThreadDay;
  auto thread = [&](uint16_t folder, uint16_t number, const std::string& subject, int responses) {
    add_thread(folder, number, subject, responses);
  };
  mail().set_folder(0, "General");
  mail().set_folder(1, "Full");
  mail().set_folder(2, "Empty");
  mail().set_folder(3, "Blanks");
  thread(0, 7, "HELLO WORLD", 0);
  thread(0, 9, "Hello", 0);
  thread(1, 3, "Full thread", 99);
  thread(3, 4, "Plain", 0);
  thread(3, 5, " spaced", 0);
  start();

  std::vector<Reply> replies(6);
  replies[0].conference = 1, replies[0].subject = "Hello", replies[0].text = "joins" + kE;
  replies[1].conference = 1, replies[1].subject = "Re: Hello", replies[1].text = "new" + kE;
  replies[2].conference = 2, replies[2].subject = "full THREAD", replies[2].text = "hundredth" + kE;
  replies[3].conference = 3, replies[3].subject = "First", replies[3].text = "first" + kE;
  replies[4].conference = 4, replies[4].raw_subject = std::string(25, ' '), replies[4].text = "blank" + kE;
  replies[5].conference = 4, replies[5].raw_subject = std::string(25, '\0'), replies[5].text = "nul" + kE;
  EXPECT_EQ(post(replies), rep::Dispatch::done);

  auto general = mail().list_threads(0);
  ASSERT_EQ(general.size(), 3u);
  EXPECT_EQ(general[0].number, 7);  // "Hello" begins "HELLO WORLD", the first thread listed
  ASSERT_EQ(general[0].responses, 1);
  EXPECT_EQ(general[0].posts[1].author, "Sysop");
  EXPECT_EQ(post_text(general[0].posts[1]), "joins\r");
  EXPECT_NE(general[0].date, day);
  EXPECT_EQ(general[1].responses, 0);
  EXPECT_EQ(general[2].number, 10);  // "Re: Hello" starts a thread above the highest
  EXPECT_EQ(general[2].subject, "Re: Hello");
  EXPECT_EQ(general[2].posts[0].author, "Sysop");
  EXPECT_EQ(post_text(general[2].posts[0]), "new\r");
  EXPECT_TRUE(shown("Searching in Folder 0... Msg reply\r\n"));
  EXPECT_TRUE(shown("Searching in Folder 0... New msg 9\r\n"));

  auto full = mail().list_threads(1);
  ASSERT_EQ(full.size(), 1u);
  ASSERT_EQ(full[0].responses, 99);
  EXPECT_EQ(full[0].posts[0].author, "p0");
  EXPECT_EQ(full[0].posts[1].author, "p2");  // response 1 gave way
  EXPECT_EQ(full[0].posts[98].author, "p99");
  EXPECT_EQ(full[0].posts[99].author, "Sysop");
  EXPECT_EQ(post_text(full[0].posts[99]), "hundredth\r");

  auto empty = mail().list_threads(2);
  ASSERT_EQ(empty.size(), 1u);
  EXPECT_EQ(empty[0].number, 1);
  EXPECT_TRUE(shown("Searching in Folder 2... New msg 0\r\n"));

  // 25 blanks trim to one blank, which " spaced" begins with; an all-NUL subject is empty and
  // joins the folder's first thread.
  auto blanks = mail().list_threads(3);
  ASSERT_EQ(blanks.size(), 2u);
  EXPECT_EQ(blanks[0].subject, "Plain");
  ASSERT_EQ(blanks[0].responses, 1);
  EXPECT_EQ(post_text(blanks[0].posts[1]), "nul\r");
  ASSERT_EQ(blanks[1].responses, 1);
  EXPECT_EQ(post_text(blanks[1].posts[1]), "blank\r");
}

// A reader answers a thread with "Re: " and the thread's subject, and names the thread (the
// packet's message number) in its reference.
TEST_F(Dispatcher, ReaderRepliesJoinTheThreadTheirReferenceNames) {
  mail().set_folder(0, "General");
  mail().set_folder(1, "Other");
  add_thread(0, 7, "HELLO WORLD", 0);
  add_thread(0, 9, "Hello", 0);
  add_thread(0, 11, "A subject longer than a QWK header holds", 0);
  add_thread(1, 12, "Elsewhere", 0);
  start();
  struct Case {
    const char* subject;
    const char* reference;
    uint16_t joins;  // 0: a new thread
  };
  const Case cases[] = {
      {"Re: Hello", "9", 9},  // the referenced thread, not the first whose subject begins alike
      {"RE: hello world", "7", 7},
      {"re:Hello", "  9", 9},
      {"Hello", "9", 9},  // no "Re: ": the reference still decides
      {"Re: A subject longer th", "11", 11},  // the header cut the subject
      {"Re: Elsewhere", "12", 0},  // thread 12 is another folder's
      {"Re: Goodbye", "9", 0},     // the reference names a thread of another subject
      {"Re: Hello", "99", 0},      // no such thread: the subject rule, and "Re: Hello" begins none
      {"Hello", "0", 7},           // no reference: the first thread the subject begins
      {"Re: Hello", "", 14},       // no reference: the thread "Re: Hello" made above
  };
  std::vector<Reply> replies;
  for (const Case& c : cases) {
    Reply r;
    r.conference = 1;
    r.subject = c.subject;
    r.reference = c.reference;
    r.text = std::string(c.subject) + " " + c.reference + kE;
    replies.push_back(r);
  }
  ASSERT_EQ(post(replies), rep::Dispatch::done);

  std::map<std::string, std::pair<uint16_t, int>> placed;  // text: thread, post
  for (const auto& t : mail().list_threads(0))
    for (size_t k = 0; k < t.posts.size(); ++k) placed[post_text(t.posts[k])] = {t.number, int(k)};
  std::vector<uint16_t> new_threads;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.subject) + " / " + c.reference);
    const std::string text = std::string(c.subject) + " " + c.reference + "\r";
    ASSERT_EQ(placed.count(text), 1u);
    if (c.joins == 0) {
      EXPECT_EQ(placed[text].second, 0);  // the opening post of a thread of its own
      new_threads.push_back(placed[text].first);
    } else {
      EXPECT_EQ(placed[text].first, c.joins);
      EXPECT_GT(placed[text].second, 0);
    }
  }
  EXPECT_EQ(new_threads, (std::vector<uint16_t>{12, 13, 14}));
  EXPECT_EQ(mail().list_threads(1).size(), 1u);
}

TEST_F(Dispatcher, FolderWithoutNameOrAccessTakesNoReply) {
  h.options().user.folder_access = ~(uint64_t(1) << 5);  // before the host is made
  mail().set_folder(0, "General");
  mail().set_folder(5, "Closed");
  start();
  std::vector<Reply> replies(4);
  replies[0].conference = 4, replies[0].subject = "to unnamed", replies[0].text = "lost" + kE + std::string(200, 'z');
  replies[1].conference = 6, replies[1].subject = "to closed", replies[1].text = "lost" + kE;
  replies[2].conference = 1, replies[2].subject = "still posted", replies[2].text = "kept" + kE;
  replies[3].conference = 0, replies[3].to = "Ann", replies[3].subject = "mail after", replies[3].text = "m" + kE;
  EXPECT_EQ(post(replies), rep::Dispatch::done);
  EXPECT_TRUE(mail().list_threads(3).empty());
  EXPECT_TRUE(mail().list_threads(5).empty());
  ASSERT_EQ(mail().list_threads(0).size(), 1u);
  EXPECT_EQ(post_text(mail().list_threads(0)[0].posts[0]), "kept\r");
  EXPECT_EQ(email_by_subject().count("mail after"), 1u);
  EXPECT_TRUE(shown("Regular Msg - 3\r\nFolder 3 is not open to you; the reply 'to unnamed' was not posted.\r\n"));
  EXPECT_TRUE(shown("Regular Msg - 5\r\nFolder 5 is not open to you; the reply 'to closed' was not posted.\r\n"));
}

// The sysop's `post add` lands between the door's search of the folder and its new thread: the
// host refuses the number it took, and the door's thread takes the next one, so that the next
// response goes to the door's thread and not to the sysop's.
TEST_F(Dispatcher, ANewThreadTakesTheNextNumberWhenAnotherWriterTookItsOwn) {
  mail().set_folder(0, "General");
  mail().post(0, std::nullopt, "Old", "Old thread", "old\r", 46000, 0);
  start();
  // The door stores the text after its search and before the thread: the sysop posts then.
  board_sql(
      "CREATE TRIGGER sysop_posts AFTER INSERT ON texts WHEN instr(NEW.body, 'RACE') > 0 BEGIN"
      " INSERT INTO threads (folder, number, date, time, subject, responses)"
      "  SELECT 0, max(number) + 1, 46000, 0, 'From the sysop', 0 FROM threads WHERE folder = 0;"
      " INSERT INTO threads (folder, number, date, time, subject, responses)"
      "  SELECT 0, max(number) + 1, 46000, 0, 'Second from the sysop', 0 FROM threads WHERE folder = 0;"
      " END;");
  std::vector<Reply> replies(2);
  replies[0].conference = 1, replies[0].subject = "Mine", replies[0].text = "RACE" + kE;
  replies[1].conference = 1, replies[1].subject = "Mine", replies[1].text = "response" + kE;
  EXPECT_EQ(post(replies), rep::Dispatch::done);

  auto threads = mail().list_threads(0);
  ASSERT_EQ(threads.size(), 4u);
  EXPECT_EQ(threads[1].subject, "From the sysop");
  EXPECT_EQ(threads[1].number, 2);
  EXPECT_EQ(threads[2].number, 3);
  EXPECT_EQ(threads[3].subject, "Mine");
  EXPECT_EQ(threads[3].number, 4);
  ASSERT_EQ(threads[3].responses, 1);
  EXPECT_EQ(post_text(threads[3].posts[1]), "response\r");
  EXPECT_EQ(threads[1].responses, 0);
  EXPECT_TRUE(shown("Searching in Folder 0... New msg 1\r\n"));
}

TEST_F(Dispatcher, RefusedRequestsAreReported) {
  mail().set_folder(0, "General");
  mail().set_folder(1, "Second");
  mail().post(1, std::nullopt, "Old", "Thread", "old\r", 46000, 0);
  start();
  board_sql(
      "CREATE TRIGGER refuse_mail BEFORE INSERT ON email WHEN NEW.recipient = 'Refused' BEGIN SELECT RAISE(ABORT, 'full'); END;"
      "CREATE TRIGGER refuse_text BEFORE INSERT ON texts WHEN instr(NEW.body, 'REFUSE') > 0 BEGIN SELECT RAISE(ABORT, 'full'); END;"
      "CREATE TRIGGER refuse_thread BEFORE INSERT ON threads WHEN CAST(NEW.subject AS TEXT) = 'No header' BEGIN SELECT RAISE(ABORT, 'full'); END;"
      "CREATE TRIGGER refuse_update BEFORE UPDATE ON threads BEGIN SELECT RAISE(ABORT, 'full'); END;");
  std::vector<Reply> replies(6);
  replies[0].to = "Refused", replies[0].subject = "lost mail", replies[0].text = "m" + kE;
  replies[1].conference = 1, replies[1].subject = "lost text", replies[1].text = "REFUSE" + kE;
  replies[2].conference = 1, replies[2].subject = "No header", replies[2].text = "t" + kE;
  replies[3].conference = 2, replies[3].subject = "Thread", replies[3].text = "response" + kE;
  replies[4].status = '~', replies[4].conference = 0, replies[4].to = "Ann", replies[4].subject = "delivered";
  replies[4].text = "d" + kE;
  replies[5].status = '`', replies[5].conference = 1;
  replies[5].subject = "comment", replies[5].text = "c" + kE;
  EXPECT_EQ(post(replies), rep::Dispatch::unposted);
  EXPECT_TRUE(shown("The host did not take the e-mail to Refused; it was not posted.\r\n"));
  EXPECT_TRUE(shown("The host did not take the reply 'lost text' in folder 0; it was not posted.\r\n"));
  EXPECT_TRUE(shown("The host did not take the reply 'No header' in folder 0; it was not posted.\r\n"));
  EXPECT_TRUE(shown("The host did not take the reply 'Thread' in folder 1; it was not posted.\r\n"));
  EXPECT_TRUE(mail().list_threads(0).empty());
  EXPECT_EQ(mail().list_threads(1)[0].responses, 0);
  auto email = email_by_subject();
  EXPECT_EQ(email.size(), 2u);
  EXPECT_EQ(email.count("delivered"), 1u);
  EXPECT_EQ(email["comment"].recipient, "Sam Sysop");
}

TEST_F(Dispatcher, BbsIdOfTheFirstBlock) {
  start();
  Reply r;
  r.to = "Ann", r.subject = "after the id", r.text = "x" + kE;
  EXPECT_EQ(post({r}, "testbbs"), rep::Dispatch::done);
  EXPECT_EQ(email_by_subject().count("after the id"), 1u);

  // Another board's ID: reported, nothing of the file posted.
  EXPECT_EQ(post({r}, "TESTBBS2"), rep::Dispatch::wrong_bbs_id);
  EXPECT_TRUE(shown("BBS ID is incorrect: 'TESTBBS2'\r\n"));
  EXPECT_EQ(mail().list_email("").size(), 1u);
}

TEST_F(Dispatcher, ConferencesOfTheNetworks) {
  run::Door& d = start();
  d.networks.count = 3;
  d.networks.slots[0].net_area_count = 10;
  d.networks.slots[1].net_area_count = 0;
  d.networks.slots[2].net_area_count = 5;
  struct Case {
    uint16_t conference;
    int network, area;  // -1: no echo area
  };
  const Case cases[] = {{0, -1, -1},  {64, -1, -1}, {65, 0, 0},  {74, 0, 9},
                        {75, 2, 0},   {79, 2, 4},   {80, -1, -1}, {65535, -1, -1}};
  for (const Case& c : cases) {
    const auto place = run::echo_place(d.networks, c.conference);
    EXPECT_EQ(place ? place->network : -1, c.network) << c.conference;
    EXPECT_EQ(place ? place->area : -1, c.area) << c.conference;
    if (place) EXPECT_EQ(run::echo_conference(d.networks, place->network, place->area), c.conference);
  }
}

// A host that refuses this host's own folder requests (the list of threads, a reply with its
// text in one request) gets the same threads, posts and screen as one that serves them: new
// threads, responses found by subject and by reference, a full thread and a thread of another's
// number taken between the search and the post.
TEST(DispatcherOnEitherHost, PostsTheSameFolderReplies) {
  auto run = [](bool own_operations) {
    DoorHarness h{host::kBuild70};
    h.options().own_folder_operations = own_operations;
    board::MailStore& mail = *h.host().mail();
    mail.set_folder(0, "General");
    mail.set_folder(1, "Other");
    auto add = [&](uint16_t folder, uint16_t number, const std::string& subject, int responses) {
      board::Thread t;
      t.folder = folder;
      t.number = number;
      t.subject = subject;
      t.date = 46000;
      t.responses = uint16_t(responses);
      for (int k = 0; k <= responses; ++k)
        t.posts.push_back(board::Post{"p" + std::to_string(k), 46000, 0, *mail.store_text("t" + std::to_string(k))});
      mail.add_thread(t);
    };
    add(0, 7, "HELLO WORLD", 0);
    add(0, 9, "Hello", 2);
    add(1, 3, "Full thread", 99);
    h.host().core().publish_folders(mail.folders());
    h.start();
    const size_t screen_before = h.host().screen().size();
    // The sysop takes thread 11 of folder 0 while the door stores the text of "RACE".
    sqlite3* db = nullptr;
    EXPECT_EQ(sqlite3_open((h.options().settings.dir / "board.db").c_str(), &db), SQLITE_OK);
    EXPECT_EQ(sqlite3_exec(db,
                           "CREATE TRIGGER sysop_posts AFTER INSERT ON texts WHEN instr(NEW.body, 'RACE') > 0 BEGIN"
                           " INSERT INTO threads (folder, number, date, time, subject, responses)"
                           "  SELECT 0, max(number) + 1, 46000, 0, 'From the sysop', 0 FROM threads WHERE folder = 0; END;",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    sqlite3_close(db);
    struct R {
      uint16_t conference;
      const char* subject;
      const char* reference;
    };
    std::vector<Reply> replies;
    for (const R& r : {R{1, "Hello", ""}, R{1, "Re: Hello", "9"}, R{1, "New one", ""}, R{1, "new ONE", ""},
                       R{2, "Re: Full thread", "3"}, R{1, "Re: Gone", "99"}, R{1, "RACE", ""}, R{1, "race", ""}}) {
      Reply reply;
      reply.conference = r.conference;
      reply.subject = r.subject;
      reply.reference = r.reference;
      reply.text = std::string(r.subject) + " " + r.reference + kE;
      replies.push_back(reply);
    }
    EXPECT_EQ(upload_test::post_packet(h, replies), rep::Dispatch::done);
    std::string out = h.host().screen().substr(screen_before);
    for (uint16_t folder : {0, 1})
      for (const board::Thread& t : mail.list_threads(folder)) {
        out += "\n" + std::to_string(folder) + "/" + std::to_string(t.number) + " " + t.subject + " (" +
               std::to_string(t.responses) + "):";
        for (const board::Post& p : t.posts) out += " " + p.author + "=" + mail.read_text(p.text_position).value_or("?");
      }
    return out;
  };
  const std::string served = run(true);
  EXPECT_EQ(served, run(false));
  for (const char* thread : {"0/9 Hello (3)", "0/10 New one (1)", "0/11 Re: Gone (0)", "0/12 From the sysop (0)",
                             "0/13 RACE (1)", "1/3 Full thread (99): p0=t0 p2=t2"})
    EXPECT_NE(served.find(thread), std::string::npos) << thread << "\n" << served;
}

TEST(RepTrim, KeepsTheFirstCharacterAndTurnsLineEnds) {
  const std::pair<std::string, std::string> cases[] = {
      {"", ""}, {"   ", " "}, {"abc  ", "abc"}, {"a\xE3 b\xE3  ", "a\r b\r"}, {" x", " x"}};
  for (const auto& [in, out] : cases) {
    std::string buf = in;
    EXPECT_EQ(rep::rep_trim(buf.data()), out.size());
    EXPECT_EQ(std::string(buf.c_str()), out);
  }
}

}  // namespace
