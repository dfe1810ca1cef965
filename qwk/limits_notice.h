// The packet's own bulletins: what the packet's limits left out of it (and how to get it), and
// the door's answers to the caller's control messages since his last packet.
#pragma once

#include <string>

namespace run {
struct Door;
struct LeftOut;
struct PacketState;
}

namespace qwk {

constexpr const char* kLimitsNotice = "BLT-0.98";
constexpr const char* kDoorReplies = "BLT-0.99";

// One line of what a limit left out of a conference ("  TAG (conference 66): 3 messages, ...").
std::string left_out_line(const run::LeftOut& l);

// The text of the notice for the packet built so far; empty when the limits left nothing out.
// `control_name` is the name control messages go to (door.id).
std::string limits_notice_text(run::PacketState& packet, const std::string& control_name);
// Writes the notice and the waiting answers (run/caller_limits.h) as bulletins of the packet,
// each put on the pack list; a file that cannot be written is told ("Cannot write '%s'").  True
// when the answers went in (they are dropped once the packet has arrived).
bool write_packet_notices(run::Door& d, const std::string& control_name);

}  // namespace qwk
