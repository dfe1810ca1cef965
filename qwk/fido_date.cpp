#include "qwk/fido_date.h"

#include <cctype>
#include <ctime>

namespace qwk {
namespace {

constexpr const char* kMonths[] = {"JANUARY", "FEBRUARY", "MARCH",     "APRIL",   "MAY",      "JUNE",
                                   "JULY",    "AUGUST",   "SEPTEMBER", "OCTOBER", "NOVEMBER", "DECEMBER"};

// "%02d" of a number from 0 to 99, written at `out`.
void two_digits(char* out, int n) {
  out[0] = char('0' + n / 10);
  out[1] = char('0' + n % 10);
}

// Every number is at least 0 here, so "%02d" of it modulo 100 is two digits.
QwkDateText make(int month, int day, int year, int hour, int minute) {
  char date[] = "00-00-00", time[] = "00:00";
  two_digits(date, month % 100);
  two_digits(date + 3, day % 100);
  two_digits(date + 6, year % 100);
  two_digits(time, hour % 100);
  two_digits(time + 3, minute % 100);
  return {std::string(date, 8), std::string(time, 5)};
}

// A decimal number at `at` after optional blanks; 0 when there is none.  Only the field's own
// characters are read.
int number_at(std::string_view t, size_t at) {
  while (at < t.size() && (t[at] == ' ' || t[at] == '\t')) ++at;
  int n = 0;
  // Four digits at most, so a long run of digits cannot overflow n.
  for (int digits = 0; at < t.size() && digits < 4 && std::isdigit(static_cast<unsigned char>(t[at])); ++at, ++digits)
    n = n * 10 + (t[at] - '0');
  return n;
}

// 1 to 12, or 0 for a name that is none of the months.
int month_at(std::string_view t, size_t at) {
  // A text that ends inside the month name counts as no month and is not read past its end.
  if (at + 3 > t.size()) return 0;
  for (int m = 0; m < 12; ++m) {
    bool same = true;
    for (size_t k = 0; k < 3 && same; ++k)
      same = std::toupper(static_cast<unsigned char>(t[at + k])) == kMonths[m][k];
    if (same) return m + 1;
  }
  return 0;
}

}  // namespace

QwkDateText fido_date_text(std::string_view date_time, const util::Clock& clock) {
  std::string_view t = date_time.substr(0, 20);
  if (size_t nul = t.find('\0'); nul != std::string_view::npos) t = t.substr(0, nul);
  auto space = [&](size_t i) { return i < t.size() && t[i] == ' '; };
  if (space(2) && space(6) && space(9) && space(10)) {
    // An unknown month name leaves the branch without returning and reaches the clock below.
    if (int month = month_at(t, 3))
      return make(month, number_at(t, 0), number_at(t, 7), number_at(t, 11), number_at(t, 14));
  } else if (space(3) && space(6) && space(10) && space(13)) {
    if (int month = month_at(t, 7))
      return make(month, number_at(t, 4), number_at(t, 11), number_at(t, 14), number_at(t, 17));
  }
  // tm_mon counts from 0 and tm_year from 1900, so 1994 arrives as 94.
  std::tm now = clock.local_time();
  return make(now.tm_mon + 1, now.tm_mday, now.tm_year % 100, now.tm_hour, now.tm_min);
}

QwkDateText squish_date_text(const squish::DosStamp& written) {
  const int day = written.date & 0x1F, month = (written.date >> 5) & 0x0F, year = 1980 + (written.date >> 9);
  return make(month, day, year, written.time >> 11, (written.time >> 5) & 0x3F);
}

}  // namespace qwk
