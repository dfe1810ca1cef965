// The stored-message header at its byte offsets, and the date field of a posted message.
#include <gtest/gtest.h>

#include <ctime>

#include "echo/fido_msg_header.h"
#include "util/le.h"

namespace {

// Checks the header from both sides: one filled header is turned into bytes and its fields are
// read at literal offsets, then the same bytes are parsed back. The literal offsets matter, since
// a writer and a parser that agreed on a misplaced field would pass a round trip alone. The date
// text is checked apart, from a std::tm.
TEST(FidoMsgHeader, FieldsAtTheirOffsets) {
  echo::FidoMsgHeader h;
  h.from = std::string(40, 'F');  // cut to 35 and a NUL
  h.to = "Ann";
  h.subject = "Subject";
  h.date_time = "05 Mar 94  14:07:09";
  // Each word gets a value of its own, so two swapped fields cannot pass.
  h.times_read = 1, h.dest_node = 2, h.orig_node = 3, h.cost = 4, h.orig_net = 5, h.dest_net = 6;
  h.dest_zone = 7, h.orig_zone = 8, h.dest_point = 9, h.orig_point = 10, h.reply_to = 11, h.attribute = 0x0101;
  h.next_reply = 13;
  echo::FidoMsgBytes b = echo::fido_header_bytes(h);
  ASSERT_EQ(b.size(), 190u);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(b.data()), 36), std::string(35, 'F') + '\0');
  EXPECT_EQ(util::get_text(b.data() + 36, 36), "Ann");
  EXPECT_EQ(b[36 + 3], 0);
  EXPECT_EQ(util::get_text(b.data() + 72, 72), "Subject");
  // The 19 characters and their NUL fill the 20 bytes from 144 exactly, and the words follow at
  // 164.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(b.data() + 144), 20), std::string("05 Mar 94  14:07:09") + '\0');
  const std::pair<size_t, uint16_t> words[] = {{164, 1}, {166, 2}, {168, 3},  {170, 4},  {172, 5},
                                               {174, 6}, {176, 7}, {178, 8},  {180, 9},  {182, 10},
                                               {184, 11}, {186, 0x0101}, {188, 13}};
  for (auto [offset, value] : words) EXPECT_EQ(util::get16(b.data() + offset), value) << offset;

  echo::FidoMsgHeader back = echo::fido_header_parse(b.data());
  EXPECT_EQ(back.from, std::string(35, 'F'));
  EXPECT_EQ(back.subject, "Subject");
  EXPECT_EQ(back.attribute, 0x0101);
  EXPECT_EQ(back.next_reply, 13);
}

TEST(FidoMsgHeader, DateFieldOfAPostedMessage) {
  struct Case {
    int year, month, day, hour, minute, second;
    const char* text;
  };
  const Case cases[] = {
      {1994, 3, 5, 14, 7, 9, "05 Mar 94  14:07:09"},
      {2000, 1, 1, 0, 0, 0, "01 Jan 00  00:00:00"},
      {2025, 12, 22, 23, 59, 58, "22 Dec 25  23:59:58"},
  };
  for (const Case& c : cases) {
    // std::tm counts years from 1900 and months from 0: the year 2000 goes in as 100 and must come
    // out as "00".
    std::tm t{};
    t.tm_year = c.year - 1900, t.tm_mon = c.month - 1, t.tm_mday = c.day;
    t.tm_hour = c.hour, t.tm_min = c.minute, t.tm_sec = c.second;
    EXPECT_EQ(echo::fido_date_field(t), c.text);
    EXPECT_EQ(echo::fido_date_field(t).size(), 19u);
  }
}

}  // namespace
