// The QWK date texts of echo messages and the widening of a Squish area's 16-bit read pointer.
#include <gtest/gtest.h>

#include <cctype>

#include <string>

#include "echo/read_pointer.h"
#include "qwk/fido_date.h"

namespace {

// 22 December 2025, 10:40 UTC: the clock's local time is the board's (the tests run in UTC).
util::VirtualClock clock_at_start(1766400000000);

struct DateCase {
  std::string date_time;  // the 20-character field, NULs included
  std::string date, time;
};

class FidoDate : public ::testing::TestWithParam<DateCase> {};

TEST_P(FidoDate, ReadsBothLayoutsAndFallsBackToNow) {
  const DateCase& c = GetParam();
  std::tm now = clock_at_start.local_time();
  char today[40], hour[32];  // wide enough for any int
  std::snprintf(today, sizeof today, "%02d-%02d-%02d", now.tm_mon + 1, now.tm_mday, now.tm_year % 100);
  std::snprintf(hour, sizeof hour, "%02d:%02d", now.tm_hour, now.tm_min);
  qwk::QwkDateText t = qwk::fido_date_text(c.date_time, clock_at_start);
  EXPECT_EQ(t.date, c.date.empty() ? today : c.date);
  EXPECT_EQ(t.time, c.time.empty() ? hour : c.time);
}

INSTANTIATE_TEST_SUITE_P(
    Layouts, FidoDate,
    ::testing::Values(DateCase{std::string("05 Mar 94  21:07:33\0", 20), "03-05-94", "21:07"},
                      DateCase{std::string("Sat  5 Mar 94 21:07\0", 20), "03-05-94", "21:07"},
                      DateCase{std::string("27 nov 94  13:05:00\0", 20), "11-27-94", "13:05"},
                      // the field need not end with a NUL
                      DateCase{"31 Dec 99  23:59:59 ", "12-31-99", "23:59"},
                      DateCase{"Mon 15 Jan 01 09:00 ", "01-15-01", "09:00"},
                      // a month name that is none of the twelve: the date of now, as for a
                      // text of neither layout
                      DateCase{std::string("05 Xyz 94  21:07:33\0", 20), "", ""},
                      DateCase{"1994-03-05 21:07:33", "", ""}, DateCase{std::string(20, '\0'), "", ""},
                      DateCase{"", "", ""}),
    [](const auto& info) {
      std::string name;
      for (char c : info.param.date_time) name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
      return std::to_string(info.index) + "_" + name;
    });

TEST(SquishDate, DosWordsGiveTheQwkTexts) {
  // 1 January 2001, 00:00; 5 March 1994, 21:07
  EXPECT_EQ(qwk::squish_date_text({uint16_t(1 + 1 * 32 + 21 * 512), 0}).date, "01-01-01");
  qwk::QwkDateText t = qwk::squish_date_text({uint16_t(5 + 3 * 32 + 14 * 512), uint16_t(21 * 2048 + 7 * 32 + 16)});
  EXPECT_EQ(t.date, "03-05-94");
  EXPECT_EQ(t.time, "21:07");
}

struct WidenCase {
  uint16_t stored;
  uint32_t highest_uid;
  uint32_t uid;
};

class ReadPointer : public ::testing::TestWithParam<WidenCase> {};

TEST_P(ReadPointer, WidensAgainstTheHighestUid) {
  const WidenCase& c = GetParam();
  EXPECT_EQ(echo::widen_read_pointer(c.stored, c.highest_uid), c.uid);
}

INSTANTIATE_TEST_SUITE_P(Cases, ReadPointer,
                         ::testing::Values(WidenCase{0, 70000, 0},             // never read
                                           WidenCase{100, 500, 100},           // below 65536
                                           WidenCase{500, 500, 500},           // read to the end
                                           WidenCase{600, 500, 600},           // above every uid
                                           WidenCase{65530, 65540, 65530},     // just below the crossing
                                           WidenCase{3, 65540, 65539},         // just past it
                                           WidenCase{65535, 65540, 65535},     // uid 65536 kept as 0xFFFF
                                           WidenCase{10, 65540, 10},                // not 65546, which is not there yet
                                           WidenCase{65535, 200000, 196607},
                                           WidenCase{1000, 200000, 197608}),
                         [](const auto& info) {
                           return "stored_" + std::to_string(info.param.stored) + "_highest_" +
                                  std::to_string(info.param.highest_uid);
                         });

TEST(ReadPointer, NarrowsToTheLowBitsAndNeverToZero) {
  EXPECT_EQ(echo::narrow_read_pointer(0), 0);
  EXPECT_EQ(echo::narrow_read_pointer(37), 37);
  EXPECT_EQ(echo::narrow_read_pointer(65535), 0xFFFF);
  EXPECT_EQ(echo::narrow_read_pointer(65536), 0xFFFF);
  EXPECT_EQ(echo::narrow_read_pointer(65537), 1);
  EXPECT_EQ(echo::narrow_read_pointer(131072), 0xFFFF);
  // Round trip: every uid comes back, except a multiple of 65536 which comes back one lower.
  for (uint32_t uid : {1u, 65535u, 65537u, 99999u, 131071u})
    EXPECT_EQ(echo::widen_read_pointer(echo::narrow_read_pointer(uid), uid + 100), uid);
  EXPECT_EQ(echo::widen_read_pointer(echo::narrow_read_pointer(131072), 131072 + 100), 131071u);
}

}  // namespace
