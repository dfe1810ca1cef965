/*
 * Converts message uids to 16-bit read pointers and back.
 */
#include "echo/read_pointer.h"

namespace echo {

// Highest 0x20010 and stored 0xFFF0 give 0x2FFF0, which is too high, so 0x1FFF0.
uint32_t widen_read_pointer(uint16_t stored, uint32_t highest_uid) {
  if (stored == 0) return 0;
  uint32_t uid = (highest_uid & ~uint32_t(0xFFFF)) | stored;
  if (uid <= highest_uid) return uid;
  if (uid >= 0x10000) return uid - 0x10000;
  return stored;
}

uint16_t narrow_read_pointer(uint32_t uid) {
  if (uid == 0) return 0;
  uint16_t low = uint16_t(uid & 0xFFFF);
  return low == 0 ? uint16_t(0xFFFF) : low;
}

}  // namespace echo
