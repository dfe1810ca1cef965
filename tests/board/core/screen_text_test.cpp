// Screen text for UTF-8 terminals: the door's CP437 shown as UTF-8, and a caller's UTF-8 typing
// taken back into CP437 by the host's line editor.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "board/base/cp437.h"
#include "board/core/caller_line.h"

namespace {

struct Pair {
  const char* what;
  std::string cp437;
  std::string utf8;
};

// Both ways: what the door writes and what a UTF-8 terminal shows (and sends when it is typed).
const std::vector<Pair> kPairs = {
    {"double box", "\xC9\xCD\xBB\xBA\xC8\xBC", "\u2554\u2550\u2557\u2551\u255A\u255D"},
    {"single box", "\xDA\xC4\xBF\xB3\xC0\xD9\xC3\xB4\xC5", "\u250C\u2500\u2510\u2502\u2514\u2518\u251C\u2524\u253C"},
    {"blocks and shades", "\xDB\xDC\xDF\xDD\xDE\xB0\xB1\xB2", "\u2588\u2584\u2580\u258C\u2590\u2591\u2592\u2593"},
    {"accented letters", "\x82\x81\x84\x87\xA4\x8E\x99", "\u00E9\u00FC\u00E4\u00E7\u00F1\u00C4\u00D6"},
    {"signs", "\x9C\xF8\xF1\xE1\xAB\xFA\xFF", "\u00A3\u00B0\u00B1\u00DF\u00BD\u00B7\u00A0"},
    {"ASCII, controls and ANSI as they are", "Menu\r\n\x1b[1;33m[Q]\x1b[0m\b\x07", "Menu\r\n\x1b[1;33m[Q]\x1b[0m\b\x07"},
};

TEST(ScreenText, Cp437ToUtf8AndBack) {
  for (const Pair& p : kPairs) {
    SCOPED_TRACE(p.what);
    EXPECT_EQ(board::cp437_to_utf8(p.cp437), p.utf8);
    board::Utf8ToCp437 back;
    std::string got;
    for (char c : p.utf8)
      if (auto b = back.take(static_cast<unsigned char>(c))) got += char(*b);
    EXPECT_EQ(got, p.cp437);
  }
  // Every byte above 0x7F is a character of its own, and comes back as the same byte.
  for (int b = 0x80; b <= 0xFF; ++b) {
    board::Utf8ToCp437 back;
    std::string got;
    for (char c : board::cp437_to_utf8(std::string(1, char(b))))
      if (auto x = back.take(static_cast<unsigned char>(c))) got += char(*x);
    EXPECT_EQ(got, std::string(1, char(b))) << b;
  }
}

// Typing that is no UTF-8 character CP437 has gives nothing, and what follows it is typing again.
TEST(ScreenText, InputWithoutACp437Character) {
  struct Case {
    const char* what;
    std::string typed;
    std::string taken;
  } cases[] = {
      {"a lone 0xFF", "a\xFF" "b", "ab"},
      {"a continuation byte without a start", "a\x80\xBF" "b", "ab"},
      {"an overlong slash", "a\xC0\xAF" "b", "ab"},
      {"a surrogate", "a\xED\xA0\x80" "b", "ab"},
      {"a character CP437 lacks (the euro sign)", "a\xE2\x82\xAC" "b", "ab"},
      {"a character cut off by a letter", "a\xE2\x94" "b\xC3\xA9", "ab\x82"},
      {"four bytes (an emoji)", "a\xF0\x9F\x98\x80" "b", "ab"},
  };
  for (const Case& c : cases) {
    board::Utf8ToCp437 back;
    std::string got;
    for (char ch : c.typed)
      if (auto b = back.take(static_cast<unsigned char>(ch))) got += char(*b);
    EXPECT_EQ(got, c.taken) << c.what;
  }
}

// The host's line editor: a UTF-8 caller's character (which may come split over two reads) is one
// CP437 byte of the line and is taken back by one Backspace; the bytes kept for a transfer
// program that starts before the next line are those that came, untranslated.
TEST(ScreenText, TheLineEditorTakesUtf8Typing) {
  board::CallerLine line;
  line.set_utf8(true);
  std::string echoed;
  std::vector<std::string> lines;
  auto echo = [&](std::string_view e) { echoed += e; };
  auto enter = [&](std::string l) { lines.push_back(std::move(l)); };
  line.type("Ren\xC3", echo, enter);
  line.type("\xA9\xE2\x82\xAC\r", echo, enter);
  line.type("x\xC3\xA9\x7F" "e\r", echo, enter);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], "Ren\x82");
  EXPECT_EQ(lines[1], "xe");
  EXPECT_EQ(echoed, "Ren\x82x\x82\b \be");  // the host shows it in UTF-8 again (HostCore)
  line.type("\xC3\xA9\x18\x18", echo, enter);
  EXPECT_EQ(line.take_raw(), "\xC3\xA9\x18\x18");

  // A CP437 caller's bytes are his characters as they stand.
  board::CallerLine classic;
  lines.clear();
  classic.type("Ren\x82\r", echo, enter);
  EXPECT_EQ(lines.at(0), "Ren\x82");
}

}  // namespace
