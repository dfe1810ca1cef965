// The echo areas' high-water marks: marker files, their layout and text, the directory scan and
// its clean-up of null messages.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "tests/support/door_harness.h"
#include "echo/fido_msg_header.h"
#include "tests/support/other_program.h"
#include "echo/hwm.h"
#include "echo/open_shared.h"
#include "util/le.h"

using shared_files_test::OtherProgram;
using testing_support::DoorHarness;
using testing_support::names_in;
using testing_support::read_file;
using testing_support::write_file;
namespace fs = std::filesystem;

namespace {

// Exercises the marks on real files in a scratch area: storing and reading a mark, the marker's
// bytes, sharing with another program, links, and the scan for the highest message number. Time is
// the host's own clock, which the tests set or advance, and file times are set relative to it.
// Options such as the start time and the letter-case setting must be in place before start(), and
// screen() then gives just what the door has written since.
const uint8_t* bytes(const std::string& s) { return reinterpret_cast<const uint8_t*>(s.data()); }

// Milliseconds since 1970 of a local date and time.
int64_t local_ms(int year, int month, int day, int hour, int minute) {
  std::tm t{};
  t.tm_year = year - 1900;
  t.tm_mon = month - 1;
  t.tm_mday = day;
  t.tm_hour = hour;
  t.tm_min = minute;
  // Lets mktime find out whether daylight saving applies on that date; a fixed 0 would shift
  // summer times by an hour.
  t.tm_isdst = -1;
  return int64_t(std::mktime(&t)) * 1000;
}

void set_mtime(const fs::path& p, int64_t ms) {
  timespec times[2];
  // utimensat takes seconds and nanoseconds apart, for access and modification: 1500 ms becomes 1
  // s and 500000000 ns.
  times[0].tv_sec = times[1].tv_sec = time_t(ms / 1000);
  times[0].tv_nsec = times[1].tv_nsec = long(ms % 1000) * 1000000;
  // A fatal assertion leaves only this helper; the calling test goes on, with the failure
  // recorded.
  ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), times, 0), 0);
}

// A stored message of `size` bytes.
void message_file(const fs::path& p, size_t size) { write_file(p, std::string(size, 'm')); }

// A marker file of `size` bytes: a bare header holding `mark`, cut or filled with zeros.
std::string marker_file(uint16_t mark, size_t size = echo::FidoMsgHeader::kSize) {
  echo::FidoMsgHeader h;
  // The mark is kept in the header's reply_to word, at offset 184.
  h.reply_to = mark;
  std::string m = echo::fido_header_string(h);
  // 100 bytes cut the header before the mark at 184; 400 bytes put 210 zeros after it.
  m.resize(size, '\0');
  return m;
}

class HighWaterMarks : public ::testing::Test {
 protected:
  void SetUp() override {
    area = h.options().settings.dir / "echo" / "foo";
    fs::create_directories(area);
  }
  // Start text is skipped by remembering the screen's length here. Tests that look at one later
  // step reset screen_before themselves.
  run::Door& start() {
    run::Door& door = h.start();
    screen_before = h.host().screen().size();
    return door;
  }
  std::string screen() { return h.host().screen().substr(screen_before); }
  int64_t now_ms() { return h.host().clock().now_ms(); }

  DoorHarness h{host::kBuild70};
  fs::path area;
  size_t screen_before = 0;
};

