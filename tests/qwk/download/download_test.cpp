// The download driver: bulletins and new files, the questions, packing through the host's
// archiver, the offer loop and the pointer question.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <sys/time.h>

#include "tests/support/door_harness.h"
#include "run/high_pointers.h"
#include "host/records.h"
#include "qwk/download.h"
#include "qwk/packing.h"

using testing_support::DoorHarness;
using testing_support::read_file;
using testing_support::write_file;
namespace fs = std::filesystem;

namespace {

void set_mtime(const fs::path& p, long seconds) {
  struct timeval tv[2] = {{seconds, 0}, {seconds, 0}};
  ASSERT_EQ(utimes(p.c_str(), tv), 0);
}

std::vector<std::string> pack_names(run::Door& d) {
  std::vector<std::string> out;
  for (const auto& e : d.pack_list.entries) out.push_back(e.name);
  return out;
}

TEST(DownloadBulletins, NewerThanTheLastReadTimesOfUserRecordAndPointerFile) {
  DoorHarness h(host::kBuild70);
  const long t = long(h.options().start_ms / 1000) - 86400;
  h.options().user.bulletin_time = uint32_t(t);
  h.options().user.file_tag = "SAM";
  run::Door& d = h.start();
  // bulletin k: its time stamp; the pointer file holds times for bulletins 1 to 4 only.
  const long stamps[] = {t + 100, t - 100, t + 100, t - 100, t};
  const long pointers[] = {t, t, t + 1000, t - 1000};
  for (int k = 1; k <= 5; ++k) {
    write_file(h.workdir() / ("bulletin." + std::to_string(k)), "Bulletin " + std::to_string(k) + "\r\n");
    set_mtime(h.workdir() / ("bulletin." + std::to_string(k)), stamps[k - 1]);
  }
  std::string file;
  for (long p : pointers)
    for (int i = 0; i < 4; ++i) file += char(uint32_t(p) >> (8 * i));
  write_file(h.workdir() / "bull" / "sam.b", file);

  qwk::download_bulletins(d);
  EXPECT_EQ(pack_names(d), (std::vector<std::string>{"BLT-0.0", "BLT-0.3"}));
  EXPECT_EQ(d.pack_list.entries[0].keep, 0);
  EXPECT_EQ(read_file(h.workdir() / "blt-0.0"), "Bulletin 1\r\n");
  EXPECT_TRUE(d.packet.any_output);
  EXPECT_NE(h.host().screen().find("Collecting New Bulletins\r\n2 New Bulletins retrieved.\r\n"), std::string::npos);
}

struct FilesCase {
  const host::BuildTraits* build;
  uint64_t library_access;
  std::vector<board::CatalogueFile> files;  // upload dates relative to the stored file-scan date
  std::string listed;                       // the entries' first lines, in order
  int count;
};

class DownloadNewFiles : public ::testing::TestWithParam<FilesCase> {};

TEST_P(DownloadNewFiles, ListsWhatTheCallerMaySeeSinceTheStoredDate) {
  const FilesCase& c = GetParam();
  const uint16_t day = 46300;
  DoorHarness h(*c.build);
  h.options().user.library_access = c.library_access;
  board::MailStore& mail = *h.host().mail();
  for (board::CatalogueFile f : c.files) {
    f.upload_date = uint16_t(f.upload_date + day);
    mail.add_file(f);
  }
  run::Door& d = h.start();
  run::HighPointerRecord record;
  record.files_scan_date = day;
  qwk::download_new_files(d, record);
  std::string listed, line;
  std::ifstream in(h.workdir() / "qwk" / "newfiles.dat");
  while (std::getline(in, line))
    if (line.find("Lib=") != std::string::npos) listed += line + "|";
  EXPECT_EQ(listed, c.listed);
  EXPECT_NE(h.host().screen().find("\r\n" + std::to_string(c.count) + " new files found.\r\n"), std::string::npos)
      << h.host().screen();
  if (c.count > 0) EXPECT_EQ(pack_names(d), std::vector<std::string>{"qwk\\newfiles.dat"});
  else EXPECT_TRUE(d.pack_list.entries.empty());
}

board::CatalogueFile file(uint16_t library, const char* name, int days_after) {
  board::CatalogueFile f;
  f.library = library;
  f.name = name;
  f.size = 1234;
  f.upload_date = uint16_t(days_after);
  f.description = "A file\r";
  return f;
}

INSTANTIATE_TEST_SUITE_P(
    Builds, DownloadNewFiles,
    ::testing::Values(
        // 7.0: the stored day counts, the day before does not, libraries above 63 never, nor one
        // the caller may not use.
        FilesCase{&host::kBuild70, ~(uint64_t(1) << 5),
                  {file(0, "same.zip", 0), file(1, "old.zip", -1), file(64, "high.zip", 3), file(5, "barred.zip", 1),
                   file(63, "top.zip", 2)},
                  "SAME.ZIP          Lib=0, Size=1234\r|TOP.ZIP           Lib=63, Size=1234\r|", 2},
        // 6.69B: library 40 is tested against bit 8 and printed as 41; library 5 is barred.
        FilesCase{&host::kBuild669B, uint64_t(1) << 8,
                  {file(40, "forty.zip", 0), file(5, "five.zip", 1), file(8, "old.zip", -1)},
                  "FORTY.ZIP         Lib=41, Size=1234\r|", 1},
        FilesCase{&host::kBuild70, ~uint64_t(0), {file(0, "old.zip", -5)}, "", 0}),
    [](const auto& info) { return "case" + std::to_string(info.index); });

// The caller's door at the menu; `answers` are typed in order, then "q" at the menu.
testing_support::DoorResult run_with(DoorHarness& h, std::initializer_list<std::string> answers,
                                 std::vector<std::string> args = {}) {
  for (const auto& a : answers) h.host().type(a);
  h.host().type("q");
  return h.run(std::move(args));
}

TEST(Download, NoToEveryQuestionWritesNothing) {
  DoorHarness h(host::kBuild70);
  auto r = run_with(h, {"d", "n", "", "ja", "N"});
  EXPECT_TRUE(fs::is_empty(h.workdir() / "qwk"));
  EXPECT_EQ(r.screen.find("Preparing Control file"), std::string::npos);
  EXPECT_FALSE(fs::exists(h.workdir() / "qwklist"));
}

// The four collect questions are bright white on an ANSI screen and plain text otherwise.
TEST(Download, CollectQuestionsFollowTheScreenMode) {
  const char* questions[] = {"Collect new email (y/N)? ", "Collect new public messages (y/N)? ",
                             "Collect new bulletins (y/N)? ", "Collect new File listings (y/N)? "};
  for (int mode : {0, 1}) {
    DoorHarness h(host::kBuild70);
    h.options().user.screen_mode = int16_t(mode);
    auto r = run_with(h, {"d", "n", "n", "n", "n"});
    for (const char* q : questions) {
      std::string plain = q;
      std::string bright = "\033[1;37m" + plain.substr(0, plain.size() - 1) + "\033[0m ";
      EXPECT_NE(r.screen.find(mode ? bright : plain), std::string::npos) << mode << " " << q << "\n" << r.screen;
      if (!mode) {
        EXPECT_EQ(r.screen.find("\033[1;37mCollect"), std::string::npos) << r.screen;
      }
    }
  }
}

// Runs the test with no archiver to be found (the board runs Info-ZIP, and the host cannot start
// it, or what it starts ends without a packet).
class NoArchiver : public ::testing::Test {
 protected:
  void SetUp() override {
    old_path_ = std::getenv("PATH") ? std::getenv("PATH") : "";
    setenv("PATH", (empty_.path()).c_str(), 1);
  }
  void TearDown() override { setenv("PATH", old_path_.c_str(), 1); }
  testing_support::TempDir empty_;
  std::string old_path_;
};

TEST_F(NoArchiver, ClearLineBackToTheMenuAndThePointersAsTheyWere) {
  DoorHarness h(host::kBuild70);
  h.options().settings.zip_program = board::BoardSettings::ZipProgram::info_zip;
  h.options().user.file_tag = "SAM";
  board::Email e;
  e.recipient = "Sysop";
  e.sender = "Anne";
  e.subject = "hello";
  e.state = 2;
  h.host().mail()->add_email(e);
  run::HighPointerRecord stored;
  stored.scan_date = 40000;
  stored.email_flag = 1;
  auto bytes = stored.bytes();
  write_file(h.workdir() / "qhigh" / "sam.q", std::string(bytes.begin(), bytes.end()));

  auto r = run_with(h, {"d", "1", "y", "y", "n", "n"});
  EXPECT_NE(r.screen.find("No packet to download; your message pointers are left as they were.\r\n"), std::string::npos)
      << r.screen;
  EXPECT_EQ(r.screen.find("Download with"), std::string::npos);
  EXPECT_EQ(r.screen.find("Set High Msg Pointers"), std::string::npos);
  EXPECT_EQ(read_file(h.workdir() / "qhigh" / "sam.q"), std::string(bytes.begin(), bytes.end()));
  EXPECT_EQ(h.host().mail()->email_from("Sysop", 0)->state, 2);
  EXPECT_TRUE(h.host().mail()->email_from("Anne", 0) == std::nullopt ||
              h.host().mail()->email_from("Anne", 0)->recipient != "Anne");
  EXPECT_FALSE(fs::exists(h.workdir() / "qwk" / "messages.dat"));  // the work files went all the same
  // The control file names this caller: it does not wait in the shared folder for the next one.
  EXPECT_FALSE(fs::exists(h.workdir() / "qwk" / "control.dat"));
  EXPECT_FALSE(fs::exists(h.workdir() / "qwklist"));
  size_t menus = 0;
  for (size_t at = r.screen.find("[Q]uit"); at != std::string::npos; at = r.screen.find("[Q]uit", at + 1)) ++menus;
  EXPECT_EQ(menus, 2u);
}

TEST_F(NoArchiver, TwoDownloadsInOneCallNumberAfresh) {
  DoorHarness h(host::kBuild70);
  h.options().settings.zip_program = board::BoardSettings::ZipProgram::info_zip;
  for (const char* subject : {"one", "two"}) {
    board::Email e;
    e.recipient = "Sysop";
    e.sender = "Anne";
    e.subject = subject;
    h.host().mail()->add_email(e);
  }
  run::Door& d = h.start();
  for (const char* a : {"y", "n", "n", "n"}) h.host().type(a);
  qwk::download_packet(d);
  EXPECT_EQ(d.packet.message_count, 2);
  // The second time the caller takes the stored scan time (the first left it) and no e-mail.
  for (const char* a : {"1", "n", "y", "n", "n"}) h.host().type(a);
  qwk::download_packet(d);
  EXPECT_EQ(d.packet.message_count, 1);  // the no-news notice alone
  EXPECT_EQ(d.packet.logical_number, 2);
  EXPECT_EQ(d.packet.next_block, 4u);
}

TEST(Download, BbsIdThatWouldChangeTheCommandLineIsRefused) {
  for (const char* id : {"A B", "-rTO", "X;rm", "..", "A\"B"}) {
    DoorHarness h(host::kBuild70);
    write_file(h.workdir() / "control.dat",
               std::string("Test Board\r\nTesttown\r\n555-0100\r\nSam Sysop,Chief\r\n12345,") + id + "\r\n");
    auto r = run_with(h, {"d", "n", "y", "n", "n"}, {"/zip"});
    EXPECT_NE(r.screen.find(std::string("The BBS ID '") + id + "' cannot name a packet; nothing was packed.\r\n"),
              std::string::npos)
        << id << "\n" << r.screen;
    EXPECT_EQ(r.screen.find("Download with"), std::string::npos) << id;
    for (const auto& line : h.host().log().lines()) EXPECT_EQ(line.find("running \""), std::string::npos) << line;
  }
}

}  // namespace
