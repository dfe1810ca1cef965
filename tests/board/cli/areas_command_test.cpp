// The sample board's network and `zelvic-host areas`: what the sysop sets is what the door reads.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <sys/wait.h>

#include "board/data/keyed_file.h"
#include "tests/support/door_harness.h"
#include "echo/fido_user.h"
#include "run/user_areas.h"
#include "util/le.h"

namespace fs = std::filesystem;

namespace {

using testing_support::ShellRun;
using testing_support::shell;

// Single quotes keep the shell from touching the backslashes and spaces in DOS paths and names;
// the string itself must hold no single quote, which would end the quoting early.
std::string quoted(const std::string& s) { return "'" + s + "'"; }

// Each test gets a sample board of its own in a temporary directory, changes it through the host's
// command line and then checks both the printed list and the bytes stored on disk, so a wrong
// listing cannot hide a wrong record.
class AreasCommand : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fatal failure here makes gtest skip the test body, so no test runs on a board that was not
    // made.
    ShellRun init = host("init " + quoted(board().string()));
    ASSERT_EQ(init.status, 0) << init.out;
  }
  // Standard error is merged into the output, so a test finds a message whichever stream it went
  // to.
  ShellRun host(const std::string& args) { return shell(std::string(ZELVIC_HOST) + " " + args + " 2>&1"); }
  ShellRun areas(const std::string& args) { return host("areas " + quoted(board().string()) + " " + args); }
  fs::path board() const { return dir.path() / "board"; }
  // The caller's stored record, read straight from the network's files.
  std::optional<std::string> stored(const std::string& caller) {
    // 8602 is the record's length: the last field, a 16-bit date, starts at 8600.
    auto file = board::KeyedFile::open(board() / "fidonet" / "fidousr.idx", board() / "fidonet" / "fidousr.dat", 8602);
    // Files that cannot be opened give the same empty result as a caller without a record, so a
    // test expecting no record does not tell the two apart.
    if (!file) return std::nullopt;
    return file->find(caller);
  }
  testing_support::TempDir dir;
};

TEST_F(AreasCommand, SampleBoardHasOneNetworkWithItsSysopSubscribed) {
  // The door is told its configuration directory, which holds qwk.cfg naming the network.
  ShellRun toml = shell("cat " + quoted((board() / "board.toml").string()));
  EXPECT_NE(toml.out.find("door_command = 'qwkdoor C:\\DOOR'"), std::string::npos) << toml.out;
  ShellRun cfg = shell("cat " + quoted((board() / "door" / "qwk.cfg").string()));
  EXPECT_EQ(cfg.out, "1\r\nZelvic Echo Net\r\nC:\\FIDONET\\\r\n");
  for (const char* f : {"config.dog", "areas.bbs", "chat/1.msg", "chat/2.msg", "chat/4.msg", "linux.sqd", "linux.sqi"})
    EXPECT_TRUE(fs::exists(board() / "fidonet" / f)) << f;
  EXPECT_EQ(fs::file_size(board() / "fidonet" / "chat" / "1.msg"), 190u);

  auto record = stored("sysop");
  ASSERT_TRUE(record);
  // The record is a set of parallel arrays indexed by slot: 40-byte tags from 0, 16-bit words from
  // 8000, flag bytes from 8400, then the date at 8600. Slot 1 thus has its tag at 1 * 40 = 40 and
  // its flag at 8400 + 1 = 8401.
  const auto* b = reinterpret_cast<const uint8_t*>(record->data());
  EXPECT_EQ(util::get_text(b + 0, 40), "ZELVIC_CHAT");
  EXPECT_EQ(util::get_text(b + 40, 40), "LINUX_TALK");
  EXPECT_EQ(util::get16(b + 8000), 0);
  EXPECT_EQ(b[8400], 1);
  EXPECT_EQ(b[8401], 1);
  EXPECT_NE(util::get16(b + 8600), 0);

  ShellRun list = areas("1 --user sysop");
  EXPECT_EQ(list.status, 0) << list.out;
  // The name was given as "sysop"; the list shows it as the board spells it.
  EXPECT_NE(list.out.find("Zelvic Echo Net (C:\\FIDONET\\), Sysop:\n"), std::string::npos) << list.out;
  EXPECT_NE(list.out.find("0    ZELVIC_CHAT                                  0  yes\n"), std::string::npos) << list.out;
  EXPECT_NE(list.out.find("1    LINUX_TALK                                   0  yes\n"), std::string::npos) << list.out;

  // The door finds the same record through the host's data service.
  testing_support::DoorHarness h(host::kBuild70);
  h.options().settings.dir = board();
  h.options().settings.drives['C'] = board();
  run::Door& d = h.start();
  d.network_dir = "C:\\FIDONET\\";
  ASSERT_EQ(run::load_user_areas(d), 1) << h.host().screen();
  EXPECT_EQ(d.fido_user.slot_tag(1), "LINUX_TALK");
  EXPECT_EQ(d.fido_user.selected_flag(1), 1);
  EXPECT_NE(d.fido_user.saved_date(), 0);
}

