// A whole [D] through the host's real archiver and its transfer on the local console: the
// packet, the offer loop and the pointer question.  Skipped while the host starts no programs.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <set>

#include "tests/support/door_harness.h"
#include "host/records.h"

using testing_support::DoorHarness;
using testing_support::count;
using testing_support::write_file;
namespace fs = std::filesystem;

namespace {

// Lists the archive with unzip, one name a line, and strips the line ends. Errors are thrown away,
// so an archive that is absent or unreadable gives an empty set, and the caller's checks then
// report the names as missing.
std::set<std::string> archive_names(const fs::path& zip) {
  std::set<std::string> names;
  std::string cmd = "unzip -Z1 '" + zip.string() + "' 2>/dev/null";
  if (std::FILE* p = popen(cmd.c_str(), "r")) {
    char line[512];
    while (std::fgets(line, sizeof line, p)) {
      std::string s(line);
      while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
      names.insert(s);
    }
    pclose(p);
  }
  return names;
}

// True unless the screen shows that the archiver or the loader failed to start. The tests assert
// this before they look for a packet, so such a host fails with its real cause and not with a list
// of absent files.
bool host_runs_programs(const std::string& screen) {
  return screen.find("The archiver could not be started.") == std::string::npos &&
         screen.find("Cannot load loadtask") == std::string::npos;
}

// One path through the questions after the transfer. An empty answer stands for a bare Enter,
// which takes the default of that question: no for the retry, yes for the pointers.
struct PacketCase {
  std::vector<std::string> args;  // archiver choice
  std::string retry_answer;       // to "If your download failed ..."
  std::string pointer_answer;     // to "Set High Msg Pointers (Y/n)?"
  // The expected outcome, not an input: true for the pointer answers "" and "Y", false for "No"
  // and "n".
  bool pointers_set;
};

class Packet : public ::testing::TestWithParam<PacketCase> {
 protected:
  Packet() {
    board::Email e;
    e.recipient = "Sysop";
    e.sender = "Anne Author";
    e.subject = "packet";
    // State 2 is the value followed through the test: it must become 0 when the pointers are set
    // and stay 2 when they are not.
    e.state = 2;
    e.text = "hello\r";
    h.host().mail()->add_email(e);
    write_file(h.workdir() / "door.id", "DOOR = qwkdoor\r\n");
    write_file(h.workdir() / "hello.txt", "Hello\r\n");
    write_file(h.workdir() / "bulletin.1", "News\r\n");
  }
  DoorHarness h{host::kBuild70};
};

TEST_P(Packet, DownloadPacksSendsAndOffersThePointers) {
  const PacketCase& c = GetParam();
  // In order: the menu's download, yes to e-mail, no to the folders, yes to bulletins, no to the
  // last question, then the protocol and the answer about a failed download. A missing or extra
  // entry would shift every later answer to the wrong question.
  for (const std::string& a : {std::string("d"), std::string("y"), std::string("n"), std::string("y"), std::string("n"),
                               std::string("z"), c.retry_answer})
    h.host().type(a);
  // A yes sends the packet again, so two more answers are due: one for the protocol, and an empty
  // one that declines a further try.
  if (c.retry_answer == "y") {
    h.host().type("zmodem");
    h.host().type("");
  }
  h.host().type(c.pointer_answer);
  // A second download, e-mail only.  Its scan time equals the host's, so it is not asked for.
  for (const char* a : {"d", "y", "n", "n", "n", "q", "q"}) h.host().type(a);
  auto r = h.run(c.args);
  ASSERT_TRUE(host_runs_programs(r.screen)) << "the host could not start the archiver or the loader\n" << r.screen;

  fs::path downloads = h.options().settings.dir / "downloads";
  ASSERT_TRUE(fs::exists(downloads)) << r.screen;
  fs::path packet;
  // The loop keeps the last entry it meets. That is enough because the second download quits at
  // the protocol prompt and sends nothing here.
  for (const auto& entry : fs::directory_iterator(downloads)) packet = entry.path();
  // Only the length is compared, which leaves the letter case of the name open.
  EXPECT_EQ(packet.filename().string().size(), std::string("testbbs.qwk").size());
  auto names = archive_names(packet);
  for (const char* want : {"messages.dat", "control.dat", "000.ndx", "personal.ndx", "door.id", "hello.txt"})
    EXPECT_EQ(names.count(want), 1u) << want << " missing from the packet:\n" << r.screen;
  bool bulletin = names.count("BLT-0.0") || names.count("blt-0.0");
  EXPECT_TRUE(bulletin);
  // Work files lie under qwk, but the packet must carry bare names: qwk\messages.dat goes in as
  // messages.dat.
  for (const auto& n : names) EXPECT_EQ(n.find('/'), std::string::npos) << n;

  // A retry shows the line twice for the first download, and the second download adds one: 3 with
  // a retry, 2 without.
  EXPECT_EQ(count(r.screen, "is ready for downloading."), (c.retry_answer == "y" ? 2u : 1u) + 1u);
  EXPECT_EQ(count(r.screen, "Set High Msg Pointers (Y/n)?"), 1u) << "not after the second download's Q";
  auto mail = h.host().mail()->email_from("Sysop", 0);
  ASSERT_TRUE(mail);
  EXPECT_EQ(mail->state, c.pointers_set ? 0 : 2);
  // The second download collects the e-mail again unless the first one marked it read, so the line
  // appears once when the pointers were set and twice when they were not.
  EXPECT_EQ(count(r.screen, "1 New Email Records retrieved."), c.pointers_set ? 1u : 2u);
  // The work files are gone; the kept ones stay.
  EXPECT_FALSE(fs::exists(h.workdir() / "qwk" / "messages.dat"));
  EXPECT_FALSE(fs::exists(h.workdir() / "blt-0.0"));
  EXPECT_TRUE(fs::exists(h.workdir() / "door.id"));
}

TEST(PacketIndexes, EmailAndFolderIndexesBothReachThePacket) {
  DoorHarness h{host::kBuild70};
  testing_support::add_caller_email(h);
  h.host().mail()->set_folder(0, "General");
  h.host().mail()->post(0, std::nullopt, "Bea", "post", "text\r", 46378, 100);
  h.host().core().publish_folders(h.host().mail()->folders());
  // No index of this number belongs to this download, so finding it in the packet would mean that
  // old index files are not cleared before packing.
  write_file(h.workdir() / "qwk" / "007.ndx", "stale");  // left from a packet of long ago
  for (const char* a : {"d", "y", "y", "n", "n", "z", "n", "n", "q"}) h.host().type(a);
  auto r = h.run({"/zip"});
  ASSERT_TRUE(host_runs_programs(r.screen)) << "the host could not start the archiver or the loader\n" << r.screen;
  fs::path packet = h.options().settings.dir / "downloads" / "testbbs.qwk";
  auto names = archive_names(packet);
  EXPECT_EQ(names.count("000.ndx"), 1u) << r.screen;
  // Index 000 belongs to the e-mail, so the board's folder 0 is found under 001.
  EXPECT_EQ(names.count("001.ndx"), 1u);
  EXPECT_EQ(names.count("007.ndx"), 0u);
}

INSTANTIATE_TEST_SUITE_P(Answers, Packet,
                         ::testing::Values(PacketCase{{"/zip"}, "n", "", true}, PacketCase{{}, "", "No", false},
                                           PacketCase{{"/zip"}, "y", "Y", true}, PacketCase{{}, "N", "n", false}),
                         [](const auto& info) { return "case" + std::to_string(info.index); });

}  // namespace
