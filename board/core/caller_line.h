// The line a caller types for the door, edited by the host: Backspace takes a character back, a
// key's escape sequence is no typing, CR (or LF, or CR LF) ends the line.  The bytes since the
// last line are kept as they came, for a transfer program that starts before the next line.
// For a UTF-8 terminal the characters typed are taken into CP437, the door's text, first.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "board/base/cp437.h"
#include "board/core/escape_keys.h"

namespace board {

class CallerLine {
 public:
  // What the caller's screen shows of his typing (the characters taken, a Backspace's erasing).
  using Echo = std::function<void(std::string_view)>;
  // A finished line.
  using Enter = std::function<void(std::string line)>;

  void type(std::string_view bytes, const Echo& echo, const Enter& enter);
  // The caller's terminal sends UTF-8 (true) or CP437 as it stands.
  void set_utf8(bool on) { utf8_ = on; }
  // Forgets the line begun, the bytes kept and the last CR (a new call, a transfer's start).
  void reset();
  // The caller's bytes since the last line, as they came; the line begun is forgotten.
  std::string take_raw();

 private:
  std::string line_;
  std::string raw_;
  bool last_was_cr_ = false;
  EscapeKeys escape_;
  bool utf8_ = false;
  Utf8ToCp437 decode_;
};

}  // namespace board
