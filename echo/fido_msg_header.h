// The 190-byte header of a stored message (*.MSG, FTS-0001) as named fields: the layout of the
// echo areas' message files and of the high-water marker files.  Numbers are unsigned 16-bit
// little-endian; text fields are NUL-terminated and zero-filled.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <string>

namespace echo {

struct FidoMsgHeader {
  static constexpr size_t kSize = 190;
  static constexpr size_t kFromWidth = 36, kToWidth = 36, kSubjectWidth = 72, kDateWidth = 20;
  // Where the fields lie, for code that changes single fields of a stored header in place.
  static constexpr size_t kFromAt = 0, kToAt = 36, kSubjectAt = 72, kDateTimeAt = 144, kTimesReadAt = 164,
                          kDestNodeAt = 166, kOrigNodeAt = 168, kCostAt = 170, kOrigNetAt = 172, kDestNetAt = 174,
                          kDestZoneAt = 176, kOrigZoneAt = 178, kDestPointAt = 180, kOrigPointAt = 182,
                          kReplyToAt = 184, kAttributeAt = 186, kNextReplyAt = 188;

  std::string from;
  std::string to;
  std::string subject;
  std::string date_time;
  uint16_t times_read = 0;
  uint16_t dest_node = 0;
  uint16_t orig_node = 0;
  uint16_t cost = 0;
  uint16_t orig_net = 0;
  uint16_t dest_net = 0;
  uint16_t dest_zone = 0;
  uint16_t orig_zone = 0;
  uint16_t dest_point = 0;
  uint16_t orig_point = 0;
  uint16_t reply_to = 0;
  uint16_t attribute = 0;
  uint16_t next_reply = 0;
};

using FidoMsgBytes = std::array<uint8_t, FidoMsgHeader::kSize>;

// Text fields are cut to their width less one.
FidoMsgBytes fido_header_bytes(const FidoMsgHeader& h);
// The same bytes in a string, for code that builds a whole message file in one.
std::string fido_header_string(const FidoMsgHeader& h);
// A text field that fills its width (no NUL) is read whole.
FidoMsgHeader fido_header_parse(const uint8_t* bytes);

// The date field of a posted message: "05 Mar 94  14:07:09" (day, month, year modulo 100, two
// blanks, hour, minute, second).
std::string fido_date_field(const std::tm& local);

// Attribute bits.
constexpr uint16_t kFidoPrivate = 0x0001;
constexpr uint16_t kFidoLocal = 0x0100;

}  // namespace echo