TEST_F(HighWaterMarks, FirstStoreCreatesTheMarkerFileWithTheDoorsHeaderAndText) {
  // Must come before start(), since the date written into the marker is taken from the door's
  // clock.
  h.options().start_ms = local_ms(1994, 11, 27, 13, 5);  // a Sunday
  run::Door& d = start();
  ASSERT_TRUE(echo::hwm_store(d, "C:\\ECHO\\FOO", 57));

  std::string m = read_file(area / "zelvic.msg");
  const std::string text = "NOECHO\r\n\r\nIgnore this message!\r\rIt is only used by the Varnel Mail System.\r\r";
  // The text follows the 190-byte header directly and ends with the file, without a closing NUL.
  ASSERT_EQ(m.size(), 190 + text.size());
  const uint8_t* p = bytes(m);
  EXPECT_EQ(util::get_text(p + 0, 36), "ZelvicFido");
  EXPECT_EQ(util::get_text(p + 36, 36), "ZelvicFido");
  EXPECT_EQ(util::get_text(p + 72, 72), "ZelvicFF High Water Mark Stored Here");
  EXPECT_EQ(util::get_text(p + 144, 20), "Sun 27 Nov 94 13:05");
  EXPECT_EQ(util::get16(p + 164), 0);  // times read
  EXPECT_EQ(util::get16(p + 170), 0);  // cost
  // Both node and both net words are set to 0xFFFF in a new marker, while the zones and points in
  // the next line are 0.
  for (size_t off : {166, 168, 172, 174}) EXPECT_EQ(util::get16(p + off), 0xFFFF) << off;
  for (size_t off : {176, 178, 180, 182}) EXPECT_EQ(util::get16(p + off), 0) << off;
  EXPECT_EQ(util::get16(p + 184), 57);
  EXPECT_EQ(util::get16(p + 186), 9);
  EXPECT_EQ(util::get16(p + 188), 0);
  EXPECT_EQ(m.substr(190), text);
  EXPECT_EQ(names_in(area), std::vector<std::string>{"zelvic.msg"}) << "the tosser's 1.msg is never written";
  EXPECT_EQ(echo::hwm_read(d, "C:\\ECHO\\FOO", echo::HwmMark::door), 57);
}

TEST_F(HighWaterMarks, ALaterStoreRewritesTheHeaderAloneAndKeepsItsOwnFields) {
  run::Door& d = start();
  ASSERT_TRUE(echo::hwm_store(d, "C:\\ECHO\\FOO", 57));
  // Changes the file as another program might, to tell the fields a store preserves from those it
  // sets afresh.
  std::string m = read_file(area / "zelvic.msg");
  uint8_t* p = reinterpret_cast<uint8_t*>(m.data());
  util::put_text(p + 0, 36, "OtherMailer");
  util::put16(p + 168, 42);
  util::put16(p + 178, 2);  // origin zone
  util::put16(p + 182, 7);  // origin point
  util::put_text(p + 144, 20, "old date");
  write_file(area / "zelvic.msg", m);

  ASSERT_TRUE(echo::hwm_store(d, "C:\\ECHO\\FOO", 58));
  std::string after = read_file(area / "zelvic.msg");
  // The text behind the header is gone: the file now ends after byte 190.
  ASSERT_EQ(after.size(), 190u);
  const uint8_t* q = bytes(after);
  EXPECT_EQ(util::get16(q + 184), 58);
  // The sender's name and the origin node at 168 survive. The mark and the date are renewed, and
  // the zone and point words go back to 0 although 2 and 7 had been put there.
  EXPECT_EQ(util::get_text(q + 0, 36), "OtherMailer");
  EXPECT_EQ(util::get16(q + 168), 42);
  EXPECT_EQ(util::get16(q + 166), 0xFFFF);
  EXPECT_EQ(util::get16(q + 186), 9);
  EXPECT_EQ(util::get16(q + 178), 0);
  EXPECT_EQ(util::get16(q + 182), 0);
  EXPECT_EQ(util::get_text(q + 144, 20), echo::hwm_date_text(h.host().clock().local_time()));
  EXPECT_EQ(screen(), "");
}

TEST_F(HighWaterMarks, AShortMarkerFileIsCompletedWithZeros) {
  // 100 bytes end inside the subject field, which runs from 72 to 144.
  write_file(area / "ZELVIC.MSG", std::string(100, 'x'));
  run::Door& d = start();
  ASSERT_TRUE(echo::hwm_store(d, "C:\\ECHO\\FOO", 12));
  EXPECT_NE(screen().find("Error reading C:\\ECHO\\FOO\\zelvic.msg - 100"), std::string::npos) << screen();
  EXPECT_EQ(names_in(area), std::vector<std::string>{"ZELVIC.MSG"}) << "found whatever its case";
  std::string m = read_file(area / "ZELVIC.MSG");
  ASSERT_EQ(m.size(), 190u);
  EXPECT_EQ(m.substr(0, 100), std::string(100, 'x'));
  // Bytes 100 to 143 and 164 to 183 were not in the file and come out as zeros. The 20 bytes
  // between them are the date field and are left out of the check.
  EXPECT_EQ(m.substr(100, 44), std::string(44, '\0'));
  EXPECT_EQ(m.substr(164, 20), std::string(20, '\0'));
  EXPECT_EQ(util::get16(bytes(m) + 184), 12);
  // The attribute is 0 and not the 9 of a new marker, because this file already existed and its
  // header was completed from zeros.
  EXPECT_EQ(util::get16(bytes(m) + 186), 0);
}

