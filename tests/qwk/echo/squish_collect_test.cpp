// Collecting a Squish area: which messages, from where on, what they look like in the packet.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>

#include "squish/kit.h"
#include "echo/read_pointer.h"
#include "tests/support/packet_records.h"
#include "tests/support/door_fixture.h"
#include "qwk/echo_collect.h"
#include "qwk/reflow.h"
#include "host/services.h"
#include <strings.h>

namespace fs = std::filesystem;
using echo_test::records;

namespace {

struct Post {
  std::string from = "Ann", to = "All", subject = "Hi", text = "Hello\r";
  uint32_t attributes = 0;
  uint32_t reply_to = 0;  // the uid of the message it answers
  squish::DosStamp written{uint16_t(5 + 3 * 32 + 14 * 512), uint16_t(21 * 2048 + 7 * 32)};
};

class SquishCollect : public qwk_test::AttachedDoor {
 protected:
  void SetUp() override {
    h.options().user.name = "Sam Caller";
    h.options().user.alias = "Sammy";
    run::Door& door = start();
    d = &door;
    ASSERT_TRUE(squish::kit_start(d->kit, 1));
    fs::create_directories(h.workdir() / "echo");
    out = std::fopen((h.workdir() / "qwk" / "messages.dat").c_str(), "w+b");
    ASSERT_NE(out, nullptr);
  }
  void TearDown() override {
    if (out) std::fclose(out);
  }

  // Appends the posts to the base ECHO\<name>, made if missing.
  void add(const std::string& name, const std::vector<Post>& posts) {
    squish::KitArea* a = squish::open_area(d->kit, "ECHO\\" + name, squish::kAreaOpenOrCreate, squish::kAreaTypeSquish);
    ASSERT_NE(a, nullptr);
    for (const Post& p : posts) {
      squish::MessageHeader hd;
      hd.attributes = p.attributes;
      hd.reply_to = p.reply_to;
      std::strncpy(hd.from, p.from.c_str(), sizeof hd.from - 1);
      std::strncpy(hd.to, p.to.c_str(), sizeof hd.to - 1);
      std::strncpy(hd.subject, p.subject.c_str(), sizeof hd.subject - 1);
      hd.date_written = p.written;
      squish::KitMessage* m = squish::open_message(a, squish::kMessageCreate, 0);
      ASSERT_NE(m, nullptr);
      const uint32_t n = uint32_t(p.text.size());
      ASSERT_EQ(squish::write_message(m, 0, &hd, nullptr, 0, n, 0, nullptr), 0);
      ASSERT_EQ(squish::write_message(m, 1, nullptr, p.text.data(), n, n, 0, nullptr), 0);
      ASSERT_EQ(squish::close_message(m), 0);
    }
    squish::close_area(a);
  }

  qwk::AreaScan collect(const std::string& name, uint16_t pointer, uint16_t conference = 70) {
    return qwk::collect_squish_area(*d, out, qwk::echo_reader(*d), "ECHO\\" + name, conference, pointer);
  }
  // The packet so far, its index files written out.
  std::vector<echo_test::Record> packet() {
    std::fflush(out);
    d->packet.flush_index_files();
    return records(testing_support::read_file(h.workdir() / "qwk" / "messages.dat"));
  }

