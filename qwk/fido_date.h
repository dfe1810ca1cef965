// The QWK date and time texts ("MM-DD-YY", "HH:MM") of an echo message: from the DateTime text
// of a stored message, or from the DOS date and time words of a Squish message.
#pragma once

#include <string>
#include <string_view>

#include "squish/kit.h"
#include "util/clock.h"

namespace qwk {

struct QwkDateText {
  std::string date;  // "%02d-%02d-%02d": month, day, year modulo 100
  std::string time;  // "%02d:%02d": hour, minute
};

// A stored message's 20-character DateTime field (it need not end with a NUL).  Two layouts are
// read: "05 Mar 94  21:07:33" and "Sat  5 Mar 94 21:07".  A text of neither layout, or whose
// month name is none of the twelve, gives the current local date and time.
QwkDateText fido_date_text(std::string_view date_time, const util::Clock& clock);

// A Squish message's date written: the DOS date word (day in bits 0-4, month 5-8, year - 1980
// 9-15) and time word (minute 5-10, hour 11-15).
QwkDateText squish_date_text(const squish::DosStamp& written);

}  // namespace qwk