TEST(MarkDate, WeekdayDayMonthYearHourMinute) {
  struct Case {
    int year, month, day, hour, minute;
    const char* text;
  } cases[] = {
      {1994, 11, 27, 13, 5, "Sun 27 Nov 94 13:05"},
      {2001, 3, 5, 9, 0, "Mon  5 Mar 01 09:00"},
      {2000, 1, 1, 0, 0, "Sat  1 Jan 00 00:00"},
      {2025, 12, 31, 23, 59, "Wed 31 Dec 25 23:59"},
  };
  // The day is padded with a blank and the hour and minute with zeros: 5 March 2001 at nine gives
  // "Mon  5 Mar 01 09:00".
  for (const Case& c : cases) {
    std::time_t t = std::time_t(local_ms(c.year, c.month, c.day, c.hour, c.minute) / 1000);
    std::tm tm{};
    // Goes back through local time, the same zone local_ms started from, so the result does not
    // depend on where the test runs.
    localtime_r(&t, &tm);
    EXPECT_EQ(echo::hwm_date_text(tm), c.text);
  }
}

TEST_F(HighWaterMarks, ReadingTheMarks) {
  // 300 is 0x012C, so both bytes of the word have to be read.
  write_file(area / "1.MSG", marker_file(300));
  run::Door& d = start();
  EXPECT_EQ(echo::hwm_read(d, "C:\\ECHO\\FOO", echo::HwmMark::tosser), 300) << "found whatever its case";
  // No marker is nullopt and not 0, which lets a caller tell it from a mark that stands at 0.
  EXPECT_EQ(echo::hwm_read(d, "C:\\ECHO\\FOO", echo::HwmMark::door), std::nullopt);
  EXPECT_EQ(echo::hwm_read(d, "C:\\ECHO\\BAR", echo::HwmMark::tosser), std::nullopt);
  EXPECT_EQ(screen(), "") << "a missing marker file is no fault";

  write_file(area / "zelvic.msg", marker_file(0, 100));
  EXPECT_EQ(echo::hwm_read(d, "C:\\ECHO\\FOO", echo::HwmMark::door), std::nullopt);
  EXPECT_EQ(screen(), "Error corrupt C:\\ECHO\\FOO\\zelvic.msg file (100)\r\n\n");  // the host adds a LF to CR

  // More than a header is fine, as real markers carry text. 0xFFFE checks that a high mark is not
  // taken for a negative number.
  write_file(area / "zelvic.msg", marker_file(0xFFFE, 400));
  EXPECT_EQ(echo::hwm_read(d, "C:\\ECHO\\FOO", echo::HwmMark::door), 0xFFFE);
}

TEST_F(HighWaterMarks, ASquishBaseKeepsTheDoorsMarkBesideItInLowerCase) {
  h.options().settings.keep_case = true;
  fs::create_directories(h.options().settings.dir / "sq");
  run::Door& keeps = start();  // the harness's door keeps the case of new names, as the board says
  // The $ is dropped and only the last part of the path goes to lower case; the directory keeps
  // its capitals.
  EXPECT_EQ(echo::hwm_file_name("$C:\\SQ\\FOOBASE", echo::HwmMark::door), "C:\\SQ\\foobase.zel");
  // There is no tosser's marker for a Squish base, so the name is empty and the read below answers
  // nullopt.
  EXPECT_EQ(echo::hwm_file_name("$C:\\SQ\\FOOBASE", echo::HwmMark::tosser), "");
  EXPECT_EQ(echo::hwm_file_name("C:\\ECHO\\FOO\\", echo::HwmMark::tosser), "C:\\ECHO\\FOO\\1.msg");

  ASSERT_TRUE(echo::hwm_store(keeps, "$C:\\SQ\\FOOBASE", 9));
  EXPECT_EQ(names_in(h.options().settings.dir / "sq"), std::vector<std::string>{"foobase.zel"});
  EXPECT_EQ(echo::hwm_read(keeps, "$C:\\SQ\\FOOBASE", echo::HwmMark::door), 9);
  EXPECT_EQ(echo::hwm_read(keeps, "$C:\\SQ\\FOOBASE", echo::HwmMark::tosser), std::nullopt);
  ASSERT_TRUE(echo::hwm_store(keeps, "C:\\ECHO\\FOO", 3));
  EXPECT_EQ(names_in(area), std::vector<std::string>{"zelvic.msg"});
}

