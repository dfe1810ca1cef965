// The sample board's network and `zelvic-host areas`: what the sysop sets is what the door reads.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <sys/wait.h>

#include "board/data/keyed_file.h"
#include "door_harness.h"
#include "echo/fido_user.h"
#include "util/le.h"

namespace fs = std::filesystem;

namespace {

using testing_support::ShellRun;
using testing_support::shell;

// Runs the host program as a child process on a freshly initialised board, then compares what it
// prints with the record it leaves on disk. The fixture's init in SetUp makes the board, areas()
// changes or lists one caller's subscriptions, and stored() reads the resulting bytes without
// going through the command. One test also loads the record by the door's own code, which ties the
// two readers to one layout. gtest builds a new fixture for each test, so changes to one board
// don't reach the next.
std::string quoted(const std::string& s) { return "'" + s + "'"; }

class AreasCommand : public ::testing::Test {
 protected:
  void SetUp() override {
    ShellRun init = host("init " + quoted(board().string()));
    ASSERT_EQ(init.status, 0) << init.out;
  }
  // Standard error is folded into the output, so a test can look for a refusal's text in the same
  // string as a listing.
  ShellRun host(const std::string& args) { return shell(std::string(ZELVIC_HOST) + " " + args + " 2>&1"); }
  // The arguments go to the shell as written, so a test must put its own quotes round a value with
  // spaces or backslashes.
  ShellRun areas(const std::string& args) { return host("areas " + quoted(board().string()) + " " + args); }
  fs::path board() const { return dir.path() / "board"; }
  // The caller's stored record, read straight from the network's files.
  std::optional<std::string> stored(const std::string& caller) {
    // The file is opened anew on each call, so the result shows what the last host process wrote.
    // 8602 is the record length, and the two-byte date at offset 8600 ends exactly there.
    auto file = board::KeyedFile::open(board() / "fidonet" / "fidousr.idx", board() / "fidonet" / "fidousr.dat", 8602);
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
  // The lines end in CR LF and the directory keeps its closing backslash. The comparison is for
  // the whole file, so an extra line fails it too.
  EXPECT_EQ(cfg.out, "1\r\nZelvic Echo Net\r\nC:\\FIDONET\\\r\n");
  for (const char* f : {"config.dog", "areas.bbs", "chat/1.msg", "chat/2.msg", "chat/4.msg", "linux.sqd", "linux.sqi"})
    EXPECT_TRUE(fs::exists(board() / "fidonet" / f)) << f;
  EXPECT_EQ(fs::file_size(board() / "fidonet" / "chat" / "1.msg"), 190u);

  auto record = stored("sysop");
  ASSERT_TRUE(record);
  // The pointer looks into the string held by record, so record must outlive it. Tags take 40
  // bytes per slot from offset 0, and the selected flags one byte per slot from 8400: slot 1 has
  // its tag at 40 and its flag at 8401.
  const auto* b = reinterpret_cast<const uint8_t*>(record->data());
  EXPECT_EQ(util::get_text(b + 0, 40), "ZELVIC_CHAT");
  EXPECT_EQ(util::get_text(b + 40, 40), "LINUX_TALK");
  EXPECT_EQ(util::get16(b + 8000), 0);
  EXPECT_EQ(b[8400], 1);
  EXPECT_EQ(b[8401], 1);
  EXPECT_NE(util::get16(b + 8600), 0);

  ShellRun list = areas("1 --user sysop");
  EXPECT_EQ(list.status, 0) << list.out;
  EXPECT_NE(list.out.find("Zelvic Echo Net (C:\\FIDONET\\), Sysop:\n"), std::string::npos) << list.out;
  EXPECT_NE(list.out.find("0    ZELVIC_CHAT                                  0  yes\n"), std::string::npos) << list.out;
  EXPECT_NE(list.out.find("1    LINUX_TALK                                   0  yes\n"), std::string::npos) << list.out;

  // The door finds the same record through the host's data service.
  testing_support::DoorHarness h(host::kBuild70);
  h.options().settings.dir = board();
  h.options().settings.drives['C'] = board();
  run::Door& d = h.start();
  // The network directory is set by hand before the load, because this test doesn't run the door's
  // reading of qwk.cfg.
  d.network_dir = "C:\\FIDONET\\";
  ASSERT_EQ(echo::load_user_areas(d), 1) << h.host().screen();
  EXPECT_EQ(d.fido_user.slot_tag(1), "LINUX_TALK");
  EXPECT_EQ(d.fido_user.selected_flag(1), 1);
  EXPECT_NE(d.fido_user.saved_date(), 0);
}

TEST_F(AreasCommand, SubscribeUnsubscribeAndANewCaller) {
  // The network is named here by its directory, in lower case and without the closing backslash,
  // and must still match. Both changes go through in one run: LINUX_TALK keeps slot 1 with its
  // flag cleared, and the new tag takes slot 2, stored in upper case.
  ShellRun r = areas("'c:\\fidonet' --user Sysop --subscribe new_area --unsubscribe linux_talk");
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_NE(r.out.find("1    LINUX_TALK                                   0  no\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("2    NEW_AREA                                     0  yes\n"), std::string::npos) << r.out;
  auto record = stored("Sysop");
  ASSERT_TRUE(record);
  const auto* b = reinterpret_cast<const uint8_t*>(record->data());
  EXPECT_EQ(util::get_text(b + 80, 40), "NEW_AREA");
  EXPECT_EQ(b[8401], 0);
  EXPECT_EQ(b[8402], 1);

  // A caller without a record gets one at the first change, stored with the day's date.
  ASSERT_EQ(shell("echo secret | " + std::string(ZELVIC_HOST) + " user add " + quoted(board().string()) + " 'Ann Other'")
                .status,
            0);
  ShellRun none = areas("1 --user 'ann other'");
  EXPECT_EQ(none.status, 0);
  EXPECT_NE(none.out.find("Ann Other:\nno slots\n"), std::string::npos) << none.out;
  // Listing alone must not create a record.
  EXPECT_FALSE(stored("Ann Other"));
  ShellRun sub = areas("1 --user 'Ann Other' --subscribe ZELVIC_CHAT");
  EXPECT_EQ(sub.status, 0) << sub.out;
  auto ann = stored("Ann Other");
  ASSERT_TRUE(ann);
  EXPECT_EQ(util::get_text(reinterpret_cast<const uint8_t*>(ann->data()), 40), "ZELVIC_CHAT");
  // Both records were written during this test, so the sysop's date serves as the expected value
  // and no clock is read here.
  EXPECT_EQ(util::get16(reinterpret_cast<const uint8_t*>(ann->data()) + 8600),
            util::get16(reinterpret_cast<const uint8_t*>(stored("Sysop")->data()) + 8600));
}

TEST_F(AreasCommand, Refusals) {
  struct Case {
    // The second field is only a part of the expected output, so the wording around it may change
    // freely.
    std::string args, says;
  } cases[] = {
      {"2 --user Sysop", "qwk.cfg has no network \"2\""},
      {"'C:\\ELSEWHERE' --user Sysop", "qwk.cfg has no network"},
      {"1 --user Nobody", "no user named \"Nobody\""},
      {"1 --user Sysop --unsubscribe NO_SUCH", "Sysop has no slot for NO_SUCH"},
  };
  for (const Case& c : cases) {
    ShellRun r = areas(c.args);
    EXPECT_EQ(r.status, 1) << c.args;
    EXPECT_NE(r.out.find(c.says), std::string::npos) << c.args << "\n" << r.out;
  }
}

}  // namespace
