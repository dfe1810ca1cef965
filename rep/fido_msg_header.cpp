/*
 * Converts a message header between named fields and its 190-byte stored form. Both directions use
 * the same offsets and the one table of numeric fields, so a number added there is written and
 * parsed alike. The date formatter stands apart and only prepares text for the date field.
 */
#include "rep/fido_msg_header.h"

#include <cstdio>

#include "util/le.h"

namespace rep {
namespace {

struct Word {
  size_t offset;
  uint16_t FidoMsgHeader::*field;
};

// The numbers lie end to end from 164, just behind the date (144 + 20), to 189, the header's last
// byte.
constexpr Word kWords[] = {
    {164, &FidoMsgHeader::times_read}, {166, &FidoMsgHeader::dest_node},  {168, &FidoMsgHeader::orig_node},
    {170, &FidoMsgHeader::cost},       {172, &FidoMsgHeader::orig_net},   {174, &FidoMsgHeader::dest_net},
    {176, &FidoMsgHeader::dest_zone},  {178, &FidoMsgHeader::orig_zone},  {180, &FidoMsgHeader::dest_point},
    {182, &FidoMsgHeader::orig_point}, {184, &FidoMsgHeader::reply_to},   {186, &FidoMsgHeader::attribute},
    {188, &FidoMsgHeader::next_reply},
};

constexpr size_t kFrom = 0, kTo = 36, kSubject = 72, kDate = 144;

}  // namespace

FidoMsgBytes fido_header_bytes(const FidoMsgHeader& h) {
  FidoMsgBytes b{};
  util::put_text(b.data() + kFrom, FidoMsgHeader::kFromWidth, h.from);
  util::put_text(b.data() + kTo, FidoMsgHeader::kToWidth, h.to);
  util::put_text(b.data() + kSubject, FidoMsgHeader::kSubjectWidth, h.subject);
  util::put_text(b.data() + kDate, FidoMsgHeader::kDateWidth, h.date_time);
  for (const Word& w : kWords) util::put16(b.data() + w.offset, h.*w.field);
  return b;
}

FidoMsgHeader fido_header_parse(const uint8_t* b) {
  FidoMsgHeader h;
  h.from = util::get_text(b + kFrom, FidoMsgHeader::kFromWidth);
  h.to = util::get_text(b + kTo, FidoMsgHeader::kToWidth);
  h.subject = util::get_text(b + kSubject, FidoMsgHeader::kSubjectWidth);
  h.date_time = util::get_text(b + kDate, FidoMsgHeader::kDateWidth);
  for (const Word& w : kWords) h.*w.field = util::get16(b + w.offset);
  return h;
}

std::string fido_date_field(const std::tm& t) {
  static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                        "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  char buf[48];
  // The double remainder keeps the month index within 0 to 11 and the year within 0 to 99 even for
  // negative input: tm_mon -1 picks Dec, and tm_year 124 is 2024 and prints 24.
  std::snprintf(buf, sizeof buf, "%02d %3.3s %02d  %02d:%02d:%02d", t.tm_mday % 100, kMonths[(t.tm_mon % 12 + 12) % 12],
                ((t.tm_year + 1900) % 100 + 100) % 100, t.tm_hour % 100, t.tm_min % 100, t.tm_sec % 100);
  return buf;
}

}  // namespace rep
