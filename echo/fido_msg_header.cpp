/*
 * Turns the named fields of a message header into its 190 stored bytes and back. Writing and
 * parsing walk the same table of word offsets, so a word added there is handled both ways, while
 * the four text fields are listed by hand in each and must be kept in step.
 */
#include "echo/fido_msg_header.h"

#include <cstdio>

#include "util/le.h"

namespace echo {
namespace {

struct Word {
  size_t offset;
  uint16_t FidoMsgHeader::*field;
};

using H = FidoMsgHeader;

// Thirteen words from offset 164 end at 164 + 26 = 190, the end of the header; the text fields
// fill what lies before.
constexpr Word kWords[] = {
    {H::kTimesReadAt, &H::times_read}, {H::kDestNodeAt, &H::dest_node},   {H::kOrigNodeAt, &H::orig_node},
    {H::kCostAt, &H::cost},            {H::kOrigNetAt, &H::orig_net},     {H::kDestNetAt, &H::dest_net},
    {H::kDestZoneAt, &H::dest_zone},   {H::kOrigZoneAt, &H::orig_zone},   {H::kDestPointAt, &H::dest_point},
    {H::kOrigPointAt, &H::orig_point}, {H::kReplyToAt, &H::reply_to},     {H::kAttributeAt, &H::attribute},
    {H::kNextReplyAt, &H::next_reply},
};

}  // namespace

FidoMsgBytes fido_header_bytes(const FidoMsgHeader& h) {
  FidoMsgBytes b{};
  util::put_text(b.data() + H::kFromAt, FidoMsgHeader::kFromWidth, h.from);
  util::put_text(b.data() + H::kToAt, FidoMsgHeader::kToWidth, h.to);
  util::put_text(b.data() + H::kSubjectAt, FidoMsgHeader::kSubjectWidth, h.subject);
  util::put_text(b.data() + H::kDateTimeAt, FidoMsgHeader::kDateWidth, h.date_time);
  for (const Word& w : kWords) util::put16(b.data() + w.offset, h.*w.field);
  return b;
}

std::string fido_header_string(const FidoMsgHeader& h) {
  const FidoMsgBytes b = fido_header_bytes(h);
  return std::string(reinterpret_cast<const char*>(b.data()), b.size());
}

// No length is passed: b must point to at least 190 readable bytes.
FidoMsgHeader fido_header_parse(const uint8_t* b) {
  FidoMsgHeader h;
  h.from = util::get_text(b + H::kFromAt, FidoMsgHeader::kFromWidth);
  h.to = util::get_text(b + H::kToAt, FidoMsgHeader::kToWidth);
  h.subject = util::get_text(b + H::kSubjectAt, FidoMsgHeader::kSubjectWidth);
  h.date_time = util::get_text(b + H::kDateTimeAt, FidoMsgHeader::kDateWidth);
  for (const Word& w : kWords) h.*w.field = util::get16(b + w.offset);
  return h;
}

std::string fido_date_field(const std::tm& t) {
  static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                        "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  char buf[48];
  // The added 12 and 100 keep a negative remainder from indexing before the table or printing a
  // minus sign: month -1 gives 11, "Dec". An ordinary time makes 19 characters, which with the NUL
  // fill the 20-byte field.
  std::snprintf(buf, sizeof buf, "%02d %3.3s %02d  %02d:%02d:%02d", t.tm_mday % 100, kMonths[(t.tm_mon % 12 + 12) % 12],
                ((t.tm_year + 1900) % 100 + 100) % 100, t.tm_hour % 100, t.tm_min % 100, t.tm_sec % 100);
  return buf;
}

}  // namespace echo
