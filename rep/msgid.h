// The MSGID of the door's echo replies (FTS-0009): "\x01MSGID: <zone:net/node[.point]> <serial>",
// the address being the network's main address and the serial eight hex digits that no other
// reply of the board has had.
//
// The serial comes from "qhigh\msgid.dat", which every node shares: 8 bytes, "ZMS1" and the last
// serial given or reserved (32-bit little-endian; an upload reserves its serials in blocks and
// gives back what it did not use when it ends), read and written under an exclusive lock (another node's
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
#include "run/upload_posting.h"

namespace rep {

constexpr const char* kMsgidSerialFile = "qhigh\\msgid.dat";
constexpr uint32_t kMsgidSerialBlock = 256;

// The next serial, stored before it is answered; nothing when the counter file cannot be read
// and written.
std::optional<uint32_t> next_msgid_serial(host::DoorIo d);

// The next serial of an upload's block (run/upload_posting.h), reserved `block_size` at a time:
// the counter is moved past a whole block, and synced, before the block's first serial is given,
// so a door that dies in the middle of an upload leaves a gap of serials, never one given twice.
std::optional<uint32_t> next_msgid_serial(host::DoorIo d, run::MsgidBlock& block,
                                          uint32_t block_size = kMsgidSerialBlock);
// At the end of the upload: the counter is given back the last serial given, so that it holds
// it as after single serials.  A counter that another node has moved since is left as it is:
// that node gives serials above this block.
void finish_msgid_serials(host::DoorIo d, run::MsgidBlock& block);

// "1:234/56 0a1b2c3d", or "1:234/56.7 0a1b2c3d" for a point.
std::string msgid_value(const echo::FidoAddress& address, uint32_t serial);

// The value of the first MSGID control line of a stored text (a line that begins with 0x01) or
// of a Squish message's control information (`control`: every 0x01 begins a line).  Only a value
// of printable ASCII, at most 100 characters, is answered: it is written into another message.
std::optional<std::string> find_msgid(std::string_view text, bool control);

}  // namespace rep
