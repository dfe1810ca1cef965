/*
 * Turns the records of a base between raw little-endian bytes and structs, and holds the small
 * rules for names, control blocks and dates that go with them. A parse and its serialise use the
 * same offsets, so a layout change has to be made in both. They move values without judging them,
 * which leaves checks such as the frame id to the caller. Nothing here does file access or keeps
 * state between calls.
 */
#include "squish/format.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "squish/le.h"

namespace squish {

using le::get16;
using le::get32;
using le::put16;
using le::put32;

// The reserved areas are carried along too: 24 + 80 = 104 and 132 + 124 = 256, so every byte is
// covered and a header that is parsed and serialised again comes out unchanged.
BaseHeader BaseHeader::parse(std::span<const uint8_t, kBaseHeaderSize> b) {
  const uint8_t* p = b.data();
  BaseHeader h;
  h.len = get16(p + 0);
  h.reserved = get16(p + 2);
  h.num_msg = get32(p + 4);
  h.high_msg = get32(p + 8);
  h.skip_msg = get32(p + 12);
  h.high_water = get32(p + 16);
  h.uid = get32(p + 20);
  std::copy_n(p + 24, h.base.size(), h.base.begin());
  h.begin_frame = get32(p + 104);
  h.last_frame = get32(p + 108);
  h.free_frame = get32(p + 112);
  h.last_free_frame = get32(p + 116);
  h.end_frame = get32(p + 120);
  h.max_msg = get32(p + 124);
  h.keep_days = get16(p + 128);
  h.sz_sqhdr = get16(p + 130);
  std::copy_n(p + 132, h.reserved2.size(), h.reserved2.begin());
  return h;
}

void BaseHeader::serialise(std::span<uint8_t, kBaseHeaderSize> b) const {
  uint8_t* p = b.data();
  put16(p + 0, len);
  put16(p + 2, reserved);
  put32(p + 4, num_msg);
  put32(p + 8, high_msg);
  put32(p + 12, skip_msg);
  put32(p + 16, high_water);
  put32(p + 20, uid);
  std::copy(base.begin(), base.end(), p + 24);
  put32(p + 104, begin_frame);
  put32(p + 108, last_frame);
  put32(p + 112, free_frame);
  put32(p + 116, last_free_frame);
  put32(p + 120, end_frame);
  put32(p + 124, max_msg);
  put16(p + 128, keep_days);
  put16(p + 130, sz_sqhdr);
  std::copy(reserved2.begin(), reserved2.end(), p + 132);
}

BaseHeader BaseHeader::empty() {
  BaseHeader h;
  // With no frames yet, the end of the frame area is the end of the header itself, offset 256; the
  // chain offsets stay 0, meaning no frame.
  h.len = kBaseHeaderSize;
  h.uid = 1;
  h.end_frame = kBaseHeaderSize;
  h.sz_sqhdr = kFrameHeaderSize;
  return h;
}

FrameHeader FrameHeader::parse(std::span<const uint8_t, kFrameHeaderSize> b) {
  const uint8_t* p = b.data();
  FrameHeader f;
  f.id = get32(p + 0);
  f.next_frame = get32(p + 4);
  f.prev_frame = get32(p + 8);
  f.frame_length = get32(p + 12);
  f.msg_length = get32(p + 16);
  f.ctrl_length = get32(p + 20);
  f.frame_type = get16(p + 24);
  f.reserved = get16(p + 26);
  return f;
}

void FrameHeader::serialise(std::span<uint8_t, kFrameHeaderSize> b) const {
  uint8_t* p = b.data();
  put32(p + 0, id);
  put32(p + 4, next_frame);
  put32(p + 8, prev_frame);
  put32(p + 12, frame_length);
  put32(p + 16, msg_length);
  put32(p + 20, ctrl_length);
  put16(p + 24, frame_type);
  put16(p + 26, reserved);
}

namespace {

Address get_address(const uint8_t* p) { return {get16(p), get16(p + 2), get16(p + 4), get16(p + 6)}; }
void put_address(uint8_t* p, const Address& a) {
  put16(p, a.zone);
  put16(p + 2, a.net);
  put16(p + 4, a.node);
  put16(p + 6, a.point);
}

}  // namespace

// The fields are packed: the two-byte offset at 172 puts replyto at 174, off any four-byte
// boundary, so the struct cannot simply be laid over the bytes. The nine replies fill 178 to 213,
// right up to umsgid at 214.
Xmsg Xmsg::parse(std::span<const uint8_t, kXmsgSize> b) {
  const uint8_t* p = b.data();
  Xmsg x;
  x.attr = get32(p + 0);
  std::copy_n(p + 4, 36, x.from.begin());
  std::copy_n(p + 40, 36, x.to.begin());
  std::copy_n(p + 76, 72, x.subject.begin());
  x.orig = get_address(p + 148);
  x.dest = get_address(p + 156);
  x.date_written = {get16(p + 164), get16(p + 166)};
  x.date_arrived = {get16(p + 168), get16(p + 170)};
  // The cast restores the sign: stored 0xFFC4 becomes -60.
  x.utc_ofs = int16_t(get16(p + 172));
  x.replyto = get32(p + 174);
  for (size_t i = 0; i < x.replies.size(); ++i) x.replies[i] = get32(p + kXmsgRepliesAt + 4 * i);
  x.umsgid = get32(p + 214);
  std::copy_n(p + 218, 20, x.ftsc_date.begin());
  return x;
}

void Xmsg::serialise(std::span<uint8_t, kXmsgSize> b) const {
  uint8_t* p = b.data();
  put32(p + 0, attr);
  std::copy(from.begin(), from.end(), p + 4);
  std::copy(to.begin(), to.end(), p + 40);
  std::copy(subject.begin(), subject.end(), p + 76);
  put_address(p + 148, orig);
  put_address(p + 156, dest);
  put16(p + 164, date_written.date);
  put16(p + 166, date_written.time);
  put16(p + 168, date_arrived.date);
  put16(p + 170, date_arrived.time);
  put16(p + 172, uint16_t(utc_ofs));
  put32(p + 174, replyto);
  for (size_t i = 0; i < replies.size(); ++i) put32(p + kXmsgRepliesAt + 4 * i, replies[i]);
  put32(p + 214, umsgid);
  std::copy(ftsc_date.begin(), ftsc_date.end(), p + 218);
}

IndexRecord IndexRecord::parse(std::span<const uint8_t, kIndexRecordSize> b) {
  const uint8_t* p = b.data();
  return {get32(p), get32(p + 4), get32(p + 8)};
}

void IndexRecord::serialise(std::span<uint8_t, kIndexRecordSize> b) const {
  uint8_t* p = b.data();
  put32(p, ofs);
  put32(p + 4, umsgid);
  put32(p + 8, hash);
}

std::string field_text(std::span<const uint8_t> field) {
  size_t n = 0;
  while (n < field.size() && field[n] != 0) ++n;
  return std::string(reinterpret_cast<const char*>(field.data()), n);
}

void set_field_text(std::span<uint8_t> field, std::string_view text) {
  // Without this, size() - 1 below would wrap round to a huge width.
  if (field.empty()) return;
  size_t n = std::min(text.size(), field.size() - 1);
  // Text behind a NUL is dropped, as field_text would not give it back anyway.
  n = std::min(n, size_t(std::find(text.begin(), text.begin() + n, '\0') - text.begin()));
  std::memcpy(field.data(), text.data(), n);
  // Clears the whole rest, so no bytes of a longer earlier text stay in the field.
  std::fill(field.begin() + n, field.end(), 0);
}

// Each byte shifts the hash by four bits and is added: "Ab" folds to 0x61, then 0x610 + 0x62 =
// 0x672.
uint32_t name_hash(std::span<const uint8_t> name) {
  uint32_t h = 0;
  for (uint8_t byte : name) {
    if (byte == 0) break;
    uint32_t c = byte;
    if (c >= 'A' && c <= 'Z') c += 32;
    h = (h << 4) + c;
    // Once the top four bits fill, they are also or-ed into bits 4 to 7, 0x10000000 adding 0x10.
    // The next shift pushes them out of the 32 bits.
    uint32_t g = h & 0xF0000000u;
    if (g != 0) {
      h |= g >> 24;
      h |= g;
    }
  }
  // Bit 31 is left clear because index_hash puts the read mark there.
  return h & 0x7FFFFFFFu;
}

uint32_t name_hash(std::string_view name) {
  return name_hash(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(name.data()), name.size()));
}

