// Echo replies into Squish bases through the kit: the header and text, the door's mark, a base
// made by the post, and a base that is busy.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include "echo/areas_bbs.h"
#include "echo/fido_user.h"
#include "run/networks.h"
#include "run/user_areas.h"
#include "squish/base.h"
#include "squish/format.h"
#include "squish/kit.h"
#include "qwk/area_select.h"
#include "tests/support/echo_board.h"
#include "echo/hwm.h"
#include "rep/squish_post.h"
#include "run/door.h"
#include "tests/support/squish_holder.h"

namespace {

using namespace echo_post_test;

class SquishPost : public EchoBoard {
 protected:
  struct Stored {
    squish::MessageHeader header;
    std::string text;
  };
  // The base's messages, read through a kit of the test's own.
  std::vector<Stored> messages(const std::string& base) {
    squish::Kit kit;
    squish::kit_start(kit, 1);
    std::vector<Stored> out;
    squish::KitArea* a = squish::open_area(kit, (w() / "echo" / "sq" / base).string(), squish::kAreaOpenExisting,
                                       squish::kAreaTypeSquish);
    if (!a) return out;
    for (uint32_t n = 1; n <= squish::area_high_message(a); ++n) {
      squish::KitMessage* m = squish::open_message(a, squish::kMessageRead, n);
      if (!m) continue;
      Stored s;
      std::string text(squish::message_text_length(m), '\0');
      squish::read_message(m, &s.header, 0, uint32_t(text.size()), text.data(), 0, nullptr);
      s.text = text;
      out.push_back(s);
      squish::close_message(m);
    }
    squish::close_area(a);
    return out;
  }
};

TEST_F(SquishPost, HeaderTextAndMarkOfANewBase) {
  run::Door& d = start();
  // The areas file made the bases at start-up; this one is gone again before the first post.
  fs::remove(area("sq") / "base.sqd");
  fs::remove(area("sq") / "base.sqi");
  ASSERT_EQ(post({reply(69, "100% new", "First line   " + kE + "second" + kE, '*')}), rep::Dispatch::done);
  EXPECT_NE(screen().find("Fido Net Msg - SQA\r\nAuto subscribing to SQA\r\nNew Msg 1\r\nFrom: Sysop\r\n"),
            std::string::npos)
      << screen();
  auto m = messages("base");
  ASSERT_EQ(m.size(), 1u);
  const squish::MessageHeader& x = m[0].header;
  EXPECT_EQ(x.attributes & 0xFFFF, 0x0101u);
  EXPECT_STREQ(x.from, "Sysop");
  EXPECT_STREQ(x.to, "Ann");
  EXPECT_STREQ(x.subject, "100% new");
  EXPECT_EQ(x.orig.zone, 1);
  EXPECT_EQ(x.orig.net, 234);
  EXPECT_EQ(x.orig.node, 56);
  EXPECT_EQ(x.orig.point, 0);
  EXPECT_EQ(x.dest.zone, 0);
  EXPECT_NE(x.date_written.date, 0);
  EXPECT_EQ(x.date_written.date, x.date_arrived.date);
  EXPECT_EQ(x.date_written.time, x.date_arrived.time);
  EXPECT_EQ(m[0].text, "First line   \rsecond\r" + kTear + kOriginLine);
  EXPECT_EQ(d.areas.entries[4].high_msg, 1);
  EXPECT_EQ(echo::hwm_read(d, "$echo\\sq\\base", echo::HwmMark::door), 1);
  EXPECT_TRUE(fs::exists(area("sq") / "base.zel"));
}

TEST_F(SquishPost, LocalAreaAndOneBlockReplies) {
  start();
  Reply none = reply(70, "no text");
  Reply one = reply(69, "no text either");
  ASSERT_EQ(post({none, one, reply(70, "text", "Only this" + kE)}), rep::Dispatch::done);
  auto local = messages("loc");
  ASSERT_EQ(local.size(), 2u);
  EXPECT_EQ(local[0].text, "");
  EXPECT_EQ(local[1].text, "Only this\r");
  EXPECT_EQ(local[1].header.attributes & 0xFFFF, 0x0100u);
  auto base = messages("base");
  ASSERT_EQ(base.size(), 1u);
  EXPECT_EQ(base[0].text, kTear + kOriginLine);
}

TEST_F(SquishPost, HighMessageFollowsTheBaseWhateverTheMark) {
  run::Door& d = start();
  ASSERT_EQ(post({reply(69, "one"), reply(69, "two")}), rep::Dispatch::done);
  // The door's mark ahead of the base, then behind it.
  for (uint16_t mark : {uint16_t(50), uint16_t(0)}) {
    SCOPED_TRACE(mark);
    ASSERT_TRUE(echo::hwm_store(d, "$echo\\sq\\base", mark));
    size_t before = messages("base").size();
    ASSERT_EQ(post({reply(69, "more " + std::to_string(mark))}), rep::Dispatch::done);
    EXPECT_EQ(messages("base").size(), before + 1);
    EXPECT_EQ(d.areas.entries[4].high_msg, before + 1);
    EXPECT_EQ(echo::hwm_read(d, "$echo\\sq\\base", echo::HwmMark::door), before + 1);
    EXPECT_EQ(count("New Msg " + std::to_string(before + 1) + "\r"), 1u);
  }
}

// A base busy or gone between the areas file's reading and the post.
TEST_F(SquishPost, BusyOrMissingBaseKeepsTheReply) {
  run::Door& d = start();
  d.kit.lock_wait_ms = 200;
  ASSERT_EQ(post({reply(69, "before")}), rep::Dispatch::done);
  const std::string sqd_before = read_file(area("sq") / "base.sqd");
  auto post_directly = [&](const std::string& subject) {
    mark = h.host().screen().size();
    const std::string bytes = upload_test::reply_bytes(reply(69, subject, "x" + kE));
    rep::ReplyHeader header;
    rep::rep_parse_header(header, reinterpret_cast<const uint8_t*>(bytes.data()));
    return rep::squish_post(d, header, false, 4, rep::EchoReplyText{{}, "x\r"}, 0);
  };
  {
    // Another program holds the base.
    int fds[2] = {::open((area("sq") / "base.sqd").c_str(), O_RDWR), ::open((area("sq") / "base.sqi").c_str(), O_RDWR)};
    for (int fd : fds) {
      struct flock fl {};
      fl.l_type = F_WRLCK;
      fl.l_whence = SEEK_SET;
      ASSERT_EQ(::fcntl(fd, F_OFD_SETLK, &fl), 0);
    }
    EXPECT_EQ(post_directly("busy"), rep::Dispatch::unposted);
    for (int fd : fds) ::close(fd);
  }
  EXPECT_EQ(screen(), "The message base ECHO\\SQ\\BASE is busy; the reply was not posted.\r\n");
  EXPECT_EQ(read_file(area("sq") / "base.sqd"), sqd_before);
  EXPECT_EQ(echo::hwm_read(d, "$echo\\sq\\base", echo::HwmMark::door), 1);

  // A base that cannot be made: its directory is gone.
  fs::remove_all(area("sq"));
  EXPECT_EQ(post_directly("nowhere"), rep::Dispatch::unposted);
  EXPECT_EQ(screen(), "Could not post into the message base ECHO\\SQ\\BASE; the reply was not posted.\r\n");
  EXPECT_FALSE(fs::exists(area("sq")));
}

// An upload keeps each base open from one reply to the next; a base that another program replaced
// in between (made anew under the same names, as a tosser's maintenance does) takes the later
// replies, and none goes into the files it left behind.
TEST_F(SquishPost, BaseReplacedDuringTheUploadTakesTheLaterReplies) {
  run::Door& d = start();
  ASSERT_EQ(post({reply(69, "before")}), rep::Dispatch::done);
  int recorded = 0;
  d.post_step = [&](run::PostStep s) {
    if (s != run::PostStep::recorded || ++recorded != 1) return;
    auto fresh = squish::Base::open((w() / "fresh").string(), squish::Base::Mode::create, nullptr);
    ASSERT_TRUE(fresh);
    squish::Xmsg x;
    squish::set_field_text(x.subject, "tossed");
    ASSERT_EQ(fresh->append(squish::NewMessage{x, {}, {}}), squish::Error::none);
    fresh.reset();
    fs::rename(w() / "fresh.sqd", area("sq") / "base.sqd");
    fs::rename(w() / "fresh.sqi", area("sq") / "base.sqi");
  };
  ASSERT_EQ(post({reply(69, "one"), reply(69, "two"), reply(69, "three")}), rep::Dispatch::done);
  std::vector<std::string> subjects;
  for (const Stored& m : messages("base")) subjects.push_back(m.header.subject);
  EXPECT_EQ(subjects, (std::vector<std::string>{"tossed", "two", "three"}));
  EXPECT_EQ(echo::hwm_read(d, "$echo\\sq\\base", echo::HwmMark::door), 3);
  EXPECT_EQ(d.areas.entries[4].high_msg, 3u);
}

// A base that another program holds through the whole call stays an area at start-up and at the
// reload before each reply: the areas after it keep their conference numbers and take their
// replies, and the reply into it is refused as busy, not posted into another area.
TEST_F(SquishPost, BaseHeldThroughTheCallKeepsTheOtherAreasNumbers) {
  make_board();
  {
    squish::Kit kit;
    squish::kit_start(kit, 1);
    ASSERT_NE(squish::open_area(kit, (area("sq") / "base").string(), squish::kAreaOpenOrCreate, squish::kAreaTypeSquish),
              nullptr);
  }
  testing_support::SquishHolder other(area("sq") / "base.sqd", F_WRLCK);
  ASSERT_TRUE(other.holds());
  const std::string sqd_before = read_file(area("sq") / "base.sqd");
  start();  // both networks with all their areas
  post({reply(69, "held"), reply(70, "local"), reply(71, "other")});
  EXPECT_EQ(count("The message base ECHO\\SQ\\BASE is busy; the reply was not posted.\r"), 1u) << screen();
  EXPECT_EQ(screen().find("changed"), std::string::npos);
  EXPECT_EQ(screen().find("Bad area"), std::string::npos);
  EXPECT_EQ(read_file(area("sq") / "base.sqd"), sqd_before);
  auto local = messages("loc");
  ASSERT_EQ(local.size(), 1u);
  EXPECT_STREQ(local[0].header.subject, "local");
  EXPECT_EQ(listing(area("other")).count("2.msg"), 1u);
}

}  // namespace

