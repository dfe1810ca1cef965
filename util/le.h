// Little-endian access to fixed byte layouts.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

namespace util {

inline uint16_t get16(const uint8_t* p) { return uint16_t(p[0] | (p[1] << 8)); }
inline uint32_t get32(const uint8_t* p) {
  return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}
inline void put16(uint8_t* p, uint16_t v) {
  p[0] = uint8_t(v);
  p[1] = uint8_t(v >> 8);
}
inline void put32(uint8_t* p, uint32_t v) {
  put16(p, uint16_t(v));
  put16(p + 2, uint16_t(v >> 16));
}
inline void put64(uint8_t* p, uint64_t v) {
  put32(p, uint32_t(v));
  put32(p + 4, uint32_t(v >> 32));
}

// 16-bit words one after another, as a message of the host's mailboxes carries them.
inline std::vector<uint8_t> le_words(std::initializer_list<uint16_t> words) {
  std::vector<uint8_t> out;
  out.reserve(words.size() * 2);
  for (uint16_t w : words) {
    out.push_back(uint8_t(w));
    out.push_back(uint8_t(w >> 8));
  }
  return out;
}

// A NUL-terminated text field of `width` bytes; reads stop at the first NUL or the width.
inline std::string get_text(const uint8_t* p, size_t width) {
  if (width == 0) return {};
  const void* nul = std::memchr(p, 0, width);
  const size_t n = nul ? size_t(static_cast<const uint8_t*>(nul) - p) : width;
  return std::string(reinterpret_cast<const char*>(p), n);
}

// Writes `text` into a field of `width` bytes, cut to width - 1 characters and NUL-filled.
inline void put_text(uint8_t* p, size_t width, std::string_view text) {
  if (width == 0) return;
  size_t n = std::min(text.size(), width - 1);
  std::memcpy(p, text.data(), n);
  std::memset(p + n, 0, width - n);
}

}  // namespace util
