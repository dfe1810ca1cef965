// The console's terminal, raw for a call: the host echoes and edits lines itself.  Its screen
// text: what a sysop's terminal shows when nobody has said otherwise.
#pragma once

#include <cctype>
#include <cstdlib>
#include <string>
#include <string_view>
#include <strings.h>
#include <termios.h>
#include <unistd.h>

namespace board {

class RawTerminal {
 public:
  RawTerminal() {
    if (isatty(0) && tcgetattr(0, &saved_) == 0) {
      termios raw = saved_;
      cfmakeraw(&raw);
      raw.c_oflag |= OPOST;  // output is already CR LF; keep the terminal's own handling of it
      raw.c_oflag &= ~ONLCR;
      active_ = tcsetattr(0, TCSANOW, &raw) == 0;
    }
  }
  ~RawTerminal() {
    if (active_) tcsetattr(0, TCSANOW, &saved_);
  }
  RawTerminal(const RawTerminal&) = delete;
  RawTerminal& operator=(const RawTerminal&) = delete;
  bool active() const { return active_; }

 private:
  termios saved_{};
  bool active_ = false;
};

// Ctrl-D and Ctrl-C on a raw terminal (which sends them as bytes): the caller hangs up.
constexpr std::string_view kConsoleHangup = "\x04\x03";

// Whether standard output is a terminal whose locale (LC_ALL, LC_CTYPE, LANG, the first that is
// set) is UTF-8, as on any Linux desktop or console of these days.  Output to a file or a pipe
// gets the door's bytes as they are.
inline bool console_shows_utf8() {
  if (!isatty(1)) return false;
  for (const char* name : {"LC_ALL", "LC_CTYPE", "LANG"}) {
    const char* v = std::getenv(name);
    if (!v || !*v) continue;
    std::string locale(v);
    for (char& c : locale) c = char(std::tolower(static_cast<unsigned char>(c)));
    return locale.find("utf-8") != std::string::npos || locale.find("utf8") != std::string::npos;
  }
  return false;
}

}  // namespace board