ControlFaults control_faults(std::span<const uint8_t> control) {
  size_t n = control.size();
  while (n > 0 && control[n - 1] == 0) --n;
  ControlFaults f;
  for (size_t i = 0; i < n; ++i) {
    const uint8_t c = control[i];
    if (c == 0) f.nul_inside = true;
    if (c == '\r') f.cr_inside = true;
    // Testing for the end first keeps the look-ahead inside the block. Since n leaves out trailing
    // NULs, a 0x01 followed only by them counts as empty too.
    if (c == 0x01 && (i + 1 == n || control[i + 1] == 0x01)) f.empty_line = true;
  }
  return f;
}

std::string ftsc_date_text(DosDateTime when) {
  static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                        "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  unsigned day = when.date & 0x1F;
  unsigned month = (when.date >> 5) & 0x0F;
  unsigned year = 1980 + (when.date >> 9);
  unsigned sec = (when.time & 0x1F) * 2;
  unsigned min = (when.time >> 5) & 0x3F;
  unsigned hour = when.time >> 11;
  // The four bits can hold 0 and 13 to 15, which would index outside the table; such dates print
  // as Jan.
  if (month < 1 || month > 12) month = 1;
  char buf[32];
  // The remainders hold each number to two digits, so the text is 19 characters and with its NUL
  // exactly fills the 20-byte ftsc_date field.
  std::snprintf(buf, sizeof buf, "%02u %s %02u  %02u:%02u:%02u", day % 100, kMonths[month - 1],
                year % 100, hour % 100, min % 100, sec % 100);
  return buf;
}

}  // namespace squish
