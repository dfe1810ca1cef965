// The 80-column reflow of stored-message and Squish texts.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "qwk/reflow.h"

namespace {

using qwk::ReflowVariant;

// Texts held in memory go through qwk_reflow into a temporary file, and the result is compared
// with the expected QWK text, in which the byte 0xE3 ends a line. The table covers single rules
// with small inputs, and the last test checks the line width over a long mixed text. The variant
// given to the source decides whether lines starting with byte 0x01 are shown or dropped.
const std::string E3 = "\xe3";
std::string rep(char c, size_t n) { return std::string(n, c); }
// Each word is five characters with its space, so 16 words fill exactly 80 columns and the last
// space falls in column 80.
std::string words(int n) {
  std::string s;
  for (int i = 0; i < n; ++i) s += "abcd ";
  return s;
}

struct ReflowCase {
  const char* name;
  ReflowVariant variant;
  std::string in;
  std::string out;
};

class Reflow : public ::testing::TestWithParam<ReflowCase> {};

TEST_P(Reflow, WritesQwkText) {
  const ReflowCase& c = GetParam();
  std::FILE* f = std::tmpfile();
  qwk::MemoryReflowSource src(c.variant, c.in);
  uint32_t n = qwk::qwk_reflow(src, f);
  // The reflow leaves the stream at its end, so the position is the number of bytes written.
  long size = std::ftell(f);
  std::string out(size_t(size), '\0');
  std::rewind(f);
  ASSERT_EQ(std::fread(out.data(), 1, out.size(), f), out.size());
  std::fclose(f);
  EXPECT_EQ(out, c.out);
  EXPECT_EQ(n, out.size());  // the block count rests on this
}

const std::string kMsgid = "\x01MSGID: 1:2/3 5f0a\r";

// A line breaks once it holds 80 characters: 40 + 1 + 38 = 79 stay whole, while 69 + 1 + 10 = 80
// break at the space, which E3 replaces. Soft returns (0x8D) are dropped before counting, but a
// NUL and the characters it hides still take columns. Text that does not end in a carriage return
// gets no closing E3. The literal "ab\x8d" "cd" is split because c and d would otherwise be read
// as more hex digits.
INSTANTIATE_TEST_SUITE_P(
    Cases, Reflow,
    ::testing::Values(
        ReflowCase{"empty", ReflowVariant::stored_message, "", ""},
        ReflowCase{"short_lines", ReflowVariant::stored_message, "one\rtwo\r\rend", "one" + E3 + "two" + E3 + E3 + "end"},
        // No space to break at: 80 characters, unterminated, then the other 20.
        ReflowCase{"unbroken_100", ReflowVariant::stored_message, rep('x', 100) + "\r", rep('x', 100) + E3},
        ReflowCase{"unbroken_100_at_end", ReflowVariant::stored_message, rep('x', 100), rep('x', 100)},
        ReflowCase{"chars79_then_cr", ReflowVariant::stored_message, rep('a', 40) + " " + rep('b', 38) + "\r",
                   rep('a', 40) + " " + rep('b', 38) + E3},
        ReflowCase{"chars80_then_cr", ReflowVariant::stored_message, rep('a', 69) + " " + rep('b', 10) + "\r",
                   rep('a', 69) + E3 + rep('b', 10) + E3},
        ReflowCase{"breaks_at_last_space", ReflowVariant::stored_message, "a b " + rep('c', 76) + "dd\r",
                   "a b" + E3 + rep('c', 76) + "dd" + E3},
        ReflowCase{"space_in_column_80", ReflowVariant::stored_message, rep('a', 79) + " z\r", rep('a', 79) + E3 + "z" + E3},
        ReflowCase{"leading_space_is_no_break", ReflowVariant::stored_message, " " + rep('a', 79) + "b\r",
                   " " + rep('a', 79) + "b" + E3},
        ReflowCase{"long_paragraph", ReflowVariant::squish, words(40),
                   words(16).substr(0, 79) + E3 + words(16).substr(0, 79) + E3 + words(8)},
        ReflowCase{"soft_returns_and_line_feeds", ReflowVariant::stored_message, "ab\x8d" "cd\r\nef\n\r",
                   "abcd" + E3 + "ef" + E3},
        ReflowCase{"soft_returns_do_not_count", ReflowVariant::stored_message, rep('\x8d', 50) + rep('a', 79) + "\r",
                   rep('a', 79) + E3},
        ReflowCase{"msg_kludge_shows", ReflowVariant::stored_message, kMsgid + "Hello\r\x01PATH: 2/3\r",
                   "^MSGID: 1:2/3 5f0a" + E3 + "Hello" + E3 + "^PATH: 2/3" + E3},
        ReflowCase{"squish_kludge_dropped", ReflowVariant::squish, kMsgid + "Hello\r\x01PATH: 2/3\r", "Hello" + E3},
        ReflowCase{"squish_kludge_mid_line", ReflowVariant::squish, "Hi \x01PID: x\rthere\r", "Hi there" + E3},
        ReflowCase{"squish_kludge_unended", ReflowVariant::squish, "text\r\x01TZUTC: 0100", "text" + E3},
        // A NUL hides the rest of its line, but the line still ends.
        ReflowCase{"nul_in_line", ReflowVariant::stored_message, std::string("abc\0def\rghi\r", 12),
                   "abc" + E3 + "ghi" + E3},
        ReflowCase{"nul_in_broken_line", ReflowVariant::stored_message,
                   std::string("ab\0", 3) + rep('c', 60) + " " + rep('d', 30) + "\r", "ab" + E3 + rep('d', 30) + E3},
        ReflowCase{"nul_at_end", ReflowVariant::stored_message, std::string("last\0", 5), "last"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Reflow, LinesWithSpacesNeverPassColumn79) {
  std::string in;
  // Words have 1 to 13 letters, so every stretch of 80 characters without a line end has a space
  // to break at.
  for (int i = 0; i < 500; ++i) in += std::string(size_t(i % 13 + 1), char('a' + i % 26)) + (i % 37 ? " " : "\r");
  std::FILE* f = std::tmpfile();
  qwk::MemoryReflowSource src(ReflowVariant::stored_message, in);
  qwk::qwk_reflow(src, f);
  std::rewind(f);
  size_t column = 0;
  // An int is needed to tell EOF from a byte, and fgetc gives bytes as unsigned values, so 0xE3
  // compares equal.
  for (int c; (c = std::fgetc(f)) != EOF;) {
    if (c == 0xE3) {
      // The limit is 79 and not 80 because the space in column 80 becomes the E3 itself.
      EXPECT_LE(column, 79u);
      column = 0;
    } else {
      ++column;
    }
  }
  std::fclose(f);
}

}  // namespace
