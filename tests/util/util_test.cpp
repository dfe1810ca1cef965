// Dates, DOS paths and text files.
#include <gtest/gtest.h>

#include <fstream>

#include "tests/support/door_harness.h"
#include "util/datestamp.h"
#include "util/door_command_line.h"
#include "util/dos_path.h"
#include "util/text_file.h"

namespace {

struct DayCase {
  uint16_t day_number;
  uint16_t packed_time;
  int year, month, day, hour, minute;
  const char* text;
};

class DateStampText : public ::testing::TestWithParam<DayCase> {};

TEST_P(DateStampText, BothWays) {
  const auto& c = GetParam();
  util::VirtualClock clock;
  util::DateStamp s;
  s.day_number = c.day_number;
  s.packed_time = c.packed_time;
  util::datestamp_text(s, clock);
  EXPECT_EQ(s.year, c.year);
  EXPECT_EQ(s.month, c.month);
  EXPECT_EQ(s.day, c.day);
  EXPECT_EQ(s.hour, c.hour);
  EXPECT_EQ(s.minute, c.minute);
  EXPECT_EQ(s.text, c.text);
  char full[24];
  std::snprintf(full, sizeof full, "%04d-%02d-%02d %02d:%02d", c.year, c.month, c.day, c.hour, c.minute);
  EXPECT_EQ(util::full_date_text(s), full);
  EXPECT_EQ(util::day_number_of(c.year, c.month, c.day), c.day_number);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DateStampText,
    ::testing::Values(DayCase{1, 0, 1900, 1, 1, 0, 0, "01/01/00 00:00"},
                      DayCase{60, 0, 1900, 2, 29, 0, 0, "02/29/00 00:00"},
                      DayCase{61, 0, 1900, 3, 1, 0, 0, "03/01/00 00:00"},
                      DayCase{367, 0, 1901, 1, 1, 0, 0, "01/01/01 00:00"},
                      DayCase{1462, 0, 1904, 1, 1, 0, 0, "01/01/04 00:00"},
                      DayCase{36526, 1234, 2000, 1, 1, 9, 18, "01/01/00 09:18"},
                      DayCase{43465, 0, 2018, 12, 31, 0, 0, "12/31/18 00:00"},
                      DayCase{43466, 0, 2019, 1, 1, 0, 0, "01/01/19 00:00"},
                      DayCase{45285, 5 * 128 + 30, 2023, 12, 25, 5, 30, "12/25/23 05:30"},
                      DayCase{45351, 0, 2024, 2, 29, 0, 0, "02/29/24 00:00"},
                      DayCase{46378, 23 * 128 + 59, 2026, 12, 22, 23, 59, "12/22/26 23:59"},
                      DayCase{47483, 0, 2029, 12, 31, 0, 0, "12/31/29 00:00"},
                      DayCase{65535, 0, 2079, 6, 4, 0, 0, "06/04/79 00:00"}),
    [](const auto& info) { return "day" + std::to_string(info.param.day_number); });

TEST(DateStamp, NowOnTodaysClock) {
  setenv("TZ", "UTC", 1);
  tzset();
  util::VirtualClock clock(1797935400000);  // 22 December 2026, 10:30 UTC
  util::DateStamp s;
  util::datestamp_now(s, clock);
  EXPECT_EQ(s.day_number, util::day_number_of(2026, 12, 22));
  EXPECT_NE(s.day_number, 0);
  EXPECT_EQ(s.packed_time, 10 * 128 + 30);
  EXPECT_EQ(s.text, "12/22/26 10:30");
  // Day 0 is the current date and time again.
  util::DateStamp zero;
  util::datestamp_text(zero, clock);
  EXPECT_EQ(zero.day_number, s.day_number);
  EXPECT_EQ(util::day_number_of(2079, 6, 5), 0);
}

// The minute after a stored time carries into the hour, the day, the month and the year.
TEST(DateStamp, MinuteAfterCarries) {
  util::VirtualClock clock;
  auto text = [&](util::DayTime t) {
    util::DateStamp s;
    s.day_number = t.day_number;
    s.packed_time = t.packed_time;
    util::datestamp_text(s, clock);
    return s.text;
  };
  struct Case {
    int year, month, day, hour, minute;
    const char* after;
  };
  const Case cases[] = {
      {2026, 12, 31, 21, 58, "12/31/26 21:59"}, {2026, 12, 31, 21, 59, "12/31/26 22:00"},
      {2026, 12, 31, 23, 59, "01/01/27 00:00"}, {2026, 6, 30, 23, 59, "07/01/26 00:00"},
      {2024, 2, 28, 23, 59, "02/29/24 00:00"},  {2024, 2, 29, 23, 59, "03/01/24 00:00"},
      {2026, 2, 28, 23, 59, "03/01/26 00:00"},  {2026, 3, 1, 0, 0, "03/01/26 00:01"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.after);
    const uint16_t day = util::day_number_of(c.year, c.month, c.day);
    EXPECT_EQ(text(util::minute_after(day, util::packed_time_of(c.hour, c.minute))), c.after);
  }
  // The last minute the words can hold has none after it.
  const util::DayTime last = util::minute_after(0xFFFF, util::packed_time_of(23, 59));
  EXPECT_EQ(last.day_number, 0xFFFF);
  EXPECT_EQ(last.packed_time, util::packed_time_of(23, 59));
}

TEST(TextReader, LimitAndLineEnds) {
  // The rest of a line past the limit is dropped; a line that just fills it is whole.
  util::TextReader r(std::string("abcdef\r\nxy\n\r\nwxyz\r\nlast\x1atrailing"));
  std::string line;
  std::vector<std::string> got;
  while (r.read_line(line, 4)) got.push_back(line);
  EXPECT_EQ(got, (std::vector<std::string>{"abcd", "xy", "", "wxyz", "last"}));
}

TEST(DosFs, CaseInsensitiveComponentsAndDrives) {
  testing_support::TempDir dir;
  std::filesystem::create_directories(dir.path() / "Fido" / "AREA1");
  testing_support::write_file(dir.path() / "Fido" / "AREA1" / "1.msg", "");
  util::DosFs fs(dir.path() / "Fido", {{'c', dir.path()}});
  EXPECT_EQ(fs.resolve("area1\\1.MSG"), dir.path() / "Fido" / "AREA1" / "1.msg");
  EXPECT_EQ(fs.resolve("C:\\FIDO\\Area1\\1.msg"), dir.path() / "Fido" / "AREA1" / "1.msg");
  EXPECT_EQ(fs.resolve("AREA1\\NEW.MSG"), dir.path() / "Fido" / "AREA1" / "new.msg");
  // An unmapped drive letter names nothing, never the working directory.
  EXPECT_EQ(fs.resolve("Q:\\AREA1"), std::filesystem::path());
  EXPECT_EQ(fs.resolve("q:AREA1"), std::filesystem::path());
  util::DosFs keep(dir.path(), {}, true);
  EXPECT_EQ(keep.resolve("New.MSG"), dir.path() / "New.MSG");
}

// With the directory cache on, a remembered directory that went away, or was replaced by one of
// another name, is matched again: nothing is resolved into a directory that is gone.  Files are
// looked up afresh each time.
TEST(DosFs, CachedDirectoriesFollowAreasThatMoved) {
  namespace fs = std::filesystem;
  testing_support::TempDir dir;
  fs::create_directories(dir.path() / "echo" / "sq");
  util::DosFs dos(dir.path());
  util::CachedDirectories cache(dos);
  EXPECT_EQ(dos.resolve("ECHO\\SQ\\BASE.sqd"), dir.path() / "echo" / "sq" / "base.sqd");
  testing_support::write_file(dir.path() / "echo" / "sq" / "Base.SQD", "");
  EXPECT_EQ(dos.resolve("ECHO\\SQ\\BASE.sqd"), dir.path() / "echo" / "sq" / "Base.SQD");
  EXPECT_EQ(dos.resolve("ECHO\\SQ"), dir.path() / "echo" / "sq");

  // The area's directory is renamed, and a new one of another case is made.
  fs::rename(dir.path() / "echo" / "sq", dir.path() / "echo" / "old");
  fs::create_directories(dir.path() / "echo" / "Sq");
  EXPECT_EQ(dos.resolve("ECHO\\SQ\\BASE.sqd"), dir.path() / "echo" / "Sq" / "base.sqd");
  fs::remove_all(dir.path() / "echo");
  fs::create_directories(dir.path() / "Echo" / "SQ");
  EXPECT_EQ(dos.resolve("ECHO\\SQ"), dir.path() / "Echo" / "SQ");
  fs::remove_all(dir.path() / "Echo");
  EXPECT_EQ(dos.resolve("ECHO\\SQ\\x.zel"), dir.path() / "echo" / "sq" / "x.zel");
}

// A mistyped switch, or a switch with a value the door does not take, is passed over and said so;
// it never becomes the configuration directory, which would leave the door without its networks.
TEST(DoorCommandLine, AWordThatIsNoSwitchIsPassedOverAndNeverTheDirectory) {
  struct Case {
    std::vector<std::string> words;
    std::string dir;
    std::vector<std::string> passed_over;
  } cases[] = {
      {{"/zip", "C:\\DOOR"}, "C:\\DOOR", {}},
      {{"/bogus", "C:\\DOOR"}, "C:\\DOOR", {"/bogus"}},
      {{"C:\\DOOR", "/Zipp"}, "C:\\DOOR", {"/Zipp"}},
      {{"/qwke=maybe", "/keep=all", "/unpack=abc", "/posted=-1", "C:\\DOOR"}, "C:\\DOOR",
       {"/qwke=maybe", "/keep=all", "/unpack=abc", "/posted=-1"}},
      {{"/bogus"}, "", {"/bogus"}},
      {{"DOOR", "OTHER"}, "DOOR", {}},  // the first word that is none of the switches
  };
  for (const Case& c : cases) {
    util::DoorCommandLine line = util::read_door_command_line(c.words);
    EXPECT_EQ(line.config_dir, c.dir) << c.words.front();
    EXPECT_EQ(line.passed_over, c.passed_over) << c.words.front();
  }
}

}  // namespace
