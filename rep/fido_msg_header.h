// The 190-byte header of a stored message (*.MSG, FTS-0001) as named fields: the layout of the
// echo areas' message files and of the high-water marker files.  Numbers are unsigned 16-bit
// little-endian; text fields are NUL-terminated and zero-filled.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <string>

namespace rep {

struct FidoMsgHeader {
  static constexpr size_t kSize = 190;
  static constexpr size_t kFromWidth = 36, kToWidth = 36, kSubjectWidth = 72, kDateWidth = 20;

  std::string from;       // offset 0, 36 bytes
  std::string to;         // 36, 36
  std::string subject;    // 72, 72
  std::string date_time;  // 144, 20
  uint16_t times_read = 0;   // 164
  uint16_t dest_node = 0;    // 166
  uint16_t orig_node = 0;    // 168
  uint16_t cost = 0;         // 170
  uint16_t orig_net = 0;     // 172
  uint16_t dest_net = 0;     // 174
  uint16_t dest_zone = 0;    // 176
  uint16_t orig_zone = 0;    // 178
  uint16_t dest_point = 0;   // 180
  uint16_t orig_point = 0;   // 182
  uint16_t reply_to = 0;     // 184
  uint16_t attribute = 0;    // 186
  uint16_t next_reply = 0;   // 188
};

using FidoMsgBytes = std::array<uint8_t, FidoMsgHeader::kSize>;

// Text fields are cut to their width less one.
FidoMsgBytes fido_header_bytes(const FidoMsgHeader& h);
FidoMsgHeader fido_header_parse(const uint8_t* bytes);

// The date field of a posted message: "05 Mar 94  14:07:09" (day, month, year modulo 100, two
// blanks, hour, minute, second).
std::string fido_date_field(const std::tm& local);

// Attribute bits.
constexpr uint16_t kFidoPrivate = 0x0001;
constexpr uint16_t kFidoLocal = 0x0100;

}  // namespace rep
