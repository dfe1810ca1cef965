/*
 * Counts a packet's messages without unpacking anything: it finds the ZIP end record in the file's
 * tail, follows it to the central directory and adds up the sizes of the entries that
 * conference_index accepts. A malformed entry gives nullopt, not a partial count.
 */
#include "board/archive/packet_note.h"

#include <cctype>
#include <fstream>
#include <vector>

#include "util/le.h"

namespace board {
namespace {

constexpr uint32_t kEndRecord = 0x06054b50;
constexpr uint32_t kCentralEntry = 0x02014b50;

// "000.ndx" to "9999.ndx": one conference's index; personal.ndx repeats entries of the others.
bool conference_index(const std::string& name) {
  size_t dot = name.find('.');
  // `dot` is also the number of digits, so one to four pass and "personal.ndx", with its dot at 8,
  // does not.
  if (dot == 0 || dot == std::string::npos || dot > 4) return false;
  for (size_t i = 0; i < dot; ++i)
    if (!std::isdigit(static_cast<unsigned char>(name[i]))) return false;
  std::string ext = name.substr(dot);
  for (char& c : ext) c = char(std::tolower(static_cast<unsigned char>(c)));
  return ext == ".ndx";
}

}  // namespace

std::optional<PacketNote> packet_note(const std::filesystem::path& packet) {
  std::ifstream in(packet, std::ios::binary);
  if (!in) return std::nullopt;
  in.seekg(0, std::ios::end);
  const uint64_t size = uint64_t(in.tellg());
  if (size < 22) return std::nullopt;
  // 65557 is the 22 fixed bytes plus a comment of at most 65535.
  const uint64_t tail_at = size > 65557 ? size - 65557 : 0;  // end record plus its longest comment
  std::vector<uint8_t> tail(size - tail_at);
  in.seekg(std::streamoff(tail_at));
  if (!in.read(reinterpret_cast<char*>(tail.data()), std::streamsize(tail.size()))) return std::nullopt;
  // Searches backwards from the last offset where 22 bytes fit; with no match `end` wraps to
  // size_t(-1).
  size_t end = tail.size() - 22 + 1;
  while (end-- > 0 && util::get32(&tail[end]) != kEndRecord) {
  }
  if (end == size_t(-1)) return std::nullopt;
  const uint64_t directory_size = util::get32(&tail[end + 12]);
  const uint64_t directory_at = util::get32(&tail[end + 16]);
  // The 64-bit sum cannot wrap, and the check keeps the allocation below within the file's size.
  if (directory_at + directory_size > size) return std::nullopt;
  std::vector<uint8_t> dir(directory_size);
  in.seekg(std::streamoff(directory_at));
  if (!in.read(reinterpret_cast<char*>(dir.data()), std::streamsize(dir.size()))) return std::nullopt;

  PacketNote note;
  note.bytes = size;
  for (size_t at = 0; at + 46 <= dir.size();) {
    if (util::get32(&dir[at]) != kCentralEntry) return std::nullopt;
    const size_t name_length = util::get16(&dir[at + 28]);
    const size_t next = at + 46 + name_length + util::get16(&dir[at + 30]) + util::get16(&dir[at + 32]);
    if (next > dir.size()) return std::nullopt;
    std::string name(reinterpret_cast<const char*>(&dir[at + 46]), name_length);
    // Offset 24 holds the uncompressed size: 500 bytes count as 100 messages.
    if (conference_index(name)) note.messages += util::get32(&dir[at + 24]) / 5;
    at = next;
  }
  return note;
}

}  // namespace board
