// What the host keeps of a user between calls and puts into the node's UserRecord.
#pragma once

#include <cstdint>
#include <string>

namespace board {

struct UserInfo {
  std::string name;
  std::string alias;
  int16_t screen_mode = 0;
  // His terminal shows UTF-8: the host translates the door's CP437 text and his typing.
  bool utf8 = false;
  uint16_t msgbase_date = 0;
  uint16_t msgbase_time = 0;
  uint32_t bulletin_time = 0;
  uint16_t files_date = 0;
  uint64_t folder_access = ~uint64_t(0);
  uint64_t folder_skip = 0;
  uint64_t library_access = ~uint64_t(0);
  uint16_t user_flags = 0;
  std::string file_tag;
};

}  // namespace board
