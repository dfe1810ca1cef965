// The pointer files, the scan-time choice and [S]: what marks the caller's mail, bulletins and
// message base as read.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "tests/support/door_harness.h"
#include "run/high_pointers.h"
#include "host/records.h"
#include "qwk/scan_time.h"
#include "echo/open_shared.h"
#include "util/datestamp.h"
#include "util/le.h"
#include <optional>
#include <algorithm>

using testing_support::DoorHarness;
using testing_support::mail_of;
using testing_support::read_file;
namespace fs = std::filesystem;

namespace {

// The first eight characters of the tag make the base name, and the rest follows the kind letter
// in the extension: JOHNSMITH1 gives JOHNSMIT and qH1. Backslashes become underscores before the
// cut, so the nine characters of the last tag give .._.._et and qc.
TEST(PointerFiles, NameRule) {
  struct Case {
    const char* tag;
    const char* pointer;
    const char* bulletin;
  } cases[] = {
      {"JOHNSMITH1", "qhigh\\JOHNSMIT.qH1", "bull\\JOHNSMIT.bH1"},
      {"SAMSYSOP", "qhigh\\SAMSYSOP.q", "bull\\SAMSYSOP.b"},
      {"SAM", "qhigh\\SAM.q", "bull\\SAM.b"},
      {"", "qhigh\\.q", "bull\\.b"},
      {"..\\..\\etc", "qhigh\\.._.._et.qc", "bull\\.._.._et.bc"},  // no way out of the directory
  };
  for (const Case& c : cases) {
    EXPECT_EQ(run::caller_file_name("qhigh", 'q', c.tag), c.pointer);
    EXPECT_EQ(run::caller_file_name("bull", 'b', c.tag), c.bulletin);
  }
}

// The layout is a 4-byte time, three 2-byte scan fields, twenty 2-byte network flags and four more
// 2-byte flags: 4 + 6 + 40 + 8 = 58. Flag 19 therefore starts at 10 + 2 * 19 = 48. Distinct values
// in the fields let a swapped offset or byte order show up.
TEST(PointerFiles, RecordIsFiftyEightLittleEndianBytes) {
  run::HighPointerRecord r;
  r.download_time = 0x11223344;
  r.scan_date = 0x5566;
  r.scan_time = 0x0778;
  r.files_scan_date = 0x099A;
  r.network_flags[0] = 1;
  r.network_flags[19] = 0x0BCD;
  r.email_flag = 2;
  r.public_flag = 3;
  r.bulletin_flag = 4;
  r.files_flag = 5;
  auto b = r.bytes();
  EXPECT_EQ(util::get32(b.data()), 0x11223344u);
  EXPECT_EQ(util::get16(b.data() + 4), 0x5566);
  EXPECT_EQ(util::get16(b.data() + 6), 0x0778);
  EXPECT_EQ(util::get16(b.data() + 8), 0x099A);
  EXPECT_EQ(util::get16(b.data() + 10), 1);
  EXPECT_EQ(util::get16(b.data() + 48), 0x0BCD);
  EXPECT_EQ(util::get16(b.data() + 50), 2);
  EXPECT_EQ(util::get16(b.data() + 56), 5);
  // Reading the bytes back and writing them again must give the same record, which also covers the
  // fields not checked one by one above.
  EXPECT_EQ(run::HighPointerRecord::from_bytes(b.data()).bytes(), b);
}

TEST(PointerFiles, StoreReadRemoveAndAnUncreatableFile) {
  DoorHarness h(host::kBuild70);
  h.options().user.file_tag = "JOHNSMITH1";
  run::Door& d = h.start();
  run::HighPointerRecord r;
  r.scan_date = 46000;
  run::store_high_pointers(d, r);
  EXPECT_EQ(fs::file_size(h.workdir() / "qhigh" / "johnsmit.qh1"), 58u);
  ASSERT_TRUE(run::read_high_pointers(d));
  EXPECT_EQ(run::read_high_pointers(d)->scan_date, 46000);
  run::remove_high_pointers(d);
  run::remove_high_pointers(d);  // none left: no message
  EXPECT_FALSE(run::read_high_pointers(d));
  // Without its directory the file cannot be created. The screen is cleared next, so that the
  // exact comparison sees nothing but the message of the failing store.
  fs::remove_all(h.workdir() / "qhigh");
  h.host().caller().clear();
  run::store_high_pointers(d, r);
  EXPECT_EQ(h.host().screen(), "Cannot open 'qhigh\\JOHNSMIT.qH1'\r\n");
}

// Another program holding the pointer file (the same caller's call on another node, say) keeps
// the door out until it lets go: the door waits and a writer never cuts the holder's record.
TEST(PointerFiles, AFileHeldElsewhereIsWaitedForAndLeftWhole) {
  DoorHarness h(host::kBuild70);
  h.options().user.file_tag = "SAM";
  run::Door& d = h.start();
  run::HighPointerRecord r;
  r.scan_date = 46001;
  run::store_high_pointers(d, r);
  const fs::path file = h.workdir() / "qhigh" / "sam.q";
  {
    // The deny-all handle lives only in this block. Its end releases the file, and the reads that
    // follow depend on that.
    echo::SharedFile held = echo::open_shared_once(file, echo::kOpenReadWrite, echo::kDenyAll);
    ASSERT_TRUE(held);
    h.host().caller().clear();
    r.scan_date = 46002;
    run::store_high_pointers(d, r);
    // Position 0 matters: the notice about waiting must come before anything else, and the store
    // gives up with the second message only after that.
    EXPECT_EQ(h.host().screen().find("Waiting for data file to unlock.\r\n"), 0u) << h.host().screen();
    EXPECT_NE(h.host().screen().find("Cannot open 'qhigh\\SAM.q'\r\n"), std::string::npos) << h.host().screen();
    EXPECT_FALSE(run::read_high_pointers(d));  // the reader is kept out too
  }
  // The length and the old day 46001 together show that the refused store neither cut the file nor
  // wrote 46002 into it.
  EXPECT_EQ(fs::file_size(file), 58u);
  ASSERT_TRUE(run::read_high_pointers(d));
  EXPECT_EQ(run::read_high_pointers(d)->scan_date, 46001);
  // A record that is not whole is none.
  fs::resize_file(file, 57);
  EXPECT_FALSE(run::read_high_pointers(d));
}

// The stored record differs from the caller's message-base time in every case but the last.
class ScanTime : public ::testing::Test {
 protected:
  // A packed time is hour * 128 + minute, so 10:05 is 1285. The files day differs from the 46000
  // in the stored record, which lets the tests tell which source a record came from.
  static constexpr uint16_t kHostDay = 46370, kHostTime = 10 * 128 + 5, kFilesDay = 46300;
  ScanTime() {
    h.options().user.file_tag = "SAM";
    h.options().user.msgbase_date = kHostDay;
    h.options().user.msgbase_time = kHostTime;
    h.options().user.files_date = kFilesDay;
  }
  // The flags are set to 1 because a record made afresh has them at 0. A flag that survives thus
  // proves that the stored record was kept.
  run::HighPointerRecord stored(uint16_t day) {
    run::HighPointerRecord r;
    r.scan_date = day;
    r.scan_time = 9 * 128;
    r.files_scan_date = 46000;
    r.email_flag = r.public_flag = 1;
    r.network_flags[2] = 1;
    return r;
  }
  // The expected text comes from the same routine that formats date stamps, so these tests fix the
  // wording of the choice and not the date format.
  std::string text(uint16_t day, uint16_t time) {
    util::DateStamp st;
    st.day_number = day;
    st.packed_time = time;
    util::datestamp_text(st, h.host().clock());
    return st.text;
  }
  DoorHarness h{host::kBuild70};
};

TEST_F(ScanTime, TheCallerChoosesBetweenStoredAndHostTime) {
  struct Case {
    std::optional<std::string> answer;  // nullopt: no answer within the time-out
    // Only an exact "1" or silence keeps the stored record. Any other answer in the table, even
    // "12" or a bare Enter, takes the host's time.
    bool keeps_stored;
  } cases[] = {{"1", true}, {std::nullopt, true}, {"2", false}, {"12", false}, {"", false}};
  run::Door& d = h.start();
  for (const Case& c : cases) {
    // The choice writes its result back to the file, so each case has to store its own record
    // first.
    run::store_high_pointers(d, stored(46360));
    h.host().caller().clear();
    if (c.answer) h.host().type(*c.answer);
    run::HighPointerRecord r;
    qwk::choose_scan_time(d, r);
    // The 8 is the length of "Select: ". The comparison stops there, so an echo of the answer
    // cannot disturb it.
    EXPECT_EQ(h.host().screen().substr(0, h.host().screen().find("Select: ") + 8),
              "1] Stored QWK Msg Base time: " + text(46360, 9 * 128) + "\r\n2] Zelvic Msg Base time: " +
                  text(kHostDay, kHostTime) + "\r\nSelect: ");
    auto file = run::read_high_pointers(d);
    ASSERT_TRUE(file);
    EXPECT_EQ(file->bytes(), r.bytes()) << "the record in memory is the one on disk";
    if (c.keeps_stored) {
      EXPECT_EQ(r.scan_date, 46360);
      EXPECT_EQ(r.network_flags[2], 1);
    } else {
      // The host's choice rebuilds the whole record from the caller's user record: message-base
      // day and time, files day, and all checked flags at 0.
      EXPECT_EQ(r.scan_date, kHostDay);
      EXPECT_EQ(r.scan_time, kHostTime);
      EXPECT_EQ(r.files_scan_date, kFilesDay);
      EXPECT_EQ(r.email_flag + r.public_flag + r.network_flags[2], 0);
    }
  }
}

TEST_F(ScanTime, EqualTimesOrNoFileMakeTheRecordWithoutAsking) {
  run::Door& d = h.start();
  // Day and time must both match for the question to be left out. The flags are still 1 in the
  // file, and the checks below expect 0, so equal times do not mean that the old record is kept as
  // it is.
  run::HighPointerRecord same = stored(kHostDay);
  same.scan_time = kHostTime;
  run::store_high_pointers(d, same);
  for (int pass = 0; pass < 2; ++pass) {  // equal times, then no file at all
    if (pass == 1) run::remove_high_pointers(d);
    run::HighPointerRecord r;
    qwk::choose_scan_time(d, r);
    EXPECT_EQ(h.host().screen().find("Select"), std::string::npos);
    EXPECT_EQ(r.email_flag + r.public_flag + r.network_flags[2], 0);
    EXPECT_EQ(r.files_scan_date, kFilesDay);
    ASSERT_TRUE(run::read_high_pointers(d));
    EXPECT_EQ(run::read_high_pointers(d)->bytes(), r.bytes());
  }
}

board::Email email(const std::string& to, const std::string& from, const std::string& subject, uint16_t state) {
  board::Email e;
  e.recipient = to;
  e.sender = from;
  e.subject = subject;
  e.date = 46370;
  e.state = state;
  e.text = "text\r";
  return e;
}

// Each test of this suite runs once for each of two host builds, since the user record must come
// out right on both.
class SetPointers : public ::testing::TestWithParam<const host::BuildTraits*> {};
INSTANTIATE_TEST_SUITE_P(Builds, SetPointers, ::testing::Values(&host::kBuild70, &host::kBuild669B),
                         [](const auto& info) { return info.param->host == wire::HostVersion::v7_0 ? "host70" : "host669B"; });

TEST_P(SetPointers, MenuActionMarksMailBulletinsAndMessageBase) {
  DoorHarness h(*GetParam());
  h.options().user.file_tag = "SAM";
  h.options().user.bulletin_time = 1000;
  board::MailStore& mail = *h.host().mail();
  const std::string long_subject(50, 's');
  mail.add_email(email("Sysop", "Anne Author", "new", 1));
  // State 2 is the one that sends the sender a notice when the mail is marked read; states 1 and 0
  // send none. The differing case of the recipient's name shows that the match ignores it. The
  // subject has 50 characters, so the notice must cut it to 40.
  mail.add_email(email("SYSOP", "Bea Writer", long_subject, 2));
  mail.add_email(email("sysop", "Cy Reader", "read", 0));
  mail.add_email(email("Zed", "Anne Author", "not the caller's", 2));
  // The contents do not matter here: a file of the full 58 bytes is put in place so that its
  // removal can be seen.
  testing_support::write_file(h.workdir() / "qhigh" / "sam.q", std::string(58, '\0'));
  h.host().type("s");
  h.host().type("y");
  h.host().type("q");
  auto r = h.run();

  for (const auto& e : mail_of(mail, "Sysop")) EXPECT_EQ(e.state, 0) << e.subject;
  EXPECT_EQ(mail_of(mail, "Zed").at(0).state, 2);
  EXPECT_TRUE(mail_of(mail, "Anne Author").empty());
  EXPECT_TRUE(mail_of(mail, "Cy Reader").empty());
  auto notices = mail_of(mail, "Bea Writer");
  ASSERT_EQ(notices.size(), 1u);
  EXPECT_EQ(notices[0].sender, "Sysop");
  EXPECT_EQ(notices[0].subject, long_subject.substr(0, 40));
  EXPECT_EQ(notices[0].state, 1);
  EXPECT_EQ(notices[0].text, "Your mail to Sysop has been delivered.\r");

  const std::string& s = r.screen;
  // Only the last position is checked for being found. The chain of comparisons covers the others,
  // because a missing line gives npos, the largest value, and fails the test for being less than
  // the next.
  size_t bulletins = s.find("Setting Bulletin High Msg Read\r\n"), mails = s.find("Setting Email High Msg Read\r\n"),
         base = s.find("Set Msg Base: "), removed = s.find("High Message Pointers removed.\r\n");
  ASSERT_NE(removed, std::string::npos) << s;
  EXPECT_LT(bulletins, mails);
  EXPECT_LT(mails, base);
  EXPECT_LT(base, removed);

  host::UserRecordView user(h.door()->host);
  const uint32_t now = uint32_t(h.host().clock().now_seconds());
  // The old value was 1000, so the new one must lie above it and not after the present time of the
  // host's clock.
  EXPECT_GT(user.bulletin_time(), 1000u);
  EXPECT_LE(user.bulletin_time(), now);
  // The message base is set to the start of this call and not to the moment of the menu action, so
  // mail posted during the call still counts as new next time.
  EXPECT_EQ(user.msgbase_date(), user.call_date());
  EXPECT_EQ(user.msgbase_time(), user.call_time());
  std::string times = read_file(h.workdir() / "bull" / "sam.b");
  // The file holds sixteen 4-byte times. The last, at offset 60, must equal the first, as one time
  // is stored for all bulletins.
  ASSERT_EQ(times.size(), 64u);
  EXPECT_EQ(util::get32(reinterpret_cast<const uint8_t*>(times.data()) + 60), util::get32(reinterpret_cast<const uint8_t*>(times.data())));
  EXPECT_FALSE(fs::exists(h.workdir() / "qhigh" / "sam.q"));
  auto trace = h.command_trace();
  EXPECT_NE(std::find(trace.begin(), trace.end(), "node:22"), trace.end());
}

TEST_P(SetPointers, NoMailAndNoFileTag) {
  DoorHarness h(*GetParam());
  board::MailStore& mail = *h.host().mail();
  // The caller is the sender here and not the recipient, so this mail must keep its state and
  // bring no notice.
  mail.add_email(email("Zed", "Sysop", "someone else's", 2));
  // An empty tag leaves only the extension, so the pointer file is named .q and has to be removed
  // like any other. No bulletin file may appear in bull for such a caller.
  testing_support::write_file(h.workdir() / "qhigh" / ".q", std::string(58, '\0'));
  h.host().type("s");
  h.host().type("y");
  h.host().type("q");
  auto r = h.run();
  EXPECT_NE(r.screen.find("Setting Email High Msg Read\r\n"), std::string::npos);
  EXPECT_EQ(mail_of(mail, "Zed").at(0).state, 2);
  EXPECT_TRUE(mail_of(mail, "Sysop").empty());
  EXPECT_TRUE(fs::is_empty(h.workdir() / "bull"));
  EXPECT_TRUE(fs::is_empty(h.workdir() / "qhigh"));
}

}  // namespace
