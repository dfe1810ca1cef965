// The 80-column reflow of stored-message and Squish texts.
#include <gtest/gtest.h>

#include <cstdio>
#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "qwk/reflow.h"

namespace {

using qwk::ReflowVariant;

// Checks how message text is reflowed into lines ended by 0xE3. Fixed cases pin down single rules,
// and a property test holds the lines of a long text to 79 columns. Random texts are then compared
// with a plain byte-by-byte version of the rule, once written straight to a file and once through
// a buffer that spills. There the text arrives in runs of changing lengths, so a break, a NUL or a
// control line can fall across the edge of a run.
const std::string E3 = "\xe3";
std::string rep(char c, size_t n) { return std::string(n, c); }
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
  // The reflow leaves the file at its end, so the position is the number of bytes written.
  long size = std::ftell(f);
  std::string out(size_t(size), '\0');
  std::rewind(f);
  ASSERT_EQ(std::fread(out.data(), 1, out.size(), f), out.size());
  std::fclose(f);
  EXPECT_EQ(out, c.out);
  EXPECT_EQ(n, out.size());  // the block count rests on this
}

const std::string kMsgid = "\x01MSGID: 1:2/3 5f0a\r";

// A line is decided when its 80th character arrives, before a CR behind it is seen: 69 a's, a
// space and 10 b's are broken at the space although only a CR follows, while 79 characters and a
// CR stay whole. In "breaks_at_last_space" the 80 characters end with 76 c's, so the break falls
// at index 3 and the c's go on with "dd". The string holding 0x8D is split in two because "cd"
// would otherwise be read as part of the hex escape.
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
  // Words of 1 to 13 letters, so 80 characters in a row hold a space to break at; a CR replaces
  // the space after every 37th word.
  for (int i = 0; i < 500; ++i) in += std::string(size_t(i % 13 + 1), char('a' + i % 26)) + (i % 37 ? " " : "\r");
  std::FILE* f = std::tmpfile();
  qwk::MemoryReflowSource src(ReflowVariant::stored_message, in);
  qwk::qwk_reflow(src, f);
  std::rewind(f);
  size_t column = 0;
  for (int c; (c = std::fgetc(f)) != EOF;) {
    if (c == 0xE3) {
      EXPECT_LE(column, 79u);
      column = 0;
    } else {
      ++column;
    }
  }
  std::fclose(f);
}

// The reflow rule a byte at a time, as plainly as it can be said: the reference the reflow over
// runs of bytes must agree with, whatever the runs' lengths.
std::string reflow_byte_by_byte(ReflowVariant variant, const std::string& in) {
  // The line gathers what counts towards the 80 columns; the flag stays set while a control line
  // is being skipped.
  std::string out, line;
  bool kludge = false;
  // Cuts at the first NUL, or takes the whole text when there is none, and still writes the line
  // end. The NUL and what it hides have counted as columns by then.
  auto put = [&](const std::string& text, bool end) {
    out += text.substr(0, text.find('\0'));
    if (end) out += E3;
  };
  // Unsigned, so that 0x8D compares equal to its constant where char is signed.
  for (unsigned char c : in) {
    if (kludge) {
      // The CR that ends the control line is swallowed with it, so "Hi " before it and "there"
      // after it join into one line.
      kludge = c != 0x0D;
      continue;
    }
    // Dropped before the line grows, so soft returns and line feeds take up no column.
    if (c == 0x8D || c == 0x0A) continue;
    if (c == 0x01 && variant == ReflowVariant::squish) {
      kludge = true;
      continue;
    }
    if (c == 0x01) c = '^';
    if (c == 0x0D) {
      put(line, true);
      line.clear();
      continue;
    }
    line += char(c);
    if (line.size() < 80) continue;
    size_t space = line.rfind(' ', 79);
    // A space in the first column is no break, as it would give an empty line; the 80 characters
    // then go out without a line end and the text runs on.
    if (space == 0 || space == std::string::npos) {
      put(line, false);
      line.clear();
    } else {
      put(line.substr(0, space), true);
      // The space itself is lost, and what follows it starts the next line, at most 78 characters
      // long.
      line = line.substr(space + 1);
    }
  }
  // Text after the last CR gets no line end.
  if (!line.empty()) put(line, false);
  return out;
}

// A text handed over in runs of the given lengths, in turn.
class RunsSource final : public qwk::ReflowSource {
 public:
  RunsSource(ReflowVariant variant, std::string text, std::vector<size_t> lengths)
      : ReflowSource(variant), text_(std::move(text)), lengths_(std::move(lengths)) {}
  // Gives views into the source's own text, so they hold only as long as the source does. The
  // lengths must be above zero: an empty run is what comes once the text is used up.
  std::string_view next_run() override {
    size_t n = std::min(lengths_[turn_++ % lengths_.size()], text_.size() - at_);
    std::string_view run(text_.data() + at_, n);
    at_ += n;
    return run;
  }

 private:
  std::string text_;
  std::vector<size_t> lengths_;
  size_t at_ = 0, turn_ = 0;
};

TEST(Reflow, RunsOfAnyLengthGiveWhatTheRuleGivesByteByByte) {
  // The fixed seed gives the same texts in each run, so a failing round can be repeated.
  std::mt19937 rng(7);
  const char alphabet[] = {'a', 'b', ' ', ' ', '\r', '\n', '\x8d', '\x01', '\0', 'x', 'y', 'z', ' ', 'q'};
  for (int round = 0; round < 400; ++round) {
    std::string in(rng() % 700, ' ');
    // Long unbroken stretches and long lines as well as short ones.
    const size_t spread = 1 + rng() % std::size(alphabet);
    // A third of the characters are 'w'. The rest come from the first entries of the alphabet: a
    // spread of 1 or 2 has letters only and gives unbroken text, 3 brings in spaces and 5 the CR.
    for (char& c : in) c = rng() % 3 == 0 ? 'w' : alphabet[rng() % spread];
    for (ReflowVariant variant : {ReflowVariant::stored_message, ReflowVariant::squish}) {
      std::vector<size_t> lengths = {1 + rng() % 5, 1 + rng() % 200, 1 + rng() % 3};
      RunsSource src(variant, in, lengths);
      std::FILE* f = std::tmpfile();
      uint32_t n = qwk::qwk_reflow(src, f);
      std::string out(size_t(std::ftell(f)), '\0');
      std::rewind(f);
      ASSERT_EQ(std::fread(out.data(), 1, out.size(), f), out.size());
      std::fclose(f);
      ASSERT_EQ(out, reflow_byte_by_byte(variant, in)) << "round " << round;
      ASSERT_EQ(n, out.size());
      // The same onto a buffer that goes out whenever it reaches a few dozen bytes.
      RunsSource again(variant, in, lengths);
      std::FILE* g = std::tmpfile();
      // The buffer already holds bytes, as it does when a lead stands before the text. They must
      // come out first, but they are not part of the returned count.
      std::string buffer = "lead";
      bool spilled = false;
      const uint32_t m = qwk::qwk_reflow_into(again, buffer, g, 1 + rng() % 100, spilled);
      std::string gone(size_t(std::ftell(g)), '\0');
      std::rewind(g);
      ASSERT_EQ(std::fread(gone.data(), 1, gone.size(), g), gone.size());
      std::fclose(g);
      // What went to the file comes before what is still in the buffer; joined, they must give the
      // whole text whatever the limit was.
      ASSERT_EQ(gone + buffer, "lead" + out) << "round " << round;
      ASSERT_EQ(m, out.size());
    }
  }
}

}  // namespace
