// The MSGID of the door's echo replies (FTS-0009): "\x01MSGID: <zone:net/node[.point]> <serial>",
// the address being the network's main address and the serial eight hex digits that no other
// reply of the board has had.
//
// The serial comes from "qhigh\msgid.dat", which every node shares: 8 bytes, "ZMS1" and the last
// serial given (32-bit little-endian), read and written under an exclusive lock (another node's
// hold is waited out for up to two seconds), so nodes that post at the same moment get serials of
// their own.  The next serial is one above the last and
// never below the time in seconds since 1970: a counter file that was lost, damaged or restored
// from a backup still gives serials that no earlier reply had (unless the board posted more than
// a reply a second, on average, since the counter's last serial).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "echo/mailer_config.h"
#include "host/door_io.h"

namespace rep {

constexpr const char* kMsgidSerialFile = "qhigh\\msgid.dat";

// The next serial, stored before it is answered; nothing when the counter file cannot be read
// and written.
std::optional<uint32_t> next_msgid_serial(host::DoorIo d);

// "1:234/56 0a1b2c3d", or "1:234/56.7 0a1b2c3d" for a point.
std::string msgid_value(const echo::FidoAddress& address, uint32_t serial);

// The value of the first MSGID control line of a stored text (a line that begins with 0x01) or
// of a Squish message's control information (`control`: every 0x01 begins a line).  Only a value
// of printable ASCII, at most 100 characters, is answered: it is written into another message.
std::optional<std::string> find_msgid(std::string_view text, bool control);

}  // namespace rep
