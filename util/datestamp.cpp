/*
 * Converts between calendar dates and the host's day number and time word. Going forward, the days
 * before the year, the lengths of the earlier months and the day are added up; going back, the
 * year and then the month are taken off the day number less one. Both directions share year_start
 * and month_length and so keep one leap rule. The text is made last, from the filled calendar
 * fields.
 */
#include "util/datestamp.h"

#include <cstdio>

namespace util {
namespace {

constexpr int kMonthDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};

bool leap(int y) { return y % 4 == 0; }  // y counts from 1900, which the host takes as a leap year

int month_length(int y, int month_index) {
  return month_index == 1 && leap(y) ? 29 : kMonthDays[month_index];
}

// Days before year y (y = year - 1900).
long year_start(int y) { return 365L * y + (y + 3) / 4; }

void make_text(DateStamp& s) {
  char buf[32];
  // Two digits of the year, as every date the door shows or writes has them: 2026 is "26".
  std::snprintf(buf, sizeof buf, "%02d/%02d/%02d %02d:%02d", s.month, s.day, s.year % 100, s.hour,
                s.minute);
  s.text = buf;
}

}  // namespace

std::string full_date_text(const DateStamp& s) {
  char buf[40];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d", s.year, s.month, s.day, s.hour, s.minute);
  return buf;
}

uint16_t day_number_of(int year, int month, int day) {
  int y = year >= 1900 ? year - 1900 : year;
  if (y < 0 || month < 1 || month > 12) return 0;
  // For 1 March 1900, year_start(0) is 0; adding day 1 and then 31 and 29 gives 61.
  long n = year_start(y) + day;
  for (int m = 0; m < month - 1; ++m) n += month_length(y, m);
  return n > 0xFFFF ? 0 : uint16_t(n);
}

DayTime minute_after(uint16_t day_number, uint16_t packed_time) {
  int hour = packed_time / 128, minute = packed_time % 128;
  if (++minute >= 60) {
    minute = 0;
    if (++hour >= 24) {
      if (day_number == 0xFFFF) return {day_number, packed_time};
      hour = 0;
      ++day_number;
    }
  }
  return {day_number, packed_time_of(hour, minute)};
}

void datestamp_now(DateStamp& s, const Clock& clock) {
  std::tm tm = clock.local_time();
  s.year = uint16_t(tm.tm_year + 1900);
  s.month = uint16_t(tm.tm_mon + 1);
  s.day = uint16_t(tm.tm_mday);
  s.hour = uint16_t(tm.tm_hour);
  s.minute = uint16_t(tm.tm_min);
  s.day_number = day_number_of(s.year, s.month, s.day);
  s.packed_time = packed_time_of(s.hour, s.minute);
  make_text(s);
}

void datestamp_text(DateStamp& s, const Clock& clock) {
  if (s.day_number == 0) {
    datestamp_now(s, clock);
    return;
  }
  long d = long(s.day_number) - 1;
  // No year is longer than 366 days, so this guess is never too late and the loop only steps up.
  // Day 367 gives d = 366 and y = 1; year_start(1) is 366, which leaves 1 January 1901.
  int y = int(d / 366);
  while (year_start(y + 1) <= d) ++y;
  d -= year_start(y);
  int m = 0;
  while (m < 11 && d >= month_length(y, m)) d -= month_length(y, m++);
  s.year = uint16_t(y + 1900);
  s.month = uint16_t(m + 1);
  s.day = uint16_t(d + 1);
  s.minute = s.packed_time & 63;
  s.hour = (s.packed_time & 0x0F80) / 128;
  make_text(s);
}

}  // namespace util
