/*
 * Builds the bytes of a stored message from a Stored, writes them to disk, and reads the reply-to
 * field back; marks take the same path as messages, so both share one header layout.
 */
#include "tests/support/stored_message.h"

#include "echo/fido_msg_header.h"
#include "tests/support/files.h"

namespace testing_support {

namespace {

using echo::FidoMsgHeader;

// A field the header's writer would cut (it keeps a NUL) goes in whole at its place.
void fill_field(std::string& header, size_t at, size_t width, const std::string& value) {
  // With a width of 20, a 19-byte value is left alone and a 25-byte one is cut to 20; as many
  // bytes go in as come out, so later offsets hold.
  if (value.size() >= width) header.replace(at, width, value.substr(0, width));
}

}  // namespace

std::string stored_bytes(const Stored& s) {
  FidoMsgHeader h;
  h.from = s.from;
  h.to = s.to;
  h.subject = s.subject;
  h.date_time = s.date_time;
  h.reply_to = s.reply_to;
  h.attribute = s.attribute;
  std::string header = echo::fido_header_string(h);
  fill_field(header, FidoMsgHeader::kFromAt, FidoMsgHeader::kFromWidth, s.from);
  fill_field(header, FidoMsgHeader::kToAt, FidoMsgHeader::kToWidth, s.to);
  fill_field(header, FidoMsgHeader::kSubjectAt, FidoMsgHeader::kSubjectWidth, s.subject);
  fill_field(header, FidoMsgHeader::kDateTimeAt, FidoMsgHeader::kDateWidth, s.date_time);
  return header + s.text;
}

void put_stored(const std::filesystem::path& dir, const std::string& name, const Stored& s) {
  std::filesystem::create_directories(dir);
  write_file(dir / name, stored_bytes(s));
}

void put_mark(const std::filesystem::path& dir, const std::string& name, uint16_t mark) {
  Stored s;
  s.reply_to = mark;
  // Stored's default text would otherwise follow the header.
  s.text = "";
  put_stored(dir, name, s);
}

uint16_t mark_in(const std::filesystem::path& file) {
  const std::string b = read_file(file);
  // The parser gets a bare pointer, so the length must be checked first; a stored mark of 0xFFFF
  // looks the same as a short file.
  if (b.size() < FidoMsgHeader::kSize) return 0xFFFF;
  return echo::fido_header_parse(reinterpret_cast<const uint8_t*>(b.data())).reply_to;
}

}  // namespace testing_support
