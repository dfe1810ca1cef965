// The caller's high message pointers: what [S] and a confirmed download set.
#pragma once

#include <array>
#include <cstdint>

namespace door {
struct Door;
}

namespace echo {

struct HighPointerRecord {
  std::array<uint16_t, 20> network_flags{};
  uint16_t email_flag = 0;
  uint16_t public_flag = 0;
  uint16_t bulletin_flag = 0;
  uint16_t files_flag = 0;
  uint32_t download_time = 0;  // seconds since 1 January 1970
  uint16_t scan_date = 0;      // host day number
  uint16_t scan_time = 0;      // host time word
};

int set_high_pointers(door::Door& d, const HighPointerRecord& record);

}  // namespace echo
