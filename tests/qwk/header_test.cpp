// The header block's layout and the packet banner.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "qwk/banner.h"
#include "qwk/qwk_header.h"

namespace {

// Pins the byte layout of a QWK message header by building a block from fields, checking it column
// by column and parsing it back, then parsing a block filled by hand. The remaining tests cover
// upper-casing and the banner block. Fields are cut out by offset and width, not up to a
// terminator, so padding blanks and stray NULs stay visible in the comparisons.
std::string text_at(const qwk::QwkBlock& b, size_t offset, size_t width) {
  return std::string(reinterpret_cast<const char*>(b.data() + offset), width);
}

TEST(QwkHeader, BuildPlacesEveryFieldAndParseReadsItBack) {
  qwk::QwkHeader h;
  h.status = '+';
  h.number = "65535";
  h.date = "12-22-25";
  h.time = "10:40";
  h.to = "A NAME THAT IS MUCH TOO LONG FOR THE FIELD";
  h.from = "SYSOP";
  h.subject = "Mixed Case";
  h.password = "";
  h.reference = "12";
  h.blocks = "1234567";  // one too many: cut
  // The two bytes of each number differ, so a swapped order would show: 0x1234 must be stored low
  // byte first, as 0x34 then 0x12.
  h.conference = 0x1234;
  h.logical_number = 0xABCD;
  qwk::QwkBlock b = qwk::qwk_header_build(h);

  EXPECT_EQ(b[0], '+');
  EXPECT_EQ(text_at(b, 1, 7), "65535  ");
  EXPECT_EQ(text_at(b, 8, 8), "12-22-25");
  EXPECT_EQ(text_at(b, 16, 5), "10:40");
  EXPECT_EQ(text_at(b, 21, 25), "A NAME THAT IS MUCH TOO L");
  EXPECT_EQ(text_at(b, 46, 25), "SYSOP" + std::string(20, ' '));
  EXPECT_EQ(text_at(b, 71, 25), "Mixed Case" + std::string(15, ' '));
  EXPECT_EQ(text_at(b, 96, 12), std::string(12, ' '));
  EXPECT_EQ(text_at(b, 108, 8), "12      ");
  EXPECT_EQ(text_at(b, 116, 6), "123456");
  // The test never sets this flag; 0xE1 is what a header carries by default.
  EXPECT_EQ(b[122], 0xE1);
  EXPECT_EQ(b[123], 0x34);
  EXPECT_EQ(b[124], 0x12);
  EXPECT_EQ(b[125], 0xCD);
  EXPECT_EQ(b[126], 0xAB);
  EXPECT_EQ(b[127], ' ');
  // Short fields must be padded with blanks, not NULs. This count works because neither number
  // above contains a zero byte.
  EXPECT_EQ(std::count(b.begin(), b.end(), 0), 0);

  // Parsing keeps the padding and the cuts, so the results are compared with full-width text, not
  // with the fields of h.
  qwk::QwkHeader back = qwk::qwk_header_parse(b.data());
  EXPECT_EQ(back.status, '+');
  EXPECT_EQ(back.number, "65535  ");
  EXPECT_EQ(back.to, "A NAME THAT IS MUCH TOO L");
  EXPECT_EQ(back.subject, "Mixed Case" + std::string(15, ' '));
  EXPECT_EQ(back.blocks, "123456");
  EXPECT_EQ(back.active, 0xE1);
  EXPECT_EQ(back.conference, 0x1234);
  EXPECT_EQ(back.logical_number, 0xABCD);
  EXPECT_EQ(back.net_tag, ' ');
  // Padded fields must build the same block again, so a parsed header can be written back
  // unchanged.
  EXPECT_EQ(qwk::qwk_header_build(back), b);
}

TEST(QwkHeader, ParseKeepsWhatAReplyPacketHolds) {
  qwk::QwkBlock raw;
  raw.fill(' ');
  // Status takes one byte, the number seven, the date eight and the time five, which puts SYSOP at
  // offset 21.
  std::string head = "-1      12-24-2514:05SYSOP";
  std::copy(head.begin(), head.end(), raw.begin());
  raw[30] = 0;  // a reader that leaves a NUL in a field
  raw[123] = 0x2C;
  raw[124] = 0x01;
  qwk::QwkHeader h = qwk::qwk_header_parse(raw.data());
  EXPECT_EQ(h.status, '-');
  EXPECT_EQ(h.number, "1      ");
  EXPECT_EQ(h.date, "12-24-25");
  EXPECT_EQ(h.time, "14:05");
  EXPECT_EQ(h.to.size(), 25u);
  // Offset 30 is the tenth character of the name field: five letters, four blanks, then the NUL,
  // which must not end the string early.
  EXPECT_EQ(h.to.substr(0, 10), std::string("SYSOP    ") + std::string(1, 0));
  // 0x2C + 0x01 * 256 = 44 + 256 = 300.
  EXPECT_EQ(h.conference, 300);
}

TEST(QwkHeader, UpperCasesOnlyAsciiLetters) {
  // The characters @, ` and { border the letter ranges, so a range check that is off by one would
  // change them.
  EXPECT_EQ(qwk::qwk_upper("joe user {z} \xe4@`~"), "JOE USER {Z} \xe4@`~");
}

TEST(PacketBanner, IsOneBlockOfPrintableText) {
  qwk::QwkBlock b = qwk::qwk_banner_block();
  std::string text(b.begin(), b.end());
  const std::string lead = "Produced by Zelvic QWK Mail Door.  ";
  ASSERT_EQ(text.substr(0, lead.size()), lead);
  EXPECT_NE(text[lead.size()], ' ');  // a credit line follows
  EXPECT_EQ(text.find('\0'), std::string::npos);
  EXPECT_EQ(text.find('\xe3'), std::string::npos);
  // Only the trailing padding is left out; blanks inside the text are still checked.
  size_t end = text.find_last_not_of(' ');
  for (size_t i = 0; i <= end; ++i) EXPECT_TRUE(text[i] >= 0x20 && text[i] < 0x7F) << i;

  std::FILE* f = std::tmpfile();
  ASSERT_TRUE(qwk::qwk_write_banner(f));
  EXPECT_EQ(std::ftell(f), 128);
  std::fclose(f);
}

}  // namespace