TEST_F(AreasCommand, SubscribeUnsubscribeRemoveAndANewCaller) {
  // --unsubscribe keeps the slot and its read pointer; --remove frees it.
  ShellRun r = areas("'c:\\fidonet' --user Sysop --unsubscribe linux_talk --remove zelvic_chat");
  // The network was named by its directory in lower case and without the final backslash that
  // qwk.cfg has, and must still be found.
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_NE(r.out.find("1    LINUX_TALK                                   0  no\n"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("ZELVIC_CHAT"), std::string::npos) << r.out;
  auto record = stored("Sysop");
  ASSERT_TRUE(record);
  const auto* b = reinterpret_cast<const uint8_t*>(record->data());
  // Removing blanks the tag in place: LINUX_TALK stays in slot 1 instead of moving down to 0.
  EXPECT_EQ(util::get_text(b + 0, 40), "");
  EXPECT_EQ(b[8400], 0);
  EXPECT_EQ(b[8401], 0);

  // The freed slot is the first free one again.
  r = areas("1 --user Sysop --subscribe zelvic_chat");
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_NE(r.out.find("0    ZELVIC_CHAT                                  0  yes\n"), std::string::npos) << r.out;

  // A caller without a record gets one at the first change, stored with the day's date.
  ASSERT_EQ(shell("echo secret | " + std::string(ZELVIC_HOST) + " user add " + quoted(board().string()) + " 'Ann Other'")
                .status,
            0);
  ShellRun none = areas("1 --user 'ann other'");
  EXPECT_EQ(none.status, 0);
  EXPECT_NE(none.out.find("Ann Other:\nno slots\n"), std::string::npos) << none.out;
  // Listing alone must not create a record; only the change below does.
  EXPECT_FALSE(stored("Ann Other"));
  ShellRun sub = areas("1 --user 'Ann Other' --subscribe ZELVIC_CHAT");
  EXPECT_EQ(sub.status, 0) << sub.out;
  auto ann = stored("Ann Other");
  ASSERT_TRUE(ann);
  EXPECT_EQ(util::get_text(reinterpret_cast<const uint8_t*>(ann->data()), 40), "ZELVIC_CHAT");
  // The day is not known beforehand, so the date is compared with that of Sysop's record, stored
  // during this same test.
  EXPECT_EQ(util::get16(reinterpret_cast<const uint8_t*>(ann->data()) + 8600),
            util::get16(reinterpret_cast<const uint8_t*>(stored("Sysop")->data()) + 8600));
}

TEST_F(AreasCommand, Refusals) {
  struct Case {
    std::string args, says;
  } cases[] = {
      {"2 --user Sysop", "qwk.cfg has no network \"2\""},
      {"'C:\\ELSEWHERE' --user Sysop", "qwk.cfg has no network"},
      {"1 --user Nobody", "no user named \"Nobody\""},
      {"1 --user Sysop --unsubscribe NO_SUCH", "Sysop has no slot for NO_SUCH"},
      {"1 --user Sysop --remove no_such", "Sysop has no slot for NO_SUCH"},
      // A tag that areas.bbs does not list takes no slot; the nearest ones are named.
      {"1 --user Sysop --subscribe zelvic_cht --unsubscribe linux_talk",
       "C:\\FIDONET\\areas.bbs has no area ZELVIC_CHT (nearest: ZELVIC_CHAT or LINUX_TALK); nothing was changed"},
  };
  // All cases run on one board, one after another, which works because a refused command leaves it
  // as it was.
  for (const Case& c : cases) {
    ShellRun r = areas(c.args);
    EXPECT_EQ(r.status, 1) << c.args;
    EXPECT_NE(r.out.find(c.says), std::string::npos) << c.args << "\n" << r.out;
  }
  // The last case pairs a valid --unsubscribe with a bad --subscribe. Had the valid half been
  // applied, LINUX_TALK would now be listed with "no".
  EXPECT_EQ(areas("1 --user Sysop").out.find(" no\n"), std::string::npos) << "a refused command changed a slot";
}

// Switches before the configuration directory in door_command (crashmail-setup puts /busy= there)
// do not hide it: the networks are found, and a removed user's slots go with him.
TEST_F(AreasCommand, ConfigurationDirectoryIsFoundAmongTheDoorsSwitches) {
  const fs::path toml = board() / "board.toml";
  std::string text = testing_support::read_file(toml);
  const std::string plain = "door_command = 'qwkdoor C:\\DOOR'";
  ASSERT_NE(text.find(plain), std::string::npos) << text;
  text.replace(text.find(plain), plain.size(),
               "door_command = 'qwkdoor /busy=C:\\CRASHMAIL\\CRASHMAIL.PREFS.BUSY /unpack=8 C:\\DOOR /posted=5'");
  testing_support::write_file(toml, text);

  ShellRun list = areas("1 --user Sysop");
  EXPECT_EQ(list.status, 0) << list.out;
  EXPECT_NE(list.out.find("ZELVIC_CHAT"), std::string::npos) << list.out;

  ShellRun removed = host("user remove " + quoted(board().string()) + " Sysop --force");
  EXPECT_EQ(removed.status, 0) << removed.out;
  // This line appears only if the removal found the network through the altered command; the check
  // after it confirms that the record is gone from the file.
  EXPECT_NE(removed.out.find("echo-area slots in Zelvic Echo Net (C:\\FIDONET\\): deleted"), std::string::npos)
      << removed.out;
  EXPECT_FALSE(stored("Sysop"));
}

}  // namespace
