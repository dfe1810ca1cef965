// Far addresses into the host's shared memory image.
//
// The image is a row of 64 KiB segments; segment:offset names byte segment * 65536 + offset.  An
// address handed to the host is 32 bits, offset word first, then segment word.  Every access is
// bounds-checked: a read outside the image gives zeros, a write outside it is dropped.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace wire {

struct FarPtr {
  uint16_t segment = 0;
  uint16_t offset = 0;

  static FarPtr from_dword(uint32_t v) { return {uint16_t(v >> 16), uint16_t(v)}; }
  uint32_t dword() const { return uint32_t(segment) << 16 | offset; }
  uint64_t linear() const { return uint64_t(segment) * 65536 + offset; }
  // The address `n` bytes on; like the host's own tables, a record stays within its segment.
  FarPtr plus(uint32_t n) const { return {segment, uint16_t(offset + n)}; }
  bool operator==(const FarPtr&) const = default;
};

class FarMemory {
 public:
  explicit FarMemory(std::span<uint8_t> image) : image_(image) {}

  size_t size() const { return image_.size(); }
  bool valid(FarPtr p, size_t n) const { return p.linear() + n <= image_.size(); }
  // A pointer to n bytes at p, or nullptr when they do not all lie in the image.
  uint8_t* at(FarPtr p, size_t n) { return valid(p, n) ? image_.data() + p.linear() : nullptr; }
  const uint8_t* at(FarPtr p, size_t n) const { return valid(p, n) ? image_.data() + p.linear() : nullptr; }

  uint8_t read8(FarPtr p) const;
  uint16_t read16(FarPtr p) const;
  uint32_t read32(FarPtr p) const;
  void write8(FarPtr p, uint8_t v);
  void write16(FarPtr p, uint16_t v);
  void write32(FarPtr p, uint32_t v);
  // A NUL-terminated text of at most `width` bytes.
  std::string read_text(FarPtr p, size_t width) const;
  // Text cut to width - 1 characters, NUL-filled to width.
  void write_text(FarPtr p, size_t width, std::string_view text);
  bool read(FarPtr p, void* dst, size_t n) const;
  bool write(FarPtr p, const void* src, size_t n);
  void fill(FarPtr p, uint8_t value, size_t n);

 private:
  std::span<uint8_t> image_;
};

}  // namespace wire