  run::Door* d = nullptr;
  std::FILE* out = nullptr;
};

TEST_F(SquishCollect, RulesOfWhoSeesWhatAndWhereItIsIndexed) {
  Post kludged;
  kludged.text = std::string("\x01MSGID: 1:2/3 1234abcd\rHello all\r\x01PATH: 2/3\r");
  Post to_alias;
  to_alias.to = "SAMMY";
  to_alias.attributes = squish::kMsgPrivate;
  Post between_others;
  between_others.to = "Bob";
  between_others.attributes = squish::kMsgPrivate;
  Post received;
  received.to = "sam caller";
  received.attributes = squish::kMsgReceived;
  Post from_caller;
  from_caller.from = "Sam Caller";
  from_caller.to = "Bob";
  from_caller.attributes = squish::kMsgPrivate;
  Post in_2001;
  in_2001.written = {uint16_t(1 + 1 * 32 + 21 * 512), uint16_t(9 * 2048 + 30 * 32)};
  in_2001.text = std::string("Text ends here\0and not here\r", 28);
  add("RULES", {kludged, to_alias, between_others, received, from_caller, in_2001});

  qwk::AreaScan scan = collect("RULES", 0);  // never read: from message 1 on
  EXPECT_TRUE(scan.opened);
  EXPECT_FALSE(scan.stopped);
  EXPECT_EQ(scan.written, 5);
  EXPECT_EQ(scan.reached, 6u);
  auto r = packet();
  ASSERT_EQ(r.size(), 5u);
  std::vector<std::string> numbers;
  for (const auto& rec : r) numbers.push_back(echo_test::trimmed(rec.header.number));
  EXPECT_EQ(numbers, (std::vector<std::string>{"1", "2", "4", "5", "6"}));
  EXPECT_EQ(echo_test::lines(r[0].text), "|Hello all|");  // kludges left out, an empty lead line
  EXPECT_EQ(r[0].header.conference, 70);
  EXPECT_EQ(r[0].header.date, "03-05-94");
  EXPECT_EQ(r[0].header.time, "21:07");
  EXPECT_EQ(r[0].header.status, ' ');
  EXPECT_EQ(echo_test::trimmed(r[1].header.to), "SAMMY");
  EXPECT_EQ(r[4].header.date, "01-01-01");
  EXPECT_EQ(r[4].header.time, "09:30");
  EXPECT_EQ(echo_test::lines(r[4].text), "|Text ends here");
  EXPECT_EQ(echo_test::index_conferences(h.workdir() / "qwk" / "070.ndx"), (std::vector<int>{70, 70, 70, 70, 70}));
  // Only the private message to the alias is personal: the received one is not.
  EXPECT_EQ(echo_test::index_conferences(h.workdir() / "qwk" / "personal.ndx"), (std::vector<int>{70}));
  EXPECT_TRUE(d->packet.any_output);
}

TEST_F(SquishCollect, NetworkStatusSeesEveryPrivateMessage) {
  Post between_others;
  between_others.to = "Bob";
  between_others.attributes = squish::kMsgPrivate;
  add("PRIV", {between_others});
  d->net_status_member = true;
  EXPECT_EQ(collect("PRIV", 0).written, 1);
  EXPECT_FALSE(fs::exists(h.workdir() / "qwk" / "personal.ndx"));
}

TEST_F(SquishCollect, StartsAfterTheLastMessageRead) {
  add("AREA", std::vector<Post>(5));
  qwk::AreaScan scan = collect("AREA", 3);
  EXPECT_EQ(scan.written, 2);
  EXPECT_EQ(scan.reached, 5u);
  scan = collect("AREA", 5);
  EXPECT_EQ(scan.written, 0);
  EXPECT_EQ(scan.reached, 5u);
}

// Tests patch the base's next uid (offset 20 of the .sqd header) to make uids high.
void set_next_uid(const fs::path& sqd, uint32_t uid) {
  std::FILE* f = std::fopen(sqd.c_str(), "r+b");
  ASSERT_NE(f, nullptr);
  uint8_t b[4] = {uint8_t(uid), uint8_t(uid >> 8), uint8_t(uid >> 16), uint8_t(uid >> 24)};
  std::fseek(f, 20, SEEK_SET);
  ASSERT_EQ(std::fwrite(b, 1, 4, f), 4u);
  std::fclose(f);
}

fs::path sqd_of(const fs::path& workdir, const std::string& name) {
  for (const auto& e : fs::directory_iterator(workdir / "echo"))
    if (strcasecmp(e.path().filename().c_str(), (name + ".sqd").c_str()) == 0) return e.path();
  return {};
}

TEST_F(SquishCollect, UidsPastSixteenBitsAreCollectedOnce) {
  add("WIDE", {});
  set_next_uid(sqd_of(h.workdir(), "WIDE"), 65530);
  add("WIDE", std::vector<Post>(10));  // uids 65530 to 65539; 65536 among them
  qwk::AreaScan scan = collect("WIDE", 65531);
  EXPECT_EQ(scan.written, 8);
  EXPECT_EQ(scan.reached, 65539u);
  const uint16_t stored = echo::narrow_read_pointer(scan.reached);
  EXPECT_EQ(stored, 3);
  EXPECT_EQ(collect("WIDE", stored).written, 0);
  add("WIDE", std::vector<Post>(2));
  EXPECT_EQ(collect("WIDE", stored).written, 2);
  // A caller who stopped on uid 65536 keeps 0xFFFF: that one message comes again.
  EXPECT_EQ(echo::narrow_read_pointer(65536), 0xFFFF);
  EXPECT_EQ(collect("WIDE", 0xFFFF).written, 1 + 3 + 2);
}

// A reader threads a message under the one it answers by the reference, which names that one's
// number in the packet: the number in the base, not the uid the base links it by.
TEST_F(SquishCollect, AnAnswerNamesItsParentsNumberInTheReference) {
  add("AREA", {Post{}});
  set_next_uid(sqd_of(h.workdir(), "AREA"), 70000);
  Post answer, stray;
  answer.reply_to = 70000;
  stray.reply_to = 69999;  // answers a message the base does not hold
  add("AREA", {Post{}, answer, stray});
  collect("AREA", 0);
  auto r = packet();
  ASSERT_EQ(r.size(), 4u);
  std::vector<std::string> references;
  for (const auto& rec : r) references.push_back(echo_test::trimmed(rec.header.reference));
  EXPECT_EQ(references, (std::vector<std::string>{"0", "0", "2", "0"}));
}

TEST_F(SquishCollect, PurgedBelowThePointerStartsAtTheFirstMessage) {
  add("PURGED", {});
  set_next_uid(sqd_of(h.workdir(), "PURGED"), 100);
  add("PURGED", std::vector<Post>(3));  // uids 100 to 102, all above the pointer
  qwk::AreaScan scan = collect("PURGED", 40);
  EXPECT_EQ(scan.written, 3);
  EXPECT_EQ(scan.reached, 102u);
}

TEST_F(SquishCollect, EmptyBaseReachesZero) {
  add("EMPTY", {});
  qwk::AreaScan scan = collect("EMPTY", 12);
  EXPECT_EQ(scan.written, 0);
  EXPECT_EQ(scan.reached, 0u);
}

TEST_F(SquishCollect, BaseThatCannotBeOpenedIsReported) {
  qwk::AreaScan scan = collect("MISSING", 0);
  EXPECT_FALSE(scan.opened);
  EXPECT_NE(new_screen().find("\r\nCould not open ECHO\\MISSING for quoting\r\n"), std::string::npos);
  // A damaged base is refused by the kit the same way.
  testing_support::read_file(h.workdir() / "qwk" / "messages.dat");
  std::FILE* f = std::fopen((h.workdir() / "echo" / "bad.sqd").c_str(), "wb");
  std::fputs("not a squish base", f);
  std::fclose(f);
  f = std::fopen((h.workdir() / "echo" / "bad.sqi").c_str(), "wb");
  std::fclose(f);
  EXPECT_FALSE(collect("BAD", 0).opened);
  EXPECT_TRUE(packet().empty());
}

TEST_F(SquishCollect, QStopsTheAreaAndTheNextIsCollected) {
  add("ONE", std::vector<Post>(120));
  add("TWO", std::vector<Post>(3));
  h.host().type("q", 0);
  for (int i = 0; i < 100 && host::host_pending(d->host, d->host.door_mailbox) == 0; ++i) host::host_yield(d->host);
  qwk::AreaScan one = collect("ONE", 0);
  EXPECT_TRUE(one.stopped);
  EXPECT_LT(one.written, 120);
  EXPECT_EQ(one.reached, uint32_t(one.written));  // only as far as it went
  qwk::AreaScan two = collect("TWO", 0, 71);
  EXPECT_FALSE(two.stopped);
  EXPECT_EQ(two.written, 3);
}

// Between looks a "q" waits: it is seen at the hundredth message after the last look, or at the
// first message once 100 ms have gone by, whichever comes first.
TEST_F(SquishCollect, QIsSeenWithinAHundredMessagesOrAHundredMilliseconds) {
  auto deliver_q = [&] {
    h.host().type("q", 0);
    for (int i = 0; i < 100 && host::host_pending(d->host, d->host.door_mailbox) == 0; ++i) host::host_yield(d->host);
    ASSERT_NE(host::host_pending(d->host, d->host.door_mailbox), 0);
  };
  {
    qwk::StopCheck stop(*d);
    const int64_t looked_at = h.host().clock().now_ms();
    EXPECT_FALSE(stop.requested());  // the first message looks: nothing typed yet
    deliver_q();
    h.host().clock().set_ms(looked_at);  // no time has gone by since that look
    for (int i = 1; i < qwk::StopCheck::kEveryMessages; ++i) ASSERT_FALSE(stop.requested()) << i;
    EXPECT_TRUE(stop.requested());
  }
  {
    qwk::StopCheck stop(*d);
    EXPECT_FALSE(stop.requested());
    const int64_t looked_at = h.host().clock().now_ms();
    deliver_q();
    h.host().clock().set_ms(looked_at + qwk::StopCheck::kEveryMs - 1);
    EXPECT_FALSE(stop.requested());
    h.host().clock().set_ms(looked_at + qwk::StopCheck::kEveryMs);
    EXPECT_TRUE(stop.requested());
  }
}

TEST_F(SquishCollect, CallerGoneEndsTheDoor) {
  add("ONE", std::vector<Post>(3));
  h.host().hangup(0);
  for (int i = 0; i < 100 && host::host_pending(d->host, d->host.door_mailbox) == 0; ++i) host::host_yield(d->host);
  EXPECT_THROW(collect("ONE", 0), host::DoorExit);
}

// Texts of any size (short ones lying one after another in the data file, one longer than the
// record the writer gathers in memory, a run of large ones past the pieces read ahead) each come
// into the packet in turn with the text the reflow makes of it.
TEST_F(SquishCollect, TextsOfAnySizeComeInOrderAsTheReflowMakesThem) {
  std::vector<Post> posts(260);
  for (size_t i = 0; i < posts.size(); ++i) {
    std::string& t = posts[i].text;
    t = "\x01MSGID: 1:2/3 " + std::to_string(i) + "\rmessage " + std::to_string(i) + "\r";
    if (i % 7 == 3) t += std::string(120 + i, 'w') + "\r";
    if (i == 60) t += std::string(qwk::kReflowSpillAt + 5000, 'L');  // written as it comes
    if (i >= 100 && i < 110) t += std::string(300 * 1024, char('a' + i % 26));
    posts[i].subject = "S" + std::to_string(i);
  }
  add("MANY", posts);
  qwk::AreaScan scan = collect("MANY", 0);
  EXPECT_FALSE(scan.stopped);
  EXPECT_EQ(scan.written, int(posts.size()));
  EXPECT_EQ(scan.reached, uint32_t(posts.size()));
  auto r = packet();
  ASSERT_EQ(r.size(), posts.size());
  for (size_t i = 0; i < posts.size(); ++i) {
    qwk::MemoryReflowSource source(qwk::ReflowVariant::squish, posts[i].text);
    std::string expect = "\xE3";
    bool spilled = false;
    qwk::qwk_reflow_into(source, expect, nullptr, std::string::npos, spilled);
    if (expect.size() % 128 != 0) expect += "\xE3";  // the last block's pad, as records() reads it
    expect = echo_test::trimmed(expect);
    if (!expect.empty() && static_cast<unsigned char>(expect.back()) == 0xE3) expect.pop_back();
    EXPECT_EQ(echo_test::trimmed(r[i].header.number), std::to_string(i + 1));
    EXPECT_EQ(echo_test::trimmed(r[i].header.subject), "S" + std::to_string(i));
    ASSERT_EQ(r[i].text, expect) << "message " << i + 1;
  }
}

TEST_F(SquishCollect, RealBaseOfAnotherTosser) {
  // The real base is kept in tests/fixtures/squish (QWKDOOR_SQUISH_FIXTURE).
  ASSERT_TRUE(fs::exists(fs::path(SQUISH_FIXTURE_DIR) / "ru.linux.chainik.sqd"))
      << "the real Squish base is not in " << SQUISH_FIXTURE_DIR << " (set QWKDOOR_SQUISH_FIXTURE)";
  for (const char* ext : {".sqd", ".sqi", ".sql"})
    fs::copy_file(fs::path(SQUISH_FIXTURE_DIR) / (std::string("ru.linux.chainik") + ext),
                  h.workdir() / "echo" / (std::string("chainik") + ext));
  qwk::AreaScan scan = collect("CHAINIK", 1830);
  EXPECT_EQ(scan.written, 4);
  EXPECT_EQ(scan.reached, 1834u);
  auto r = packet();
  ASSERT_EQ(r.size(), 4u);
  EXPECT_EQ(echo_test::trimmed(r[0].header.number), "1831");
  EXPECT_EQ(r[0].header.date.substr(6), "14");
  EXPECT_EQ(r[0].text.find('\x01'), std::string::npos);
  EXPECT_EQ(collect("CHAINIK", 0).written, 1834);
}

}  // namespace
