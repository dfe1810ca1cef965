// Index files of the packet: one per conference and the caller's personal index.
#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace run {
struct Door;
}

namespace qwk {

// Five bytes: the header block's number as an MBF single, then the conference number if it is at
// most 255 (0 otherwise).
struct QwkIndexEntry {
  std::array<uint8_t, 4> block{};
  uint8_t conference = 0;

  std::array<uint8_t, 5> bytes() const { return {block[0], block[1], block[2], block[3], conference}; }
};

// Microsoft Binary Format single precision, low byte first: byte 3 the exponent biased by 129
// (0 for the value 0), bit 7 of byte 2 the sign, the other 23 bits the mantissa without its
// leading 1.  Exact for every n up to 2^24; above that the low bits are cut.
std::array<uint8_t, 4> mbf_from_uint(uint32_t n);

QwkIndexEntry qwk_index_entry(uint16_t conference, uint32_t block);

// "qwk\%03d.ndx" up to conference 999, "qwk\%04d.ndx" from 1000 on.
std::string qwk_index_name(uint16_t conference);

// Append one entry for the message whose header is at `block` (next_block before the message is
// written).  A file that cannot be opened is reported to the caller; that, or a write that
// fails, is noted in the packet state as a failed write.
void qwk_index_append(run::Door& d, uint16_t conference, uint32_t block);
// The same for "qwk\personal.ndx"; conferences above 255 get no personal entry.
void qwk_personal_append(run::Door& d, uint16_t conference, uint32_t block);

}  // namespace qwk
