// The 128-byte header block of a message in messages.dat (and of a reply in a REP packet).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace qwk {

constexpr size_t kQwkBlockSize = 128;
using QwkBlock = std::array<uint8_t, kQwkBlockSize>;

constexpr uint8_t kQwkLineEnd = 0xE3;  // ends every line of QWK text
constexpr uint8_t kQwkActive = 0xE1;

// The header's fields.  The text fields hold what goes into the block, or what came out of it:
// building cuts each to its width and pads it with spaces; parsing gives each at its full width
// as stored, padding included.
struct QwkHeader {
  char status = ' ';        // offset 0
  std::string number;       // 1, 7 characters
  std::string date;         // 8, 8: "MM-DD-YY"
  std::string time;         // 16, 5: "HH:MM"
  std::string to;           // 21, 25
  std::string from;         // 46, 25
  std::string subject;      // 71, 25
  std::string password;     // 96, 12
  std::string reference;    // 108, 8
  std::string blocks;       // 116, 6: blocks of the message, this header included
  uint8_t active = kQwkActive;  // 122
  uint16_t conference = 0;      // 123, little-endian
  uint16_t logical_number = 0;  // 125, little-endian
  uint8_t net_tag = ' ';        // 127
};

namespace header_field {
struct Slot {
  size_t offset;
  size_t width;
};
constexpr Slot kNumber{1, 7};
constexpr Slot kDate{8, 8};
constexpr Slot kTime{16, 5};
constexpr Slot kTo{21, 25};
constexpr Slot kFrom{46, 25};
constexpr Slot kSubject{71, 25};
constexpr Slot kPassword{96, 12};
constexpr Slot kReference{108, 8};
constexpr Slot kBlocks{116, 6};
}  // namespace header_field

QwkBlock qwk_header_build(const QwkHeader& header);
QwkHeader qwk_header_parse(const uint8_t* block);

// Letters a to z upper-cased; every other byte kept.
std::string qwk_upper(std::string_view text);

}  // namespace qwk
