/*
 * Reads and writes the image through at(), which checks the whole span first, so an access that
 * crosses the image's end moves no bytes at all. Only read_text clips to what is left.
 */
#include "wire/far_memory.h"

#include <cstring>

#include "util/le.h"

namespace wire {

uint8_t FarMemory::read8(FarPtr p) const {
  const uint8_t* b = at(p, 1);
  return b ? *b : 0;
}
// At the image's last byte this gives 0, not the low half.
uint16_t FarMemory::read16(FarPtr p) const {
  const uint8_t* b = at(p, 2);
  return b ? util::get16(b) : 0;
}
uint32_t FarMemory::read32(FarPtr p) const {
  const uint8_t* b = at(p, 4);
  return b ? util::get32(b) : 0;
}
void FarMemory::write8(FarPtr p, uint8_t v) {
  if (uint8_t* b = at(p, 1)) *b = v;
}
void FarMemory::write16(FarPtr p, uint16_t v) {
  if (uint8_t* b = at(p, 2)) util::put16(b, v);
}
void FarMemory::write32(FarPtr p, uint32_t v) {
  if (uint8_t* b = at(p, 4)) util::put32(b, v);
}

std::string FarMemory::read_text(FarPtr p, size_t width) const {
  uint64_t start = p.linear();
  // Without this test the subtraction below would wrap. With 10 bytes left and a width of 40, 10
  // are searched.
  if (start >= image_.size()) return {};
  size_t avail = std::min<uint64_t>(width, image_.size() - start);
  return util::get_text(image_.data() + start, avail);
}

void FarMemory::write_text(FarPtr p, size_t width, std::string_view text) {
  // The full width must fit, even for a shorter text.
  if (uint8_t* b = at(p, width)) util::put_text(b, width, text);
}

// On false, dst keeps its old contents; it is not zeroed.
bool FarMemory::read(FarPtr p, void* dst, size_t n) const {
  const uint8_t* b = at(p, n);
  if (!b) return false;
  std::memcpy(dst, b, n);
  return true;
}

bool FarMemory::write(FarPtr p, const void* src, size_t n) {
  uint8_t* b = at(p, n);
  if (!b) return false;
  std::memcpy(b, src, n);
  return true;
}

void FarMemory::fill(FarPtr p, uint8_t value, size_t n) {
  if (uint8_t* b = at(p, n)) std::memset(b, value, n);
}

}  // namespace wire