// A damaged base in the middle of the areas file keeps its conference number and the caller's
// slot of it (a [D] takes it for no removed area), while its replies wait for the sysop; the areas
// after it keep theirs.
TEST_F(SquishPost, DamagedBaseKeepsItsNumberItsSlotAndItsReplies) {
  run::Door& d = start();
  ASSERT_EQ(post({reply(69, "before")}), rep::Dispatch::done);
  fs::resize_file(area("sq") / "base.sqd", 24);  // its header cut short
  EXPECT_EQ(post({reply(69, "damaged"), reply(70, "local"), reply(71, "other")}), rep::Dispatch::unposted);
  EXPECT_EQ(count("The area SQA cannot be opened now (the message base ECHO\\SQ\\BASE is damaged or cannot be "
                  "made); the reply is kept for the sysop.\r"),
            1u)
      << screen();
  EXPECT_EQ(screen().find("changed"), std::string::npos);
  auto local = messages("loc");
  ASSERT_EQ(local.size(), 1u);
  EXPECT_STREQ(local[0].header.subject, "local");
  EXPECT_EQ(listing(area("other")).count("2.msg"), 1u);

  d.fido_user.clear();
  ASSERT_EQ(run::load_network_areas(d, 0), 6);
  ASSERT_EQ(run::load_user_areas(d), 1);
  EXPECT_FALSE(d.areas.entries[4].usable);
  qwk::drop_removed_areas(d);
  EXPECT_EQ(h.host().screen().find("Sysop Removed"), std::string::npos);
  d.fido_user.clear();
  ASSERT_EQ(run::load_user_areas(d), 1);
  int free_slot = -1;
  const int slot = run::find_area_slot(d, "SQA", free_slot);
  ASSERT_GE(slot, 0);
  EXPECT_EQ(d.fido_user.selected_flag(slot), 1);
}
