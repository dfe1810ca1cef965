// What the sysop's terminal is shown of names, subjects and texts that callers wrote: control
// characters (an escape sequence, a bell, an operating system command) are shown as \xHH instead
// of reaching the terminal raw.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>

namespace board {

// `text` with its control characters escaped; with `lines`, CR and LF end lines and a tab stays.
inline std::string terminal_text(std::string_view text, bool lines = false) {
  std::string out;
  auto hex = [&](unsigned char c) {
    char buf[5];
    std::snprintf(buf, sizeof buf, "\\x%02X", c);
    out += buf;
  };
  for (size_t i = 0; i < text.size(); ++i) {
    auto c = static_cast<unsigned char>(text[i]);
    if (lines && (c == '\r' || c == '\n')) {
      out += '\n';
    } else if (lines && c == '\t') {
      out += '\t';
    } else if (c < 0x20 || c == 0x7F) {
      hex(c);
    } else if (c == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
               static_cast<unsigned char>(text[i + 1]) <= 0x9F) {
      // A C1 control written in UTF-8 (such as the single-character CSI).
      hex(c);
      hex(static_cast<unsigned char>(text[++i]));
    } else {
      out += char(c);
    }
  }
  return out;
}

}  // namespace board
