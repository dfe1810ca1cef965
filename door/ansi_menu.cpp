// The ANSI menu screen.  Each of the first 22 texts ends in cursor-up and a carriage return, which
// the host sends as carriage return and line feed: the cursor lands at the start of the row it
// was on, and the next text moves forward to where the previous one stopped.
#include <array>

#include "run/door.h"
#include "door/menu.h"
#include "host/console.h"

namespace door {
namespace {

constexpr std::array<const char*, 24> kAnsiMenu = {
    "\x1b[0;40m\x1b[2J\x1b[H\r\r\x1b[10C\x1b[1;36m \xDB\xDB\xDB\xDB \x1b[A\r",
    "\x1b[16C\x1b[0;36m  \xDB\xDB   \xDB\xDB  \x1b[1;34m\xDB\xDB  \xDB\xDB\r\x1b[10C\x1b[A\r",
    "\x1b[10C\x1b[1;36m\xDB\xDB  \xDB\xDB\x1b[0;36m  \xDB\xDB   \xDB\xDB  \x1b[A\r",
    "\x1b[27C\x1b[1;34m\xDB\xDB \xDB\xDB \r\x1b[10C\x1b[1;36m\xDB\xDB  \xDB\xDB\x1b[A\r",
    "\x1b[16C\x1b[0;36m  \xDB\xDB \xDB \xDB\xDB  \x1b[1;34m\xDB\xDB\xDB\xDB  \r\x1b[10C\x1b[A\r",
    "\x1b[10C\x1b[1;36m\xDB\xDB \xDC\xDB\xDB\x1b[0;36m  \xDB\xDB\xDB\xDB\xDB\xDB\xDB  \x1b[A\r",
    "\x1b[27C\x1b[1;34m\xDB\xDB \xDB\xDB \r\x1b[10C\x1b[1;36m \xDB\xDB\xDB\xDF\xDB\x1b[A\r",
    "\x1b[16C\x1b[0;36m  \xDB\xDB\xDF \xDF\xDB\xDB  \x1b[1;34m\xDB\xDB  \xDB\xDB\r\r\x1b[10C\x1b[A\r",
    "\x1b[10C\x1b[1;37mZ E L V I C\x1b[0;36m  offli\x1b[A\r",
    "\x1b[28Cne mail door\r\x1b[10C\x1b[0;37mYour \x1b[A\r",
    "\x1b[15C\x1b[1;36mQWK\x1b[0;37m packets, read \x1b[A\r",
    "\x1b[33Coffline\r\r\x1b[10C\x1b[0;34mqwkdoor for\x1b[A\r",
    "\x1b[21C Linux\x1b[0;37m - mail to go for e\x1b[A\r",
    "\x1b[46Cvery caller\r\r\x1b[10C\x1b[0;34m\xDF\xDF\xDF\xDF\xDF\xDF\xDF\x1b[A\r",
    "\x1b[17C\xDF\xDF\xDF\xDF\xDF\xDF\xDF\xDF\xDF\xDF\xDF\xDF\xDF\xDF\xDF\xDF\xDF\xDF\xDF\xDF\xDF\xDF\xDF\xDF\xDF\xDF\xDF\xDF\xDF\xDF\xDF\xDF\x1b[A\r",
    "\x1b[49C\xDF\xDF\xDF\xDF\xDF\xDF\xDF\xDF\xDF\xDF\xDF\r\r\r\x1b[13C\x1b[1;33;44mS\x1b[A\r",
    "\x1b[14C\x1b[0;40m Reset High-Read Points  \x1b[A\r",
    "\x1b[39C    \x1b[1;33;44mD\x1b[0;40m Download \x1b[A\r",
    "\x1b[54CQWK Packet\r\r\x1b[13C\x1b[1;33;44mQ\x1b[A\r",
    "\x1b[14C\x1b[0;40m Quit                    \x1b[A\r",
    "\x1b[39C    \x1b[1;33;44mU\x1b[0;40m Upload RE\x1b[A\r",
    "\x1b[54CP Packet\x1b[A\r",
    "\x1b[62C\r\r\x1b[13CPlease make a selection \x1b[0;36m: ",
    "\x1b[0m",
};

}  // namespace

void show_ansi_menu(Door& d) {
  for (const char* text : kAnsiMenu) host::host_puts(d.host, text);
}

}  // namespace door
