// QWKE replies into echo areas: the fields of the text lines at the widths of *.MSG and Squish,
// whose from-name counts, the switch that turns them off; area subscription by control messages
// and TODOOR.EXT, with the starting read pointer of an added area.
#include <gtest/gtest.h>

#include "echo/areas_bbs.h"
#include "echo/fido_user.h"
#include "echo/read_pointer.h"
#include "tests/support/echo_board.h"
#include "qwk/toreader_ext.h"
#include "rep/todoor_ext.h"
#include "run/networks.h"
#include "run/user_areas.h"

namespace {

using namespace echo_post_test;

class QwkeEcho : public EchoBoard {
 protected:
  // The stored header field of a *.MSG reply.
  std::string msg_field(const std::string& dir, int number, size_t offset, size_t width) {
    const std::string bytes = read_file(area(dir) / (std::to_string(number) + ".msg"));
    if (bytes.size() < 190) return "<none>";
    return util::get_text(reinterpret_cast<const uint8_t*>(bytes.data()) + offset, width);
  }
  std::string msg_text(const std::string& dir, int number) {
    return stored_text(read_file(area(dir) / (std::to_string(number) + ".msg"))).body;
  }
  // The caller's slot of `tag` in network `network` as stored: {selected, read pointer}, or
  // {-1, 0} without one.
  std::pair<int, uint16_t> slot_of(int network, const std::string& tag) {
    run::Door& d = *h.door();
    d.fido_user.clear();
    run::load_network_areas(d, network);
    if (run::load_user_areas(d) != 1) return {-1, 0};
    int free_slot = -1;
    const int slot = run::find_area_slot(d, tag, free_slot);
    if (slot < 0) return {-1, 0};
    return {d.fido_user.selected_flag(slot), d.fido_user.read_pointer(slot)};
  }
  void set_slot(int network, const std::string& tag, int selected, uint16_t pointer) {
    run::Door& d = *h.door();
    d.fido_user.clear();
    run::load_network_areas(d, network);
    run::load_user_areas(d);
    int free_slot = -1;
    int slot = run::find_area_slot(d, tag, free_slot);
    if (slot < 0) d.fido_user.take_slot(slot = free_slot, tag);
    d.fido_user.set_selected_flag(slot, uint8_t(selected));
    d.fido_user.set_read_pointer(slot, pointer);
    run::save_user_areas(d);
  }
  static Reply control(uint16_t conference, const std::string& subject, const std::string& to = "ZELVIC") {
    Reply r = reply(conference, subject);
    r.to = to;
    r.blocks = {std::string(128, ' ')};
    return r;
  }
  void write_door_id() {
    write_file(w() / "door.id", "DOOR = qwkdoor\r\nCONTROLNAME = ZELVIC\r\nCONTROLTYPE = ADD\r\nCONTROLTYPE = DROP\r\n");
  }
};

const std::string kLongSubject = "Re: " + std::string(56, 's');  // 60 characters
const std::string kLongTo = "Bartholomew Quincy Featherstonehaugh-Smythe";  // 43

TEST_F(QwkeEcho, LongFieldsAtTheWidthsOfTheArea) {
  run::Door& d = start();
  Reply r = reply(65, kLongSubject.substr(0, 25),
                  "subject: " + kLongSubject + kE + "To: " + kLongTo + kE + "From: Someone Else" + kE + kE + "Body" +
                      kE + "Subject: just text" + kE);
  r.to = kLongTo.substr(0, 25);
  ASSERT_EQ(post({r}), rep::Dispatch::done);
  EXPECT_EQ(msg_field("msga", 2, 72, 72), kLongSubject);
  EXPECT_EQ(msg_field("msga", 2, 36, 36), kLongTo.substr(0, 35));
  EXPECT_EQ(msg_field("msga", 2, 0, 36), "Sysop");  // his own name, whatever From: says
  EXPECT_EQ(msg_text("msga", 2).substr(0, 25), "Body\rSubject: just text\r\r");

  // A subject longer than the area keeps goes in cut; a network-status member's From: counts.
  d.net_status_member = true;
  const std::string too_long(90, 'x');
  Reply m = reply(65, too_long.substr(0, 25), "From: " + std::string(40, 'f') + kE + "Subject: " + too_long + kE + "x");
  ASSERT_EQ(post({m}), rep::Dispatch::done);
  EXPECT_EQ(msg_field("msga", 3, 72, 72), std::string(71, 'x'));
  EXPECT_EQ(msg_field("msga", 3, 0, 36), std::string(35, 'f'));
  EXPECT_EQ(msg_text("msga", 3).substr(0, 2), "x\r");  // no empty line: the text starts at once

  // Squish: the same fields, cut as the base keeps them.
  d.net_status_member = false;
  ASSERT_EQ(post({reply(69, "Re: short", "Subject: " + kLongSubject + kE + kE + "Squish body" + kE)}),
            rep::Dispatch::done);
  const std::string sqd = read_file(area("sq") / "base.sqd");
  EXPECT_NE(sqd.find(kLongSubject + std::string(1, '\0')), std::string::npos);
  EXPECT_EQ(sqd.find("Subject: "), std::string::npos);
  EXPECT_NE(sqd.find("Squish body\r"), std::string::npos);
}

TEST_F(QwkeEcho, PlainQwkTakesTheLinesForText) {
  make_board();
  h.start({"cfg", "/qwke=off"});
  Reply r = reply(65, kLongSubject.substr(0, 25), "Subject: " + kLongSubject + kE + kE + "Body" + kE);
  ASSERT_EQ(post({r}), rep::Dispatch::done);
  EXPECT_EQ(msg_field("msga", 2, 72, 72), kLongSubject.substr(0, 25));
  EXPECT_EQ(msg_text("msga", 2).substr(0, 76), "Subject: " + kLongSubject + "\r\rBody\r");
}

TEST_F(QwkeEcho, ControlMessagesSubscribeAndUnsubscribe) {
  write_door_id();
  run::Door& d = start();
  // MSGA holds 2.msg to 80.msg: an ADD starts 50 messages before the end.
  for (int n = 2; n <= 80; ++n) write_msg(area("msga") / (std::to_string(n) + ".msg"));
  ASSERT_EQ(post({control(65, "ADD", "zelvic")}), rep::Dispatch::done);
  EXPECT_EQ(count("Subscribed to MSGA\r"), 1u) << screen();
  EXPECT_EQ(slot_of(0, "MSGA"), std::make_pair(1, uint16_t(30)));
  EXPECT_FALSE(fs::exists(area("msga") / "81.msg"));  // not posted

  ASSERT_EQ(post({control(65, " drop ")}), rep::Dispatch::done);
  EXPECT_EQ(count("Unsubscribed from MSGA\r"), 1u) << screen();
  EXPECT_EQ(slot_of(0, "MSGA"), std::make_pair(0, uint16_t(30)));  // the pointer is kept

  // Added again: a kept pointer further on stays; one further back moves up to the start.
  set_slot(0, "MSGA", 0, 70);
  ASSERT_EQ(post({control(65, "ADD")}), rep::Dispatch::done);
  EXPECT_EQ(slot_of(0, "MSGA"), std::make_pair(1, uint16_t(70)));

  // A network the caller has no record in gets one.
  ASSERT_EQ(slot_of(1, "OTHER").first, -1);
  ASSERT_EQ(post({control(71, "ADD")}), rep::Dispatch::done);
  EXPECT_EQ(count("Subscribed to OTHER\r"), 1u) << screen();
  EXPECT_EQ(slot_of(1, "OTHER"), std::make_pair(1, uint16_t(0)));

  // An area the caller may not use is not added.
  write_file(area("loc") / "zelvic.acc", "Somebody Else\r\n");
  ASSERT_EQ(post({control(66, "ADD")}), rep::Dispatch::done);
  EXPECT_EQ(count("Denied access to LOC. Contact Sysop.\r"), 1u) << screen();
  EXPECT_EQ(slot_of(0, "LOC").first, -1);

  // Another recipient or subject is an ordinary reply, and so is every reply without a control
  // name in door.id.
  ASSERT_EQ(post({control(65, "ADD me", "ZELVIC"), control(65, "ADD", "ZELVICS")}), rep::Dispatch::done);
  EXPECT_TRUE(fs::exists(area("msga") / "82.msg"));
  write_file(w() / "door.id", "DOOR = qwkdoor\r\n");
  ASSERT_EQ(post({control(65, "DROP")}), rep::Dispatch::done);
  EXPECT_TRUE(fs::exists(area("msga") / "83.msg"));
  (void)d;
}

// The areas file changed during the call: an area added behind the others leaves the control
// messages for the areas before it as they were; one put in front moves them, and they are left.
TEST_F(QwkeEcho, ControlMessagesWhenTheAreasChangedDuringTheCall) {
  write_door_id();
  start();
  write_file(w() / "net1" / "areas.bbs", area_lines() + "echo\\added ADDED\r\n");
  fs::create_directories(area("added"));
  ASSERT_EQ(post({control(65, "ADD")}), rep::Dispatch::done);
  EXPECT_EQ(count("Subscribed to MSGA\r"), 1u) << screen();
  write_file(w() / "net1" / "areas.bbs", kOrigin + "\r\necho\\added ADDED\r\n" + area_lines().substr(kOrigin.size() + 2));
  ASSERT_EQ(post({control(65, "DROP")}), rep::Dispatch::done);
  EXPECT_EQ(count("Fido Net: The areas changed during the call; area 0 was left as it was.\r"), 1u) << screen();
  EXPECT_EQ(slot_of(0, "MSGA").first, 1);
  EXPECT_EQ(slot_of(0, "ADDED").first, -1);
}

TEST_F(QwkeEcho, SquishAreaAddedStartsBeforeItsLastMessages) {
  write_door_id();
  run::Door& d = start();
  for (int i = 0; i < 5; ++i) ASSERT_EQ(post({reply(69, "m" + std::to_string(i), "x" + kE)}), rep::Dispatch::done);
  set_slot(0, "SQA", 0, 0);
  d.add_last = 2;
  ASSERT_EQ(post({control(69, "ADD")}), rep::Dispatch::done);
  EXPECT_EQ(slot_of(0, "SQA"), std::make_pair(1, uint16_t(3)));  // messages 4 and 5 are new
  // A base no larger than the count: all of it.
  set_slot(0, "SQA", 0, 0);
  d.add_last = 50;
  ASSERT_EQ(post({control(69, "ADD")}), rep::Dispatch::done);
  EXPECT_EQ(slot_of(0, "SQA"), std::make_pair(1, uint16_t(0)));
}

TEST(TodoorExt, Lines) {
  const auto changes = rep::todoor_parse(
      "AREA 65 a\r\narea 66 p\r\nAREA 67 g\nAREA 68 D\r\nAREA 69 d\r\nAREA x a\r\nAREA 70\r\nAREA -1 a\r\n"
      "AREA 99999 a\r\nALIAS Someone\r\n  AREA   71   a  \r\nAREA 72 a extra\r\n");
  std::vector<std::pair<int, bool>> got;
  for (const auto& c : changes) got.emplace_back(c.conference, c.add);
  EXPECT_EQ(got, (std::vector<std::pair<int, bool>>{{65, true}, {66, true}, {67, true}, {68, false}, {71, true}}));
}

TEST_F(QwkeEcho, TodoorExtOfTheUnpackedPacket) {
  run::Door& d = start();
  set_slot(0, "PRIV", 1, 0);
  write_file(w() / "mail" / "ToDoor.Ext", "AREA 65 a\r\nAREA 67 D\r\nAREA 3 a\r\n");
  rep::todoor_apply(d);
  EXPECT_EQ(slot_of(0, "MSGA").first, 1);
  EXPECT_EQ(slot_of(0, "PRIV").first, 0);
  EXPECT_NE(screen().find("Subscribed to MSGA\r\nUnsubscribed from PRIV\r\nConference 3 is no echo area; it was left "
                          "as it was.\r"),
            std::string::npos)
      << screen();
}

}  // namespace

namespace {

using namespace echo_post_test;

TEST_F(QwkeEcho, ToreaderExtListsEveryConference) {
  h.options().user.alias = "Sly Alias";
  run::Door& d = start();
  set_slot(0, "MSGA", 1, 0);
  set_slot(0, "PRIV", 1, 0);
  set_slot(0, "LOC", 0, 0);
  write_file(area("priv") / "zelvic.acc", "Somebody Else\r\n");
  EXPECT_EQ(qwk::toreader_ext_text(d),
            "ALIAS Sly Alias\r\nAREA 0 aP\r\n"
            "AREA 65 aE\r\nAREA 66 E\r\nAREA 67 EOR\r\nAREA 68 E\r\nAREA 69 E\r\nAREA 70 E\r\nAREA 71 E\r\n");
}

}  // namespace
