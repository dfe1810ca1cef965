// What an echo reply carries for the network beside the caller's text: the door's MSGID, REPLY
// and CHRS control lines, the parent's place in the header, the caller's own control lines kept
// as text, and the size limit.  The stored bytes are read at the formats' offsets.
#include <gtest/gtest.h>

#include <regex>

#include "tests/support/echo_board.h"
#include "rep/echo_text.h"
#include "rep/msgid.h"
#include "run/door.h"
#include "squish/base.h"

namespace {

using namespace echo_post_test;

const std::regex kMsgidForm("1:234/56 [0-9a-f]{8}");

class EchoKludges : public EchoBoard {
 protected:
  std::string msg_file(const std::string& dir, int number) {
    return read_file(area(dir) / (std::to_string(number) + ".msg"));
  }
  RawSquishMessage squish_message(const std::string& base, uint32_t number) {
    return raw_squish_message(area("sq") / base, number);
  }
  static uint32_t serial_of(const std::string& msgid) { return uint32_t(std::stoul(msgid.substr(msgid.size() - 8), nullptr, 16)); }
};

// Every echo reply, in *.MSG areas and Squish bases, local or not, gets a MSGID of its own and
// the character set; *.MSG keeps them at the start of its text, Squish in the control
// information, and neither text holds a LF.
TEST_F(EchoKludges, DoorControlLinesInEveryKindOfArea) {
  run::Door& d = start();
  const int64_t started = h.host().clock().now_seconds();
  ASSERT_EQ(post({reply(65, "msg", "one" + kE), reply(66, "local msg", "two" + kE), reply(69, "squish", "three" + kE),
                  reply(70, "local squish", "four" + kE)}),
            rep::Dispatch::done);
  std::vector<std::string> msgids;
  for (const char* dir : {"msga", "loc"}) {
    SCOPED_TRACE(dir);
    const StoredText t = stored_text(msg_file(dir, 2));
    ASSERT_EQ(t.kludges.size(), 2u);
    EXPECT_EQ(t.kludges[1], "\x01" "CHRS: CP437 2");
    msgids.push_back(kludge_value(t.kludges, "MSGID"));
    EXPECT_TRUE(t.nul_ended);
    EXPECT_EQ(t.body.find('\n'), std::string::npos);
    EXPECT_EQ(t.body.find('\x01'), std::string::npos);
  }
  for (const char* base : {"base", "loc"}) {
    SCOPED_TRACE(base);
    const RawSquishMessage m = squish_message(base, 1);
    ASSERT_TRUE(m.found);
    ASSERT_EQ(m.control.rfind("\x01MSGID: ", 0), 0u) << m.control;
    const size_t chrs = m.control.find("\x01" "CHRS: CP437 2");
    ASSERT_NE(chrs, std::string::npos);
    EXPECT_EQ(chrs + 14, m.control.size());  // no CR, no NUL in the control information
    EXPECT_EQ(m.control.find('\r'), std::string::npos);
    msgids.push_back(m.control.substr(8, chrs - 8));
    EXPECT_EQ(m.text.find('\x01'), std::string::npos);
    EXPECT_EQ(m.text.find('\n'), std::string::npos);
    EXPECT_EQ(m.text.find('\0'), std::string::npos);
  }
  EXPECT_EQ(squish_message("base", 1).text, "three\r" + kTear + kOriginLine);
  EXPECT_EQ(squish_message("loc", 1).text, "four\r");
  // Serials start at the clock's seconds and go up in the order of posting.
  ASSERT_EQ(msgids.size(), 4u);
  for (size_t i = 0; i < msgids.size(); ++i) {
    EXPECT_TRUE(std::regex_match(msgids[i], kMsgidForm)) << msgids[i];
    EXPECT_GE(serial_of(msgids[i]), uint32_t(started));
    if (i > 0) {
      EXPECT_GT(serial_of(msgids[i]), serial_of(msgids[i - 1]));
    }
  }
  (void)d;
}

TEST_F(EchoKludges, MsgidOfAPointAndOfTheOtherNetwork) {
  EXPECT_EQ(rep::msgid_value({1, 234, 56, 7}, 0xabc), "1:234/56.7 00000abc");
  EXPECT_EQ(rep::msgid_value({2, 5, 7, 0}, 0xFFFFFFFF), "2:5/7 ffffffff");
  start();
  ASSERT_EQ(post({reply(71, "other network", "x" + kE)}), rep::Dispatch::done);
  EXPECT_EQ(kludge_value(stored_text(read_file(area("other") / "2.msg")).kludges, "MSGID").substr(0, 6), "2:5/7 ");
}

struct SerialCase {
  const char* name;
  std::string counter;  // the file's bytes; "-" for no file
  int64_t last_from_now;  // the serial the counter holds, against the clock (with the tag)
  int64_t expected_from_now;
};

class MsgidSerial : public EchoBoard, public ::testing::WithParamInterface<SerialCase> {};

// The counter's next serial: one above its last, never below the clock's seconds, so a lost or
// damaged counter starts again at the clock.
TEST_P(MsgidSerial, OneAboveTheLastAndNeverBelowTheClock) {
  const SerialCase& c = GetParam();
  run::Door& d = start();
  const int64_t now = h.host().clock().now_seconds();
  const fs::path file = w() / "qhigh" / "msgid.dat";
  if (c.counter == "tag") {
    std::string bytes = "ZMS1    ";
    util::put32(reinterpret_cast<uint8_t*>(bytes.data()) + 4, uint32_t(now + c.last_from_now));
    write_file(file, bytes);
  } else if (c.counter != "-") {
    write_file(file, c.counter);
  }
  const std::optional<uint32_t> serial = rep::next_msgid_serial(d);
  ASSERT_TRUE(serial);
  EXPECT_EQ(int64_t(*serial), now + c.expected_from_now);
  const std::string stored = read_file(file);
  ASSERT_EQ(stored.size(), 8u);
  EXPECT_EQ(stored.substr(0, 4), "ZMS1");
  EXPECT_EQ(util::get32(reinterpret_cast<const uint8_t*>(stored.data()) + 4), *serial);
  EXPECT_EQ(rep::next_msgid_serial(d), *serial + 1);
}

INSTANTIATE_TEST_SUITE_P(
    Counters, MsgidSerial,
    ::testing::Values(SerialCase{"NoFile", "-", 0, 0}, SerialCase{"Empty", "", 0, 0},
                      SerialCase{"Damaged", "XXXX\xff\xff\xff\xff", 0, 0}, SerialCase{"Short", "ZMS", 0, 0},
                      SerialCase{"BehindTheClock", "tag", -1000, 0}, SerialCase{"AtTheClock", "tag", 0, 1},
                      SerialCase{"AheadOfTheClock", "tag", 50, 51}),
    [](const auto& info) { return std::string(info.param.name); });

// An upload reserves its serials in blocks: the counter is ahead of every serial given while it
// posts, and holds the last one given when it ends, unless another node has reserved since.
TEST_F(EchoKludges, SerialsReservedInBlocks) {
  run::Door& d = start();
  const fs::path file = w() / "qhigh" / "msgid.dat";
  auto counter = [&] { return util::get32(reinterpret_cast<const uint8_t*>(read_file(file).data()) + 4); };
  run::MsgidBlock block;
  const std::optional<uint32_t> first = rep::next_msgid_serial(d, block, 4);
  ASSERT_TRUE(first);
  EXPECT_EQ(counter(), *first + 3);  // a door killed now leaves a gap, never a serial twice
  for (uint32_t i = 1; i <= 4; ++i) EXPECT_EQ(rep::next_msgid_serial(d, block, 4), *first + i);
  EXPECT_EQ(counter(), *first + 7);  // the second block
  rep::finish_msgid_serials(d, block);
  EXPECT_EQ(counter(), *first + 4);
  EXPECT_EQ(rep::next_msgid_serial(d), *first + 5);

  // Another node reserved after this door's block: the counter stays with it.
  run::MsgidBlock mine;
  const std::optional<uint32_t> own = rep::next_msgid_serial(d, mine, 10);
  ASSERT_TRUE(own);
  run::MsgidBlock other;
  EXPECT_EQ(rep::next_msgid_serial(d, other, 10), *own + 10);
  rep::finish_msgid_serials(d, mine);
  EXPECT_EQ(counter(), *own + 19);
  rep::finish_msgid_serials(d, other);
  EXPECT_EQ(counter(), *own + 10);

  // A packet of replies: serials one after another, the counter at the last.
  ASSERT_EQ(post({reply(65, "a", "x" + kE), reply(69, "b", "x" + kE), reply(65, "c", "x" + kE)}), rep::Dispatch::done);
  const uint32_t last = counter();
  EXPECT_EQ(last, *own + 13);
  EXPECT_EQ(serial_of(kludge_value(stored_text(msg_file("msga", 3)).kludges, "MSGID")), last);
  EXPECT_EQ(serial_of(kludge_value(stored_text(msg_file("msga", 2)).kludges, "MSGID")), last - 2);
}

// A counter that is no plain file is not written through: the reply goes without a MSGID, and
// the caller is told.
TEST_F(EchoKludges, CounterThatIsALinkIsNotFollowed) {
  start();
  const fs::path target = w() / "elsewhere";
  write_file(target, "keep");
  fs::create_symlink(target, w() / "qhigh" / "msgid.dat");
  ASSERT_EQ(post({reply(65, "no counter", "x" + kE)}), rep::Dispatch::done);
  EXPECT_EQ(count("Cannot write 'qhigh\\msgid.dat'; the reply to MSGA goes without a MSGID.\r"), 1u) << screen();
  const StoredText t = stored_text(msg_file("msga", 2));
  EXPECT_EQ(t.kludges, std::vector<std::string>{"\x01" "CHRS: CP437 2"});
  EXPECT_EQ(read_file(target), "keep");
}

struct ParentCase {
  const char* name;
  std::string parent_text;  // 5.msg's text behind its header; "-" for no 5.msg, "link" for a symlink
  std::string reference;
  std::string expected_reply;  // "" for none
  uint16_t expected_reply_to;
};

class ReplyLinks : public EchoKludges, public ::testing::WithParamInterface<ParentCase> {};

// A *.MSG reply answers the message its reference names when that carries a MSGID: REPLY gives
// the MSGID, the reply-to field at offset 184 the parent's number; the parent stays as it was.
TEST_P(ReplyLinks, MsgParent) {
  const ParentCase& c = GetParam();
  make_board();
  for (int n : {2, 3, 4}) write_msg(area("msga") / (std::to_string(n) + ".msg"));
  const fs::path parent = area("msga") / "5.msg";
  if (c.parent_text == "link") {
    echo::FidoMsgHeader ph;
    write_file(w() / "outside.msg", echo::fido_header_string(ph) + "\x01MSGID: 1:234/1 0000beef\r" + std::string(1, '\0'));
    fs::create_symlink(w() / "outside.msg", parent);
  } else if (c.parent_text != "-") {
    echo::FidoMsgHeader ph;
    ph.from = "Up Link";
    ph.subject = "Parent";
    write_file(parent, echo::fido_header_string(ph) + c.parent_text);
  }
  const std::string parent_before = read_file(parent);
  start();
  Reply r = reply(65, "Re: Parent", "An answer" + kE);
  r.reference = c.reference;
  ASSERT_EQ(post({r}), rep::Dispatch::done);
  const std::string bytes = msg_file("msga", 6);
  ASSERT_GE(bytes.size(), 190u);
  EXPECT_EQ(util::get16(reinterpret_cast<const uint8_t*>(bytes.data()) + 184), c.expected_reply_to);
  const StoredText t = stored_text(bytes);
  EXPECT_EQ(kludge_value(t.kludges, "REPLY"), c.expected_reply);
  ASSERT_FALSE(t.kludges.empty());
  EXPECT_EQ(t.kludges[0].rfind("\x01MSGID: ", 0), 0u);  // the MSGID first, then REPLY
  if (!c.expected_reply.empty()) {
    EXPECT_EQ(t.kludges[1], "\x01REPLY: " + c.expected_reply);
  }
  EXPECT_EQ(t.body.rfind("An answer\r", 0), 0u);
  EXPECT_EQ(read_file(parent), parent_before);
}

INSTANTIATE_TEST_SUITE_P(
    Parents, ReplyLinks,
    ::testing::Values(
        ParentCase{"WithMsgid", "\x01MSGID: 1:234/1 1234abcd\r\x01PID: Tosser\rHello\r" + std::string(1, '\0'), "5",
                   "1:234/1 1234abcd", 5},
        ParentCase{"MsgidBehindOtherKludgesWithBlanks", "\x01PID: x\r\x01MSGID:   2:3/4.5 abcdef01  \rHi\r", "  5",
                   "2:3/4.5 abcdef01", 5},
        ParentCase{"LineFeedsOfAnotherProgram", "\x01PID: x\r\n\x01MSGID: 1:234/1 0000abcd\r\nHi\r\n", "5",
                   "1:234/1 0000abcd", 5},
        ParentCase{"NoMsgid", "Hello\r", "5", "", 0},
        ParentCase{"MsgidInsideALine", "see \x01MSGID: 1:1/1 11111111\r", "5", "", 0},
        ParentCase{"MsgidBehindTheNul", "Hello\r" + std::string(1, '\0') + "\x01MSGID: 1:1/1 11111111\r", "5", "", 0},
        ParentCase{"MsgidWithAControlCharacter", "\x01MSGID: 1:1/1 \x1b[2J\r", "5", "", 0},
        ParentCase{"NoSuchMessage", "\x01MSGID: 1:234/1 1234abcd\r", "99", "", 0},
        ParentCase{"TheTossersMark", "\x01MSGID: 1:234/1 1234abcd\r", "1", "", 0},
        ParentCase{"NoReference", "\x01MSGID: 1:234/1 1234abcd\r", "", "", 0},
        ParentCase{"NotANumber", "\x01MSGID: 1:234/1 1234abcd\r", "x5", "", 0},
        ParentCase{"ParentIsALink", "link", "5", "", 0}),
    [](const auto& info) { return std::string(info.param.name); });

// A Squish reply answers by the parent's uid in `replyto`; the MSGID is taken from the parent's
// control information or, failing that, from control lines at the start of its text.  The kit
// puts the reply into the parent's first empty reply slot as it stores it.
TEST_F(EchoKludges, SquishParent) {
  make_board();
  {
    squish::Error why = squish::Error::none;
    auto base = squish::Base::open((area("sq") / "base").string(), squish::Base::Mode::create, &why);
    ASSERT_TRUE(base) << squish::error_text(why);
    const std::vector<std::pair<std::string, std::string>> messages = {
        {"", "Gone\r"},
        {"\x01PID: x\x01MSGID: 1:234/1 000000aa\x01TID: y", "Parent\r"},
        {"", "\x01MSGID: 1:234/1 000000bb\rIn the text\r"},
        {"\x01PID: x", "No MSGID\r"},
    };
    for (const auto& [control, text] : messages) {
      squish::NewMessage m;
      squish::set_field_text(m.xmsg.subject, "Parent");
      m.control = std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(control.data()), control.size());
      m.text = std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(text.data()), text.size());
      ASSERT_EQ(base->append(m), squish::Error::none);
    }
    ASSERT_EQ(base->remove(1), squish::Error::none);  // numbers and uids part: messages 1 to 3 have uids 2 to 4
  }
  start();
  const RawSquishMessage first = squish_message("base", 1);
  ASSERT_EQ(first.uid, 2u);
  struct Case {
    const char* reference;
    const char* reply;
    uint32_t reply_to;
  };
  const Case cases[] = {{"1", "1:234/1 000000aa", 2}, {"2", "1:234/1 000000bb", 3}, {"3", "", 0}, {"9", "", 0},
                        {"0", "", 0}};
  uint32_t number = 3;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reference);
    Reply r = reply(69, "Re: Parent", "Squish answer" + kE);
    r.reference = c.reference;
    ASSERT_EQ(post({r}), rep::Dispatch::done);
    const RawSquishMessage m = squish_message("base", ++number);
    ASSERT_TRUE(m.found);
    EXPECT_EQ(m.reply_to, c.reply_to);
    const size_t at = m.control.find("\x01REPLY: ");
    if (*c.reply) {
      ASSERT_NE(at, std::string::npos) << m.control;
      EXPECT_EQ(m.control.substr(at, 8 + std::strlen(c.reply) + 1), "\x01REPLY: " + std::string(c.reply) + "\x01");
    } else {
      EXPECT_EQ(at, std::string::npos) << m.control;
    }
    EXPECT_EQ(m.text.rfind("Squish answer\r", 0), 0u);
  }
  EXPECT_EQ(first.replies, std::vector<uint32_t>(9, 0));
  EXPECT_EQ(squish_message("base", 1).replies, (std::vector<uint32_t>{5, 0, 0, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(squish_message("base", 2).replies, (std::vector<uint32_t>{6, 0, 0, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(squish_message("base", 3).replies, std::vector<uint32_t>(9, 0));
}

struct CallerTextCase {
  const char* name;
  std::string text;
  std::string stored;
};

class CallerText : public ::testing::TestWithParam<CallerTextCase> {};

// A caller's lines that the tosser would take for the message's own control lines, SEEN-BY,
// area or origin line are kept as text; everything else stays as written.
TEST_P(CallerText, ControlLinesBecomeText) {
  EXPECT_EQ(rep::echo_caller_text(GetParam().text, false), GetParam().stored);
}

INSTANTIATE_TEST_SUITE_P(
    Lines, CallerText,
    ::testing::Values(
        CallerTextCase{"Kludge", "Hi\r\x01MSGID: 1:1/1 deadbeef\r", "Hi\r@MSGID: 1:1/1 deadbeef\r"},
        CallerTextCase{"FirstLineKludge", "\x01PATH: 1/1\rText", "@PATH: 1/1\rText"},
        CallerTextCase{"SeenBy", "x\rSEEN-BY: 234/1 56\r", "x\r SEEN-BY: 234/1 56\r"},
        CallerTextCase{"SeenByAnyCase", "seen-by: 1/1\r", " seen-by: 1/1\r"},
        CallerTextCase{"Area", "AREA:OTHER_ECHO\rx\r", " AREA:OTHER_ECHO\rx\r"},
        CallerTextCase{"Origin", " * Origin: Forged (9:9/9)\r", "  * Origin: Forged (9:9/9)\r"},
        CallerTextCase{"HiddenByANul", std::string("SEEN\0-BY: 1/1\r", 14), " SEEN-BY: 1/1\r"},
        CallerTextCase{"AfterALineFeed", "x\n\x01MSGID: 1:1/1 1\n", "x\r@MSGID: 1:1/1 1\r"},
        CallerTextCase{"CrLfAndBlankLines", "a\r\nb\r\n\r\nc\n\nd", "a\rb\r\rc\r\rd"},
        CallerTextCase{"TextStays", "An \x01 inside, SEEN-BY: later, AREA: too\r * Origin", "An \x01 inside, SEEN-BY: later, AREA: too\r * Origin"},
        CallerTextCase{"TearLineStays", "---\r--- My editor\r", "---\r--- My editor\r"}),
    [](const auto& info) { return std::string(info.param.name); });

// Forged control lines in a reply: stored as text in both kinds of area, so the only MSGID is
// the door's; a network-status member's own control lines stay, and his MSGID stands for the
// door's.
TEST_F(EchoKludges, ForgedControlLinesInAReply) {
  run::Door& d = start();
  const std::string forged = "\x01MSGID: 1:234/99 00000001" + kE + "Text" + kE + "\x01REPLY: 1:234/99 00000002" + kE +
                             "SEEN-BY: 234/1 99" + kE + "\x01PATH: 234/99" + kE;
  ASSERT_EQ(post({reply(65, "forged", forged), reply(69, "forged", forged)}), rep::Dispatch::done);
  const StoredText t = stored_text(msg_file("msga", 2));
  EXPECT_EQ(t.kludges.size(), 2u);
  EXPECT_TRUE(std::regex_match(kludge_value(t.kludges, "MSGID"), kMsgidForm));
  EXPECT_EQ(t.body.rfind("@MSGID: 1:234/99 00000001\rText\r@REPLY: 1:234/99 00000002\r SEEN-BY: 234/1 99\r@PATH: 234/99\r", 0),
            0u)
      << t.body;
  const RawSquishMessage m = squish_message("base", 1);
  EXPECT_EQ(m.control.find("234/99"), std::string::npos);
  EXPECT_EQ(m.text.find('\x01'), std::string::npos);

  d.net_status_member = true;
  ASSERT_EQ(post({reply(65, "member", "\x01MSGID: 1:234/56 0badcafe" + kE + "\x01" "FLAGS: DIR" + kE + "Gate" + kE),
                  reply(69, "member", "\x01MSGID: 1:234/56 0badcafe" + kE + "Gate" + kE)}),
            rep::Dispatch::done);
  const StoredText member = stored_text(msg_file("msga", 3));
  EXPECT_EQ(member.kludges,
            (std::vector<std::string>{"\x01" "CHRS: CP437 2", "\x01MSGID: 1:234/56 0badcafe", "\x01" "FLAGS: DIR"}));
  EXPECT_EQ(member.body.rfind("Gate\r", 0), 0u);
  EXPECT_EQ(squish_message("base", 2).control, "\x01" "CHRS: CP437 2\x01MSGID: 1:234/56 0badcafe");
}

// A reply longer than the limit is cut behind its last whole line within it, and the caller
// is told; the door's lines follow as always.
TEST_F(EchoKludges, LongReplyIsCutToTheLimit) {
  start();
  std::string text;
  for (int i = 0; i < 400; ++i) text += std::string(49, char('a' + i % 26)) + kE;  // 50 characters a line
  ASSERT_EQ(post({reply(65, "long", text), reply(69, "long", text), reply(66, "one line", std::string(20000, 'x'))}),
            rep::Dispatch::done);
  EXPECT_EQ(count("long: the reply was cut at 16350 characters.\r"), 2u) << screen();
  EXPECT_EQ(count("one line: the reply was cut at 16384 characters.\r"), 1u) << screen();
  const StoredText t = stored_text(msg_file("msga", 2));
  EXPECT_EQ(t.body.size(), 16350 + kTear.size() + kOriginLine.size());
  EXPECT_EQ(t.body.substr(16300), std::string(49, char('a' + 326 % 26)) + "\r" + kTear + kOriginLine);
  EXPECT_EQ(squish_message("base", 1).text, t.body);
  EXPECT_EQ(stored_text(msg_file("loc", 2)).body, std::string(16384, 'x'));

  // A reply within the limit says nothing.
  ASSERT_EQ(post({reply(65, "short", std::string(16384, 'y'))}), rep::Dispatch::done);
  EXPECT_EQ(count("cut"), 0u) << screen();
}

TEST_F(EchoKludges, LimitSetOnTheCommandLine) {
  make_board();
  h.start({"cfg", "/echolimit=1"});
  std::string text;
  for (int i = 0; i < 30; ++i) text += std::string(49, 'z') + kE;
  ASSERT_EQ(post({reply(65, "long", text)}), rep::Dispatch::done);
  EXPECT_EQ(count("long: the reply was cut at 1000 characters.\r"), 1u) << screen();
}

}  // namespace
