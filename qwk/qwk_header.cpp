/*
 * Converts a message header between its struct and the 128-byte block. Building and parsing share
 * one table of slots for the text fields, while the status, active flag, conference, logical
 * number and net tag use offsets written out in both functions. A change to one of those offsets
 * must be made in both, or a built block no longer parses back.
 */
#include "qwk/qwk_header.h"

#include <algorithm>
#include <cstring>

#include "util/le.h"

namespace qwk {

namespace {

// Blanks go in first, so a short text is padded and an empty one leaves the slot blank; a longer
// text is cut, which keeps it out of the next field.
void put_field(QwkBlock& block, header_field::Slot slot, const std::string& text) {
  uint8_t* at = block.data() + slot.offset;
  std::memset(at, ' ', slot.width);
  std::memcpy(at, text.data(), std::min(text.size(), slot.width));
}

std::string get_field(const uint8_t* block, header_field::Slot slot) {
  return std::string(reinterpret_cast<const char*>(block + slot.offset), slot.width);
}

}  // namespace

QwkBlock qwk_header_build(const QwkHeader& h) {
  namespace f = header_field;
  // The slots and the single bytes set below cover the whole block, so none of these zeros remains
  // as filler.
  QwkBlock block{};
  block[0] = uint8_t(h.status);
  put_field(block, f::kNumber, h.number);
  put_field(block, f::kDate, h.date);
  put_field(block, f::kTime, h.time);
  put_field(block, f::kTo, h.to);
  put_field(block, f::kFrom, h.from);
  put_field(block, f::kSubject, h.subject);
  put_field(block, f::kPassword, h.password);
  put_field(block, f::kReference, h.reference);
  put_field(block, f::kBlocks, h.blocks);
  block[122] = h.active;
  util::put16(block.data() + 123, h.conference);
  util::put16(block.data() + 125, h.logical_number);
  block[127] = h.net_tag;
  return block;
}

// Reads up to offset 127, so the pointer must have 128 readable bytes behind it.
QwkHeader qwk_header_parse(const uint8_t* block) {
  namespace f = header_field;
  QwkHeader h;
  h.status = char(block[0]);
  h.number = get_field(block, f::kNumber);
  h.date = get_field(block, f::kDate);
  h.time = get_field(block, f::kTime);
  h.to = get_field(block, f::kTo);
  h.from = get_field(block, f::kFrom);
  h.subject = get_field(block, f::kSubject);
  h.password = get_field(block, f::kPassword);
  h.reference = get_field(block, f::kReference);
  h.blocks = get_field(block, f::kBlocks);
  h.active = block[122];
  h.conference = util::get16(block + 123);
  h.logical_number = util::get16(block + 125);
  h.net_tag = block[127];
  return h;
}

std::string qwk_upper(std::string_view text) {
  std::string out(text);
  // A plain range test does not depend on the locale, unlike toupper.
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
  return out;
}

}  // namespace qwk
