// What a download leaves of the caller's marks: only what reached the packet is marked read, only
// after a transfer the host reports done, and never for a packet that was not written or packed
// whole.  Runs the host's real archiver; the transfer is the local console's copy.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "tests/support/door_harness.h"
#include "run/high_pointers.h"
#include "host/records.h"
#include "qwk/control_dat.h"
#include "qwk/newfiles.h"
#include "qwk/qwk_index.h"
#include "util/le.h"

using testing_support::DoorHarness;
using testing_support::mail_of;
using testing_support::count;
using testing_support::read_file;
using testing_support::write_file;
namespace fs = std::filesystem;

namespace {

board::Email email(const std::string& from, const std::string& subject, uint16_t state) {
  board::Email e;
  e.recipient = "Sysop";
  e.sender = from;
  e.subject = subject;
  e.date = 46000;
  e.time = 9 * 128 + 30;
  e.state = state;
  e.text = "The same words.\r";
  return e;
}

class Marks : public ::testing::Test {
 protected:
  // `zip`: what the board's zip lines run (a stub of Info-ZIP's zip needs Info-ZIP run).
  explicit Marks(board::BoardSettings::ZipProgram zip = board::BoardSettings::ZipProgram::host) {
    h.options().settings.zip_program = zip;
    h.options().user.file_tag = "SAM";
    h.host().mail()->add_email(email("Anne", "first", 2));
    h.host().mail()->add_email(email("Bea", "second", 1));
    write_file(h.workdir() / "door.id", "DOOR = qwkdoor\r\n");
    write_file(h.workdir() / "bulletin.1", "News\r\n");
  }
  void type(std::initializer_list<const char*> answers) {
    for (const char* a : answers) h.host().type(a);
  }
  std::vector<uint16_t> states() {
    std::vector<uint16_t> out;
    for (const auto& e : mail_of(*h.host().mail(), "Sysop")) out.push_back(e.state);
    return out;
  }
  fs::path pointer_file() { return h.workdir() / "qhigh" / "sam.q"; }
  DoorHarness h{host::kBuild70};
};

TEST_F(Marks, OnlyTheEmailInThePacketIsMarkedReadAndBulletinsAtThePacketsTime) {
  // While the caller sits at the protocol prompt, new mail comes: one from Carl, and one just
  // like Anne's in every field.
  h.host().caller().when_shown("Download with [X]modem", [&] {
    h.host().mail()->add_email(email("Carl", "later", 2));
    h.host().mail()->add_email(email("Anne", "first", 2));
  });
  type({"d", "y", "n", "y", "n", "z", "n"});
  h.host().type("y", 90 * 1000);  // the pointers are set a minute and a half after the packet was made
  h.host().type("q");
  auto r = h.run({"/zip"});
  ASSERT_NE(r.screen.find("High Message Pointers removed."), std::string::npos) << r.screen;

  EXPECT_EQ(states(), (std::vector<uint16_t>{0, 0, 2, 2}));
  EXPECT_EQ(mail_of(*h.host().mail(), "Anne").size(), 1u);
  EXPECT_TRUE(mail_of(*h.host().mail(), "Carl").empty()) << "Carl is told of a delivery that did not happen";

  std::string times = read_file(h.workdir() / "bull" / "sam.b");
  ASSERT_EQ(times.size(), 64u);
  const uint32_t made = util::get32(reinterpret_cast<const uint8_t*>(times.data()));
  for (int k = 1; k < 16; ++k) EXPECT_EQ(util::get32(reinterpret_cast<const uint8_t*>(times.data()) + 4 * k), made);
  EXPECT_EQ(host::UserRecordView(h.door()->host).bulletin_time(), made);
  EXPECT_LE(int64_t(made) + 60, h.host().clock().now_seconds());
}

struct TransferCase {
  const char* name;
  bool second_try;      // the caller tries again after the failed transfer
  bool second_arrives;  // and the board's downloads folder is fixed meanwhile
};

class FailedTransfer : public Marks, public ::testing::WithParamInterface<TransferCase> {};

TEST_P(FailedTransfer, IsToldAndOffersTheRetryButThePointersOnlyAfterOneThatArrived) {
  const TransferCase& c = GetParam();
  const fs::path downloads = h.options().settings.dir / "downloads";
  write_file(downloads, "not a folder");  // the console's copy of the packet fails
  if (c.second_arrives)
    h.host().caller().when_shown("The transfer did not complete.", [&] { fs::remove(downloads); });
  type({"d", "y", "n", "n", "n", "z"});
  if (c.second_try) type({"y", "z"});
  type({"n", "y", "q"});
  auto r = h.run({"/zip"});

  EXPECT_NE(r.screen.find("The transfer did not complete.\r\nIf your download failed, do you want to try again (y/N)?"),
            std::string::npos)
      << r.screen;
  EXPECT_EQ(count(r.screen, "The transfer did not complete."), c.second_try && !c.second_arrives ? 2u : 1u);
  EXPECT_EQ(count(r.screen, "Set High Msg Pointers (Y/n)?"), c.second_arrives ? 1u : 0u);
  EXPECT_EQ(states(), c.second_arrives ? (std::vector<uint16_t>{0, 0}) : (std::vector<uint16_t>{2, 1}));
  EXPECT_EQ(fs::exists(pointer_file()), !c.second_arrives);
}

INSTANTIATE_TEST_SUITE_P(Cases, FailedTransfer,
                         ::testing::Values(TransferCase{"once", false, false}, TransferCase{"twice", true, false},
                                           TransferCase{"then_arrives", true, true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(Marks, NoAnswerAtThePointerQuestionLeavesThePointersAndTheirFile) {
  type({"d", "y", "n", "n", "n", "z", "n"});  // then nothing: the question and the menu time out
  auto r = h.run({"/zip"});
  ASSERT_NE(r.screen.find("Set High Msg Pointers (Y/n)?"), std::string::npos) << r.screen;
  EXPECT_EQ(r.screen.find("High Message Pointers removed."), std::string::npos);
  EXPECT_EQ(states(), (std::vector<uint16_t>{2, 1}));
  auto stored = std::make_optional(read_file(pointer_file()));
  ASSERT_EQ(stored->size(), 58u) << "the next download offers the stored time";
  EXPECT_EQ(util::get16(reinterpret_cast<const uint8_t*>(stored->data()) + 50), 0) << "as stored at the start";
}

TEST_F(Marks, MessagesDatOnAFullDiskEndsTheCollectionWithoutAPacket) {
  fs::create_symlink("/dev/full", h.workdir() / "qwk" / "messages.dat");
  type({"d", "y", "n", "n", "n", "q"});
  auto r = h.run({"/zip"});
  EXPECT_NE(r.screen.find("Cannot write 'qwk\\messages.dat'\r\n"
                          "No packet to download; your message pointers are left as they were.\r\n"),
            std::string::npos)
      << r.screen;
  EXPECT_EQ(r.screen.find("Preparing Control file"), std::string::npos);
  EXPECT_EQ(r.screen.find("Download with"), std::string::npos);
  EXPECT_FALSE(fs::exists(h.workdir() / "testbbs.qwk"));
  EXPECT_FALSE(fs::exists(fs::symlink_status(h.workdir() / "qwk" / "messages.dat")));
  EXPECT_TRUE(fs::exists(pointer_file()));
  EXPECT_EQ(states(), (std::vector<uint16_t>{2, 1}));
}

TEST(PacketWrites, AFullIndexNewFilesListOrControlFileIsNoted) {
  struct Case {
    const char* file;  // in qwk, made a link to a full device
    std::function<void(run::Door&)> write;
    const char* noted;
  } cases[] = {
      {"000.ndx", [](run::Door& d) { qwk::qwk_index_append(d, 0, 2), d.packet.close_index_files(); }, "qwk\\000.ndx"},
      {"personal.ndx", [](run::Door& d) { qwk::qwk_personal_append(d, 0, 2), d.packet.close_index_files(); },
       "qwk\\personal.ndx"},
      {"newfiles.dat", [](run::Door& d) { qwk::newfiles_append(d, "a.zip", 1, 10, "A file\r"); }, "qwk\\newfiles.dat"},
      {"control.dat", [](run::Door& d) { qwk::control_dat_write(d); }, "qwk\\control.dat"},
  };
  for (const Case& c : cases) {
    DoorHarness h(host::kBuild70);
    run::Door& d = h.start();
    fs::create_symlink("/dev/full", h.workdir() / "qwk" / c.file);
    c.write(d);
    EXPECT_EQ(d.packet.failed_write, c.noted) << c.file;
  }
}

// An archiver on the PATH before the real one: it runs the real zip on what it is given, but
// leaves out one file or fails on one command line, and ends as the real one would.
struct ArchiverCase {
  const char* name;
  const char* script;  // sh; REAL is the real zip
  const char* line;    // what the caller is told
};

class BadArchiver : public Marks, public ::testing::WithParamInterface<ArchiverCase> {
 protected:
  BadArchiver() : Marks(board::BoardSettings::ZipProgram::info_zip) {}
  void SetUp() override {
    old_path_ = std::getenv("PATH") ? std::getenv("PATH") : "";
    std::string real;
    for (size_t start = 0; start <= old_path_.size();) {
      size_t end = old_path_.find(':', start);
      fs::path candidate = fs::path(old_path_.substr(start, end - start)) / "zip";
      if (real.empty() && fs::exists(candidate)) real = candidate.string();
      if (end == std::string::npos) break;
      start = end + 1;
    }
    ASSERT_FALSE(real.empty()) << "zip is needed";
    fs::path stub = bin_.path() / "zip";
    write_file(stub, std::string("#!/bin/sh\nREAL='") + real + "'\n" + GetParam().script);
    fs::permissions(stub, fs::perms::owner_all);
    setenv("PATH", (bin_.path().string() + ":" + old_path_).c_str(), 1);
  }
  void TearDown() override { setenv("PATH", old_path_.c_str(), 1); }
  testing_support::TempDir bin_;
  std::string old_path_;
};

TEST_P(BadArchiver, IsNoticedAndNoPacketIsOffered) {
  type({"d", "y", "n", "n", "n", "q"});
  auto r = h.run({"/zip"});
  EXPECT_NE(r.screen.find(std::string(GetParam().line) +
                          "No packet to download; your message pointers are left as they were.\r\n"),
            std::string::npos)
      << r.screen;
  EXPECT_EQ(r.screen.find("Download with"), std::string::npos);
  EXPECT_FALSE(fs::exists(h.workdir() / "testbbs.qwk"));
  EXPECT_TRUE(fs::exists(pointer_file()));
  EXPECT_EQ(states(), (std::vector<uint16_t>{2, 1}));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BadArchiver,
    ::testing::Values(
        ArchiverCase{"leaves_out_a_file",
                     "for a do shift; case \"$a\" in *messages.dat) ;; *) set -- \"$@\" \"$a\";; esac; done\n"
                     "exec \"$REAL\" \"$@\"\n",
                     "TESTBBS.qwk lacks qwk\\messages.dat.\r\n"},
        ArchiverCase{"fails_on_one_line",
                     "case \"$*\" in *control.dat*) exit 15;; esac\nexec \"$REAL\" \"$@\"\n",
                     "The archiver failed; TESTBBS.qwk is not complete.\r\n"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
