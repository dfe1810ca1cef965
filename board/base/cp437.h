// Screen text for UTF-8 terminals: the door writes CP437 (line drawing, blocks, accented
// letters), a modern terminal shows UTF-8.  The bytes below 0x80 are ASCII in both and stay as
// they are (the controls and the ANSI sequences among them); each byte above is one character.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace board {

// The Unicode character of the CP437 byte `b`.
char32_t cp437_char(unsigned char b);
// The CP437 byte that shows `c`, or nullopt when CP437 has none.
std::optional<unsigned char> cp437_byte(char32_t c);

// `text` (CP437) as UTF-8.
std::string cp437_to_utf8(std::string_view text);

// A caller's UTF-8 typing taken back into CP437, a byte at a time (a character may come in two
// reads).  A byte that is no part of a well-formed UTF-8 character, and a character CP437 has
// no byte for, give nothing.
class Utf8ToCp437 {
 public:
  std::optional<unsigned char> take(unsigned char b);
  void reset() { need_ = 0; }

 private:
  char32_t partial_ = 0;
  char32_t least_ = 0;  // the smallest character the sequence begun may stand for (no overlong forms)
  int need_ = 0;        // continuation bytes still to come
};

}  // namespace board