TEST_F(HighWaterMarks, AStoreWaitsForAReaderAndGivesUpWhenItStaysLocked) {
  write_file(area / "zelvic.msg", marker_file(40));
  run::Door& d = start();
  {
    // Reading while denying write is how another node would hold the marker, so the door's open
    // for writing must fail until release.
    OtherProgram node2(area / "zelvic.msg", echo::kOpenRead, echo::kDenyWrite);
    ASSERT_TRUE(node2.holds());
    int64_t from = h.host().elapsed_ms();
    // The lock is let go once five seconds have passed on the host's clock. The store can succeed
    // only by waiting in a way that moves that clock; a single attempt would fail.
    h.host().on_clock_moved = [&] {
      if (h.host().elapsed_ms() - from >= 5000) node2.release();
    };
    ASSERT_TRUE(echo::hwm_store(d, "C:\\ECHO\\FOO", 41));
    EXPECT_EQ(util::get16(bytes(read_file(area / "zelvic.msg")) + 184), 41);
    // The callback refers to node2 and from, which end with this block, so it must be taken off
    // before they do.
    h.host().on_clock_moved = nullptr;
  }
  OtherProgram node3(area / "zelvic.msg", echo::kOpenRead, echo::kDenyWrite);
  ASSERT_TRUE(node3.holds());
  screen_before = h.host().screen().size();
  // Nothing releases node3, so the store runs out of tries and returns false instead of waiting
  // for ever.
  EXPECT_FALSE(echo::hwm_store(d, "C:\\ECHO\\FOO", 42));
  EXPECT_NE(screen().find("Error #2 open C:\\ECHO\\FOO\\zelvic.msg\r\n"), std::string::npos) << screen();
  EXPECT_EQ(util::get16(bytes(read_file(area / "zelvic.msg")) + 184), 41) << "the mark stays as it was";
  // Still 190 bytes: the failed store did not cut the file either.
  EXPECT_EQ(read_file(area / "zelvic.msg").size(), 190u);
}

// Anyone who may write into the area could put a link under a marker's name: the door neither
// reads through it nor writes (or truncates) what it points to, also when it points nowhere.
TEST_F(HighWaterMarks, MarkerFilesThatAreLinksAreLeftAlone) {
  const fs::path outside = h.options().settings.dir / "precious";
  // Mark 77 and a length of 400 make damage visible: reading through the link would answer 77, and
  // a store through it would change the mark or the length.
  write_file(outside, marker_file(77, 400));
  fs::create_symlink(outside, area / "zelvic.msg");
  fs::create_symlink(outside, area / "1.msg");
  run::Door& d = start();
  EXPECT_EQ(echo::hwm_read(d, "C:\\ECHO\\FOO", echo::HwmMark::tosser), std::nullopt);
  EXPECT_EQ(echo::hwm_read(d, "C:\\ECHO\\FOO", echo::HwmMark::door), std::nullopt);
  EXPECT_NE(screen().find("C:\\ECHO\\FOO\\1.msg is not a plain file and was left alone.\r\n"), std::string::npos)
      << screen();
  EXPECT_FALSE(echo::hwm_store(d, "C:\\ECHO\\FOO", 5));
  EXPECT_EQ(read_file(outside), marker_file(77, 400));

  fs::remove(outside);  // a link that points nowhere is not made into a file either
  // Opening for creation through a dangling link would make the target, so the store has to refuse
  // here as well.
  EXPECT_FALSE(echo::hwm_store(d, "C:\\ECHO\\FOO", 5));
  EXPECT_FALSE(fs::exists(outside));
}

TEST_F(HighWaterMarks, AStoreIntoAMissingDirectoryIsReported) {
  run::Door& d = start();
  EXPECT_FALSE(echo::hwm_store(d, "C:\\ECHO\\GONE", 5));
  EXPECT_EQ(screen(), "Could not store High Water Mark for area 'C:\\ECHO\\GONE\\zelvic.msg'\r\n\n");
  // The store does not create the missing directory.
  EXPECT_FALSE(fs::exists(h.options().settings.dir / "echo" / "gone"));
}

