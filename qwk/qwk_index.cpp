/*
 * Appends five-byte entries to the packet's index files, one file per conference plus a personal
 * one. Both public append functions build an entry and pass it to append_entry, which resolves the
 * file's path once, writes through the packet's shared index_files and records failures in the
 * packet state.
 */
#include "qwk/qwk_index.h"

#include <bit>
#include <cstdio>

#include "run/door.h"
#include "host/console.h"

namespace qwk {

namespace {

constexpr const char* kPersonalIndex = "qwk\\personal.ndx";

void append_entry(run::Door& d, const std::string& dos_name, const QwkIndexEntry& entry) {
  auto known = d.packet.index_paths.find(dos_name);
  if (known == d.packet.index_paths.end())
    known = d.packet.index_paths.emplace(dos_name, d.fs.resolve(dos_name).string()).first;
  // Only ever appended to; held open for the rest of the collection.
  const auto bytes = entry.bytes();
  if (!d.packet.index_files.append(known->second, dos_name, bytes.data(), bytes.size())) {
    host::host_printf(d.host, "Cannot append to %s\r", dos_name.c_str());
    d.packet.note_failed_write(dos_name);
    return;
  }
  // The journal points into index_paths, so that entry must stay in place while the journal is in
  // use.
  if (d.packet.journal) d.packet.index_journal.push_back(&known->second);
  // A buffer that went out and failed (this file's or another's).
  if (!d.packet.index_files.failed().empty()) d.packet.note_failed_write(d.packet.index_files.failed());
}

}  // namespace

std::array<uint8_t, 4> mbf_from_uint(uint32_t n) {
  // Zero has no leading 1 to imply; the steps below would give it exponent 128 instead of 0.
  if (n == 0) return {0, 0, 0, 0};
  int width = std::bit_width(n);  // n = 0.1mmm... (binary) * 2^width
  uint32_t mantissa = width <= 24 ? n << (24 - width) : n >> (width - 24);
  mantissa &= 0x7FFFFF;  // the leading 1 is implied; the sign bit stays 0
  // For n = 5 the width is 3 and the shifted mantissa 0xA00000, which masks to 0x200000, giving
  // the bytes 00 00 20 83.
  return {uint8_t(mantissa), uint8_t(mantissa >> 8), uint8_t(mantissa >> 16), uint8_t(128 + width)};
}

QwkIndexEntry qwk_index_entry(uint16_t conference, uint32_t block) {
  QwkIndexEntry e;
  e.block = mbf_from_uint(block);
  e.conference = conference <= 255 ? uint8_t(conference) : 0;
  return e;
}

std::string qwk_index_name(uint16_t conference) {
  char name[24];
  std::snprintf(name, sizeof name, conference <= 999 ? "qwk\\%03d.ndx" : "qwk\\%04d.ndx", conference);
  return name;
}

void qwk_index_append(run::Door& d, uint16_t conference, uint32_t block) {
  append_entry(d, qwk_index_name(conference), qwk_index_entry(conference, block));
}

void qwk_personal_append(run::Door& d, uint16_t conference, uint32_t block) {
  // Here the entry's single byte alone tells the conference, and a larger number would be stored
  // as 0.
  if (conference > 255) return;
  append_entry(d, kPersonalIndex, qwk_index_entry(conference, block));
}

}  // namespace qwk
