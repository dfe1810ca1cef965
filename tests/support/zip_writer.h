// Small ZIP archives for the upload tests: stored entries with any names, a Unix link entry, and
// unpacked sizes that the central directory may overstate.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace upload_test {

struct ZipEntry {
  std::string name;
  std::string data;
  bool link = false;            // a symbolic link whose target is `data`
  uint32_t listed_size = 0;     // non-zero: the unpacked size the central directory states
};

inline uint32_t crc32_of(const std::string& s) {
  uint32_t c = 0xFFFFFFFF;
  for (unsigned char b : s) {
    c ^= b;
    for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xEDB88320 & (0 - (c & 1)));
  }
  return ~c;
}

inline std::string zip_bytes(const std::vector<ZipEntry>& entries) {
  auto le16 = [](std::string& o, uint32_t v) { o += char(v & 0xFF), o += char((v >> 8) & 0xFF); };
  auto le32 = [&](std::string& o, uint32_t v) { le16(o, v & 0xFFFF), le16(o, v >> 16); };
  std::string out, cd;
  for (const ZipEntry& e : entries) {
    uint32_t offset = uint32_t(out.size()), crc = crc32_of(e.data), size = uint32_t(e.data.size());
    le32(out, 0x04034b50), le16(out, 10), le16(out, 0), le16(out, 0), le16(out, 0), le16(out, 0x21);
    le32(out, crc), le32(out, size), le32(out, size), le16(out, uint32_t(e.name.size())), le16(out, 0);
    out += e.name + e.data;
    le32(cd, 0x02014b50), le16(cd, 3 << 8 | 20), le16(cd, 10), le16(cd, 0), le16(cd, 0), le16(cd, 0),
        le16(cd, 0x21);
    le32(cd, crc), le32(cd, size), le32(cd, e.listed_size ? e.listed_size : size);
    le16(cd, uint32_t(e.name.size())), le16(cd, 0), le16(cd, 0), le16(cd, 0), le16(cd, 0);
    le32(cd, (e.link ? 0120777u : 0100644u) << 16), le32(cd, offset);
    cd += e.name;
  }
  uint32_t cd_offset = uint32_t(out.size());
  out += cd;
  le32(out, 0x06054b50), le16(out, 0), le16(out, 0), le16(out, uint32_t(entries.size())),
      le16(out, uint32_t(entries.size())), le32(out, uint32_t(cd.size())), le32(out, cd_offset), le16(out, 0);
  return out;
}

}  // namespace upload_test
