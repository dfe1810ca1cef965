// Echo replies into *.MSG areas: the number, the file as the tosser reads it, the checks and the
// subscription before a post, and the replies that cannot be posted.
#include <gtest/gtest.h>

#include <chrono>

#include <sys/wait.h>
#include <unistd.h>

#include "echo/areas_bbs.h"
#include "echo/fido_user.h"
#include "echo/read_pointer.h"
#include "tests/support/echo_board.h"
#include "rep/echo_text.h"
#include "rep/msg_post.h"
#include "run/networks.h"
#include "run/user_areas.h"

namespace {

using namespace echo_post_test;

class MsgPost : public EchoBoard {};

struct NumberCase {
  const char* name;
  std::vector<int> files;  // numbered messages present
  int door_mark;           // -1: no zelvic.msg
  int tosser_mark;         // -1: no 1.msg
  int expected;
  bool notice;
  int writing = 0;  // a message another program is writing right now (still empty)
  bool tossed_after = false;  // the files were written after the marks (else before them)
};

std::vector<int> range(int from, int to, int without = 0) {
  std::vector<int> v;
  for (int i = from; i <= to; ++i)
    if (i != without) v.push_back(i);
  return v;
}

class Numbering : public MsgPost, public ::testing::WithParamInterface<NumberCase> {};

TEST_P(Numbering, AboveEveryMarkAndFile) {
  const NumberCase& c = GetParam();
  make_board();
  if (c.tosser_mark >= 0) write_msg(area("msga") / "1.msg", uint16_t(c.tosser_mark));
  if (c.door_mark >= 0) write_msg(area("msga") / "zelvic.msg", uint16_t(c.door_mark), 190);
  const auto marked = fs::file_time_type::clock::now();
  for (int n : c.files) {
    if (n == 1) continue;
    const fs::path file = area("msga") / (std::to_string(n) + ".msg");
    write_msg(file);
    fs::last_write_time(file, marked + std::chrono::seconds(c.tossed_after ? 10 : -10));
  }
  if (c.writing) write_file(area("msga") / (std::to_string(c.writing) + ".msg"), "");
  start();
  const auto before = listing(area("msga"));
  const std::string tosser_before = read_file(area("msga") / "1.msg");

  ASSERT_EQ(post({reply(65, "Numbered", "Hello" + kE)}), rep::Dispatch::done);
  const std::string name = std::to_string(c.expected) + ".msg";
  EXPECT_EQ(count("\r\nSCANNING on message base. Hold.\r\n"), c.notice ? 1u : 0u) << screen();
  EXPECT_EQ(count("New Msg " + std::to_string(c.expected) + "\r"), 1u) << screen();
  auto after = listing(area("msga"));
  EXPECT_EQ(after.count(name), 1u);
  after.erase(name);
  after.erase("zelvic.msg");
  std::set<std::string> old = before;
  old.erase("zelvic.msg");
  EXPECT_EQ(after, old);  // nothing else appeared, nothing went
  EXPECT_EQ(reply_to_of(area("msga") / "zelvic.msg"), echo::narrow_read_pointer(uint32_t(c.expected)));
  EXPECT_EQ(read_file(area("msga") / "1.msg"), tosser_before);  // the tosser's mark is not written
  EXPECT_EQ(h.door()->areas.entries[0].high_msg, uint32_t(c.expected));
}

INSTANTIATE_TEST_SUITE_P(
    Areas, Numbering,
    ::testing::Values(
        // A gap below the highest file is never used: a tosser exports only above its mark.
        NumberCase{"FilesWithAGapNoMarks", range(1, 10, 5), -1, -1, 11, true},
        NumberCase{"MarkBehindTheFiles", range(1, 125), 120, -1, 126, true},
        // Never 1: that is the tosser's mark file.
        NumberCase{"EmptyArea", {}, -1, -1, 2, false},
        NumberCase{"TosserMarkAhead", range(2, 10), -1, 130, 131, true},
        NumberCase{"DoorMarkAhead", range(2, 10), 200, -1, 201, false},
        NumberCase{"DeletedFileAtTheMark", range(2, 4), 5, 5, 6, false},
        // The scan passes over an empty file; its number is taken all the same.
        NumberCase{"NextNumberBeingWritten", range(2, 11), 11, -1, 13, true, 12},
        // Past 65,535 the 16-bit marks are read against the files, and numbers go on.
        NumberCase{"PastTheSixteenBits", range(65530, 65535), 65535, 65535, 65536, false},
        NumberCase{"MarksWidenedAgainstTheFiles", {70000, 70001}, 70001 & 0xFFFF, 70000 & 0xFFFF, 70002, false},
        // The maintenance emptied the area and the tosser numbers again from 2: the door's mark
        // no longer counts, the tosser's still does (it sends out only what lies above it).
        NumberCase{"NumbersWentBackUnderTheDoorsMark", {2, 3}, 5000, -1, 4, false, 0, true},
        NumberCase{"NumbersWentBackUnderBothMarks", {2, 3}, 5000, 4990, 4991, false, 0, true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(MsgPost, FileAsTheTosserReadsIt) {
  run::Door& d = start();
  Reply r = reply(65, "100% sure", "Line one is 100% right   " + kE + "two" + kE);
  r.from = "Reader Name";
  ASSERT_EQ(post({r}), rep::Dispatch::done);
  EXPECT_NE(screen().find("Fido Net Msg - MSGA\r\nAuto subscribing to MSGA\r\nNew Msg 2\r\nFrom: Sysop\r\n"),
            std::string::npos)
      << screen();

  const std::string bytes = read_file(area("msga") / "2.msg");
  ASSERT_GE(bytes.size(), 190u);
  const auto* b = reinterpret_cast<const uint8_t*>(bytes.data());
  EXPECT_EQ(util::get_text(b + 0, 36), "Sysop");
  EXPECT_EQ(util::get_text(b + 36, 36), "Ann");
  EXPECT_EQ(util::get_text(b + 72, 72), "100% sure");
  const std::string date = util::get_text(b + 144, 20);
  EXPECT_EQ(date.size(), 19u);
  EXPECT_EQ(date.substr(9, 2), "  ");
  EXPECT_EQ(util::get16(b + 168), 56);   // origin node
  EXPECT_EQ(util::get16(b + 172), 234);  // origin net
  EXPECT_EQ(util::get16(b + 186), 0x0100);
  for (size_t off : {164, 166, 170, 174, 176, 178, 180, 182, 184, 188}) EXPECT_EQ(util::get16(b + off), 0) << off;
  // The door's control lines, the block trimmed at its end only, the tear line and the origin
  // line cut to 78 characters, every line ended by a CR alone, and a NUL at the end.  The serial
  // is the one the board's counter holds now.
  const std::string counter = read_file(w() / "qhigh" / "msgid.dat");
  ASSERT_EQ(counter.size(), 8u);
  EXPECT_EQ(counter.substr(0, 4), "ZMS1");
  char serial[9];
  std::snprintf(serial, sizeof serial, "%08x", unsigned(util::get32(reinterpret_cast<const uint8_t*>(counter.data()) + 4)));
  EXPECT_EQ(bytes.substr(190), std::string("\x01MSGID: 1:234/56 ") + serial + "\r\x01" "CHRS: CP437 2\r" +
                                   "Line one is 100% right   \rtwo\r" + kTear + kOriginLine + std::string(1, '\0'));
  EXPECT_EQ(kOriginLine.size(), 79u);
  EXPECT_EQ(bytes.find('\n'), std::string::npos);
  EXPECT_EQ(d.areas.origin_text, kOrigin);
}

TEST_F(MsgPost, PrivateLocalAndSenderName) {
  h.options().user.alias = "Sly Alias";
  run::Door& d = start();
  struct Case {
    const char* name;
    char status;
    uint16_t conference;
    const char* dir;
    uint16_t attribute;
    bool public_notice;
    const char* sender;
    bool lines;  // tear and origin
  };
  const Case cases[] = {
      {"private where allowed", '*', 65, "msga", 0x0101, false, "Sysop", true},
      {"private into PRIVATE=N", '+', 67, "priv", 0x0100, true, "Sysop", true},
      {"LOCAL", '-', 66, "loc", 0x0100, false, "Sysop", false},
      {"REAL=Y", ' ', 68, "real", 0x0100, false, "Sly Alias", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(post({reply(c.conference, c.name, "Text" + kE, c.status)}), rep::Dispatch::done);
    EXPECT_EQ(count("Sysop: Private echo msg posted as public.\r"), c.public_notice ? 1u : 0u);
    const std::string bytes = read_file(area(c.dir) / "2.msg");
    ASSERT_GE(bytes.size(), 190u);
    const auto* b = reinterpret_cast<const uint8_t*>(bytes.data());
    EXPECT_EQ(util::get16(b + 186), c.attribute);
    EXPECT_EQ(util::get_text(b, 36), c.sender);
    const StoredText t = stored_text(bytes);
    EXPECT_TRUE(t.nul_ended);
    EXPECT_EQ(t.body, c.lines ? "Text\r" + kTear + kOriginLine : std::string("Text\r"));
  }

  // A network-status member posts under the reader's From.
  d.net_status_member = true;
  Reply r = reply(65, "member", "x" + kE);
  r.from = "Reader Name";
  ASSERT_EQ(post({r}), rep::Dispatch::done);
  EXPECT_EQ(util::get_text(reinterpret_cast<const uint8_t*>(read_file(area("msga") / "3.msg").data()), 36),
            "Reader Name");
}

TEST_F(MsgPost, SubscribesTheCallerOnce) {
  run::Door& d = start();
  ASSERT_EQ(post({reply(65, "first")}), rep::Dispatch::done);
  EXPECT_EQ(count("Auto subscribing to MSGA\r"), 1u) << screen();
  ASSERT_EQ(post({reply(65, "second")}), rep::Dispatch::done);
  EXPECT_EQ(count("Auto subscribing"), 0u);

  // The stored slots of the network show the area selected.
  d.fido_user.clear();
  run::load_network_areas(d, 0);
  ASSERT_EQ(run::load_user_areas(d), 1);
  int free_slot = -1;
  int slot = run::find_area_slot(d, "msga", free_slot);
  ASSERT_GE(slot, 0);
  EXPECT_EQ(d.fido_user.selected_flag(slot), 1);
}

// A packet sent again posts its echo replies once, into *.MSG areas and Squish bases alike.
TEST_F(MsgPost, ARepliedPacketSentAgainPostsOnce) {
  start();
  const auto reply_a = reply(65, "once", "Hello" + kE);
  const auto squish = reply(69, "once in squish", "Hi" + kE);
  ASSERT_EQ(post({reply_a, squish}), rep::Dispatch::done);
  const auto after_first = listing(area("msga"));
  ASSERT_EQ(post({reply_a, squish}), rep::Dispatch::done);
  EXPECT_EQ(count("Already posted: once\r"), 1u) << screen();
  EXPECT_EQ(count("Already posted: once in squish\r"), 1u) << screen();
  EXPECT_EQ(listing(area("msga")), after_first);
  EXPECT_EQ(count("New Msg"), 0u) << screen();
}

TEST_F(MsgPost, AllSlotsInUseTheLastIsTakenOver) {
  run::Door& d = start();
  run::load_network_areas(d, 0);
  run::load_user_areas(d);
  for (int i = 0; i < 200; ++i) {
    d.fido_user.take_slot(i, "TAG" + std::to_string(i));
    d.fido_user.set_selected_flag(i, 1);
  }
  run::save_user_areas(d);
  ASSERT_EQ(post({reply(65, "full")}), rep::Dispatch::done);
  EXPECT_EQ(count("Auto subscribing to MSGA\r"), 1u);
  d.fido_user.clear();
  run::load_network_areas(d, 0);
  ASSERT_EQ(run::load_user_areas(d), 1);
  EXPECT_EQ(d.fido_user.slot_tag(199), "MSGA");
  EXPECT_EQ(d.fido_user.selected_flag(199), 1);
  EXPECT_EQ(d.fido_user.slot_tag(198), "TAG198");
}

TEST_F(MsgPost, KeepCaseBoardStillWritesLowerCaseNames) {
  h.options().settings.keep_case = true;
  start();
  ASSERT_EQ(post({reply(65, "case")}), rep::Dispatch::done);
  EXPECT_EQ(listing(area("msga")), (std::set<std::string>{"2.msg", "zelvic.msg"}));
}

TEST_F(MsgPost, ConferencesAroundTheNetworksRanges) {
  start();
  // 70 is the first network's last area, 71 the second's only one, 72 lies past every range.
  ASSERT_EQ(post({reply(69, "squish"), reply(70, "local squish"), reply(71, "other")}), rep::Dispatch::done);
  EXPECT_NE(screen().find("Fido Net Msg - SQA\r"), std::string::npos);
  EXPECT_NE(screen().find("Fido Net Msg - SQLOC\r"), std::string::npos);
  EXPECT_NE(screen().find("Other Net Msg - OTHER\r"), std::string::npos);
  EXPECT_TRUE(fs::exists(area("other") / "2.msg"));
  EXPECT_NE(read_file(area("other") / "2.msg").find(" - (2:5/7)\r"), std::string::npos);
  EXPECT_EQ(kludge_value(stored_text(read_file(area("other") / "2.msg")).kludges, "MSGID").substr(0, 6), "2:5/7 ");

  auto before = listing(area("other"));
  EXPECT_EQ(post({reply(72, "past")}), rep::Dispatch::unposted);
  EXPECT_EQ(screen(), "Received 72 area (no such area). QWK not set up right\r\n");
  EXPECT_EQ(listing(area("other")), before);

  // An areas file that lost areas since start-up: the conference is no area any more.
  write_file(w() / "net1" / "areas.bbs", "Origin\r\necho\\msga MSGA\r\necho\\loc LOC\r\n");
  EXPECT_EQ(post({reply(68, "gone")}), rep::Dispatch::unposted);
  EXPECT_EQ(screen(), "Fido Net: Bad area 3\r\n");
}

// The areas file changed during the call: an area added behind the others moves none of them,
// and replies to them go in; an area put in front moves them all, and the replies are refused.
// The next network's conferences stay as they were numbered.
TEST_F(MsgPost, AreasAddedDuringTheCall) {
  start();
  write_file(w() / "net1" / "areas.bbs", area_lines() + "echo\\added ADDED\r\n");
  fs::create_directories(area("added"));
  ASSERT_EQ(post({reply(65, "still msga", "x" + kE), reply(71, "other", "y" + kE)}), rep::Dispatch::done);
  EXPECT_EQ(count("changed"), 0u) << screen();
  EXPECT_TRUE(fs::exists(area("msga") / "2.msg"));
  EXPECT_TRUE(fs::exists(area("other") / "2.msg"));
  EXPECT_EQ(listing(area("added")), std::set<std::string>{});

  write_file(w() / "net1" / "areas.bbs", kOrigin + "\r\necho\\added ADDED\r\n" + area_lines().substr(kOrigin.size() + 2));
  EXPECT_EQ(post({reply(65, "moved", "x" + kE), reply(71, "other again", "y" + kE)}), rep::Dispatch::unposted);
  EXPECT_EQ(count("Fido Net: The areas changed during the call; the reply to area 0 was not posted.\r"), 1u)
      << screen();
  EXPECT_EQ(listing(area("added")), std::set<std::string>{});
  EXPECT_FALSE(fs::exists(area("msga") / "3.msg"));
  EXPECT_TRUE(fs::exists(area("other") / "3.msg"));
}

TEST_F(MsgPost, DeniedByTheAccessList) {
  make_board();
  write_file(w() / "echo" / "msga" / "zelvic.acc", "Somebody Else\r\n");
  start();
  EXPECT_EQ(post({reply(65, "denied", "x" + kE), reply(66, "next", "y" + kE)}), rep::Dispatch::done);
  EXPECT_EQ(count("Denied access to MSGA. Contact Sysop.\r"), 1u);
  EXPECT_EQ(listing(area("msga")), std::set<std::string>{"zelvic.acc"});
  EXPECT_TRUE(fs::exists(area("loc") / "2.msg"));  // the reply after it was read from its own header
}

TEST_F(MsgPost, BlockCountsZeroAndLargest) {
  start();
  Reply empty = reply(65, "no blocks");
  empty.blocks_field = "0";
  Reply huge = reply(66, "all the rest", std::string(128, 'a') + std::string(100, 'b'));
  huge.blocks_field = "999999";
  ASSERT_EQ(post({empty, huge}), rep::Dispatch::done);
  EXPECT_EQ(stored_text(read_file(area("msga") / "2.msg")).body, kTear + kOriginLine);
  EXPECT_EQ(stored_text(read_file(area("loc") / "2.msg")).body, std::string(128, 'a') + std::string(100, 'b'));
}

TEST_F(MsgPost, AreaDirectoryGone) {
  start();
  fs::remove_all(area("msga"));
  EXPECT_EQ(post({reply(65, "nowhere", "x" + kE), reply(66, "next", "y" + kE)}), rep::Dispatch::unposted);
  // Without its directory the area keeps its conference: its reply waits for the sysop, and the
  // reply to the area after it goes where it was written.
  EXPECT_EQ(count("The area MSGA cannot be opened now (the directory ECHO\\MSGA is missing); the reply is kept "
                  "for the sysop.\r\n"),
            1u)
      << screen();
  EXPECT_FALSE(fs::exists(area("msga")));
  EXPECT_EQ(listing(area("loc")), (std::set<std::string>{"2.msg", "zelvic.msg"}));
  EXPECT_EQ(read_file(area("loc") / "2.msg").substr(72, 4), std::string("next"));
}

TEST_F(MsgPost, AreaDirectoryNotWritable) {
  start();
  write_msg(area("msga") / "5.msg");
  // The door runs as a user that may read the area but not write into it.
  for (auto& e : fs::recursive_directory_iterator(w().parent_path()))
    fs::permissions(e.path(), fs::perms::all, fs::perm_options::add);
  fs::permissions(w().parent_path(), fs::perms::all, fs::perm_options::add);
  fs::permissions(area("msga"), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                    fs::perms::others_read | fs::perms::others_exec);
  const auto before = listing(area("msga"));
  int pipe_fds[2];
  ASSERT_EQ(::pipe(pipe_fds), 0);
  pid_t child = ::fork();
  if (child == 0) {
    ::close(pipe_fds[0]);
    int status = 3;
    if (::setgid(65534) == 0 && ::setuid(65534) == 0) {
      rep::Dispatch r = post({reply(65, "refused", "x" + kE)});
      std::string s = screen();
      if (::write(pipe_fds[1], s.data(), s.size()) < 0) status = 4;
      else status = r == rep::Dispatch::unposted ? 0 : 1;
    }
    ::_exit(status);
  }
  ::close(pipe_fds[1]);
  std::string seen;
  char buf[512];
  for (ssize_t n; (n = ::read(pipe_fds[0], buf, sizeof buf)) > 0;) seen.append(buf, size_t(n));
  ::close(pipe_fds[0]);
  int status = -1;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << seen;
  EXPECT_EQ(seen, "Fido Net Msg - MSGA\r\nAuto subscribing to MSGA\r\n\r\nSCANNING on message base. Hold.\r\n"
                  "\r\n\nCould not open ECHO\\MSGA\\6.msg\r\n\n");
  EXPECT_EQ(listing(area("msga")), before);
}

TEST_F(MsgPost, LeftoverTemporaryFileRemovedAtTheNextPost) {
  start();
  const auto now = fs::file_time_type::clock::now();
  const auto virtual_now = std::chrono::file_clock::from_sys(
      std::chrono::sys_time<std::chrono::milliseconds>(std::chrono::milliseconds(h.host().clock().now_ms())));
  write_file(area("msga") / "zelvic-1-1.tmp", "half a message");
  fs::last_write_time(area("msga") / "zelvic-1-1.tmp", virtual_now - std::chrono::minutes(5));
  // One another node may be writing right now stays.
  write_file(area("msga") / "zelvic-2-1.tmp", "being written");
  fs::last_write_time(area("msga") / "zelvic-2-1.tmp", virtual_now);
  (void)now;
  ASSERT_EQ(post({reply(65, "after a crash")}), rep::Dispatch::done);
  EXPECT_EQ(listing(area("msga")), (std::set<std::string>{"2.msg", "zelvic-2-1.tmp", "zelvic.msg"}));
}

TEST(EchoText, OriginLineFitsItsAddress) {
  EXPECT_EQ(rep::echo_origin_line(kOrigin, {1, 234, 56, 0}), kOriginLine);
  EXPECT_EQ(rep::echo_origin_line("Short", {2, 5, 7, 1}), " * Origin: Short - (2:5/7)\r");
  EXPECT_EQ(rep::echo_tear_line(), kTear);
}

}  // namespace