TEST_F(HighWaterMarks, TheScanTakesTheHighestNumberAndRemovesOnlyAbandonedNullMessages) {
  run::Door& d = start();
  int64_t now = now_ms();
  // Ten minutes untouched is long enough for a null message to count as abandoned; the 30 seconds
  // and four minutes below are not.
  int64_t old = now - 10 * 60 * 1000;
  struct File {
    const char* name;
    size_t size;
    int64_t mtime;
    bool stays;
  } files[] = {
      {"1.msg", 190, old, true},       // the tosser's mark: a whole header
      {"2.msg", 191, old, false},      // a header and one byte: null
      {"3.msg", 500, old, true},
      {"7.MSG", 189, old, false},      // null, whatever the case of its name
      {"9.msg", 0, now - 30 * 1000, true},    // just created by the tosser, not yet written
      {"12.msg", 10, now - 4 * 60 * 1000, true},
      {"14.msg", 0, now + 60 * 1000, true},  // written by a node whose clock runs ahead
      {"zelvic.msg", 190, old, true},
      {"README.MSG", 900, old, true},
      {"40.txt", 500, old, true},
      {"25.msg.bak", 500, old, true},
  };
  for (const File& f : files) {
    message_file(area / f.name, f.size);
    set_mtime(area / f.name, f.mtime);
  }
  // The name would give 60, so a scan that did not check the file type would answer 60 and not 3.
  fs::create_directories(area / "60.msg");  // not an ordinary file

  // 3.msg is the highest real message. 7.MSG is null and deleted, and 9, 12 and 14 are too short
  // to count even though they stay.
  EXPECT_EQ(echo::msg_scan_highest(d, "C:\\ECHO\\FOO"), 3u);
  for (const File& f : files) EXPECT_EQ(fs::exists(area / f.name), f.stays) << f.name;
  EXPECT_EQ(screen(), "Deleting NULL message 2.msg\r\n\nDeleting NULL message 7.MSG\r\n\n");

  // Once it has lain untouched long enough, the scan takes it for abandoned.
  h.host().clock().advance_ms(echo::kNullMessageQuietMs);
  screen_before = h.host().screen().size();
  EXPECT_EQ(echo::msg_scan_highest(d, "C:\\ECHO\\FOO"), 3u);
  EXPECT_FALSE(fs::exists(area / "9.msg"));
  EXPECT_FALSE(fs::exists(area / "12.msg"));
  EXPECT_TRUE(fs::exists(area / "14.msg"));
}

// A large area's files are looked at by several threads: what the scan finds and removes, and
// the order the caller is told in, are those of one look after the other.
TEST_F(HighWaterMarks, TheScanOfALargeAreaIsThatOfASmallOne) {
  run::Door& d = start();
  const int64_t old = now_ms() - 10 * 60 * 1000;
  std::vector<std::string> nulls;
  for (int n = 2; n <= 900; ++n) {
    const std::string name = std::to_string(n) + ".msg";
    // The null ones are 97, 194 and so on up to 873, and 900. Since 900 is null, the highest
    // number must fall back to 899.
    const bool null = n % 97 == 0 || n == 900;  // in every thread's share, and the highest number
    message_file(area / name, null ? 191 : 400);
    set_mtime(area / name, old);
    if (null) nulls.push_back(name);
  }
  // Name order is by characters, not by number: 194.msg comes first and 97.msg last, after
  // 900.msg.
  std::sort(nulls.begin(), nulls.end());  // in name order, as the directory is gone through
  std::string told;
  for (const std::string& name : nulls) told += "Deleting NULL message " + name + "\r\n\n";

  EXPECT_EQ(echo::msg_scan_highest(d, "C:\\ECHO\\FOO"), 899u);
  EXPECT_EQ(screen(), told);
  for (int n = 2; n <= 900; ++n)
    EXPECT_EQ(fs::exists(area / (std::to_string(n) + ".msg")), n % 97 != 0 && n != 900) << n;
}

TEST_F(HighWaterMarks, TheScanOfAnAreaWithoutMessages) {
  // The door's own marker has no number for a name, so an area holding nothing else scans as 0,
  // like a missing directory.
  write_file(area / "zelvic.msg", marker_file(5));
  run::Door& d = start();
  EXPECT_EQ(echo::msg_scan_highest(d, "C:\\ECHO\\FOO"), 0u);
  EXPECT_EQ(echo::msg_scan_highest(d, "C:\\ECHO\\GONE"), 0u);
  EXPECT_EQ(screen(), "");

  // Cut to 16 bits, 65536 would be 0 and 126 would win.
  message_file(area / "65536.msg", 400);
  message_file(area / "126.msg", 400);
  EXPECT_EQ(echo::msg_scan_highest(d, "c:\\echo\\foo"), 65536u) << "numbers are not cut to 16 bits";
}

}  // namespace
