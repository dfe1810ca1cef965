#include "util/zip_listing.h"

#include <cstdio>
#include <memory>
#include <string>

#include "util/le.h"

namespace util {
namespace {

constexpr uint32_t kEndSignature = 0x06054b50;
constexpr uint32_t kEntrySignature = 0x02014b50;
constexpr size_t kEndSize = 22;
constexpr size_t kMaxComment = 65535;
constexpr uint64_t kMaxDirectory = 16u << 20;  // far above what a reply packet lists

const uint8_t* at(std::string_view s, size_t offset) { return reinterpret_cast<const uint8_t*>(s.data()) + offset; }

// Offset of the end record in `bytes`, or npos.  The record whose comment runs exactly to the end
// of the file is taken first; without one, the last record that fits before the end, since a
// transfer may have padded the file (Xmodem fills its last block with 0x1A).
size_t find_end(std::string_view bytes) {
  if (bytes.size() < kEndSize) return std::string_view::npos;
  size_t fitting = std::string_view::npos;
  for (size_t i = bytes.size() - kEndSize + 1; i-- > 0;) {
    if (util::get32(at(bytes, i)) != kEndSignature) continue;
    size_t record_end = i + kEndSize + util::get16(at(bytes, i + 20));
    if (record_end == bytes.size()) return i;
    if (record_end < bytes.size() && fitting == std::string_view::npos) fitting = i;
  }
  return fitting;
}

}  // namespace

ZipListing zip_listing(std::string_view bytes, uint64_t tail_offset, uint64_t file_size) {
  ZipListing out;
  size_t end = find_end(bytes);
  if (end == std::string_view::npos) return out;
  const uint8_t* e = at(bytes, end);
  uint16_t disk = util::get16(e + 4), cd_disk = util::get16(e + 6);
  uint16_t here = util::get16(e + 8), count = util::get16(e + 10);
  uint32_t cd_size = util::get32(e + 12), cd_offset = util::get32(e + 16);
  // Split archives and the 64-bit form are not what a reader sends.
  if (disk != 0 || cd_disk != 0 || here != count || count == 0xFFFF || cd_size == 0xFFFFFFFF ||
      cd_offset == 0xFFFFFFFF)
    return out;
  uint64_t end_in_file = tail_offset + end;
  if (uint64_t(cd_offset) + cd_size > end_in_file || cd_offset < tail_offset || end_in_file > file_size) return out;
  std::string_view cd = bytes.substr(size_t(cd_offset - tail_offset), cd_size);
  size_t pos = 0;
  for (uint32_t i = 0; i < count; ++i) {
    if (cd.size() - pos < 46) return out;
    const uint8_t* c = at(cd, pos);
    if (util::get32(c) != kEntrySignature) return out;
    uint8_t made_on = c[5];
    if (util::get16(c + 8) & 1) out.encrypted = true;  // general purpose flag bit 0
    uint32_t size = util::get32(c + 24);
    if (size == 0xFFFFFFFF) return out;
    size_t variable = size_t(util::get16(c + 28)) + util::get16(c + 30) + util::get16(c + 32);
    uint32_t attributes = util::get32(c + 38);
    if (cd.size() - pos - 46 < variable) return out;
    if (made_on == 3 && ((attributes >> 16) & 0170000) == 0120000) out.has_link = true;
    out.total_size += size;
    out.files.push_back({std::string(cd.substr(pos + 46, util::get16(c + 28))), size});
    pos += 46 + variable;
  }
  out.entries = count;
  out.readable = true;
  return out;
}

ZipListing zip_listing_of(const std::filesystem::path& path) {
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> f(std::fopen(path.c_str(), "rb"), std::fclose);
  if (!f || std::fseek(f.get(), 0, SEEK_END) != 0) return {};
  long size = std::ftell(f.get());
  if (size < 0) return {};
  // The end record lies in the last 64 KiB and 22 bytes; the central directory before it.
  uint64_t file_size = uint64_t(size);
  uint64_t tail = std::min<uint64_t>(file_size, kEndSize + kMaxComment);
  std::string bytes(size_t(tail), '\0');
  if (std::fseek(f.get(), long(file_size - tail), SEEK_SET) != 0 ||
      std::fread(bytes.data(), 1, bytes.size(), f.get()) != bytes.size())
    return {};
  size_t end = find_end(bytes);
  if (end == std::string_view::npos) return {};
  uint64_t cd_offset = util::get32(at(bytes, end + 16));
  uint64_t start = file_size - tail;
  if (cd_offset < start) {
    // Read again from the start of the central directory.
    uint64_t from_end = file_size - cd_offset;
    if (from_end > kMaxDirectory + kEndSize + kMaxComment) return {};
    bytes.assign(size_t(from_end), '\0');
    if (std::fseek(f.get(), long(cd_offset), SEEK_SET) != 0 ||
        std::fread(bytes.data(), 1, bytes.size(), f.get()) != bytes.size())
      return {};
    start = cd_offset;
  }
  return zip_listing(bytes, start, file_size);
}

}  // namespace util
