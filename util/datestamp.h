// The host's date and time words and their calendar view.
//
// Day numbers count from 1 January 1900 (day 1) with the host's leap rule (every year divisible
// by 4, 1900 included); the time word is hour * 128 + minute.  Every date whose day number fits in
// 16 bits can be made and read (1 January 1900 to 4 June 2079).
#pragma once

#include <cstdint>
#include <string>

#include "util/clock.h"

namespace util {

struct DateStamp {
  uint16_t day_number = 0;   // 0 = no date
  uint16_t packed_time = 0;  // hour * 128 + minute
  uint16_t year = 0;
  uint16_t month = 0;
  uint16_t day = 0;
  uint16_t hour = 0;
  uint16_t minute = 0;
  std::string text;  // "%02d/%02d/%02d %02d:%02d": month, day, year % 100, hour, minute
};

// Fills every field from the current local date and time.
void datestamp_now(DateStamp& stamp, const Clock& clock);

// Completes the calendar fields and the text from the day number and packed time; a day number
// of 0 stands for the current date and time.
void datestamp_text(DateStamp& stamp, const Clock& clock);

// The date in full for the host's own listings: "2026-12-24 09:16" (the calendar fields).
std::string full_date_text(const DateStamp& stamp);

// The day number of a calendar date; 0 when it lies outside the 16-bit range.
uint16_t day_number_of(int year, int month, int day);

inline uint16_t packed_time_of(int hour, int minute) { return uint16_t(hour * 128 + minute); }

// A day number with a time word.
struct DayTime {
  uint16_t day_number = 0;
  uint16_t packed_time = 0;
};

// The minute after `day_number` and `packed_time`: minute 59 carries into the next hour, 23:59
// into 00:00 of the next day (and so into the month and the year).  The last minute of day 65535
// has none after it and is answered as it is.
DayTime minute_after(uint16_t day_number, uint16_t packed_time);

}  // namespace util
