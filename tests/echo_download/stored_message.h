// Stored *.MSG files as a tosser leaves them in an area directory.
#pragma once

#include <cstdint>
#include <cstring>
#include <algorithm>
#include <filesystem>
#include <string>

#include "door_harness.h"
#include "echo_download/packet_records.h"

namespace echo_test {

struct Stored {
  std::string from = "Ann", to = "All", subject = "Hi";
  std::string date_time = "05 Mar 94  21:07:33";
  uint16_t attribute = 0;
  uint16_t reply_to = 0;
  std::string text = "Hello\r";
};

// The 190-byte header (fields cut to their widths, so a full field has no NUL) and the text.
inline std::string stored_bytes(const Stored& s) {
  std::string h(190, '\0');
  auto put = [&](size_t at, size_t width, const std::string& v) { h.replace(at, std::min(width, v.size()), v.substr(0, width)); };
  put(0, 36, s.from);
  put(36, 36, s.to);
  put(72, 72, s.subject);
  put(144, 20, s.date_time);
  h[184] = char(s.reply_to & 0xFF);
  h[185] = char(s.reply_to >> 8);
  h[186] = char(s.attribute & 0xFF);
  h[187] = char(s.attribute >> 8);
  return h + s.text;
}

inline void put_stored(const std::filesystem::path& dir, const std::string& name, const Stored& s) {
  std::filesystem::create_directories(dir);
  testing_support::write_file(dir / name, stored_bytes(s));
}

// A marker file holding `mark` in its reply-to field.
inline void put_mark(const std::filesystem::path& dir, const std::string& name, uint16_t mark) {
  Stored s;
  s.reply_to = mark;
  s.text = "";
  put_stored(dir, name, s);
}

inline uint16_t mark_in(const std::filesystem::path& file) {
  std::string b = slurp(file);
  if (b.size() < 190) return 0xFFFF;
  return uint16_t(uint8_t(b[184]) | uint8_t(b[185]) << 8);
}

}  // namespace echo_test
