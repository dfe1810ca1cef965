// The caller's own packet limits and the door's answers to his control messages, kept in files of
// his in the door's pointer folder: "qhigh\TAG.l" (util/packet_limits.h gives its lines) and
// "qhigh\TAG.a", the answers that go into his next packet's bulletin of the door's replies.
#pragma once

#include <string>
#include <vector>

#include "host/door_io.h"
#include "util/packet_limits.h"

namespace run {

struct Door;

// The caller's files; empty names when he has no file tag (then nothing of his is kept).
std::string caller_limits_file_name(host::DoorIo d);
std::string door_replies_file_name(host::DoorIo d);

// The caller's own limits; none set without a file (or a file that cannot be read, told in one
// line).
util::CallerLimits read_caller_limits(host::DoorIo d);
// Keeps them; false, told in one line ("Cannot write '%s'"), when they could not be kept.
bool store_caller_limits(host::DoorIo d, const util::CallerLimits& limits);
// The limits in force for the caller: his own within the board's.
util::LimitSet limits_in_force(Door& d);

// Which of the caller's limits.
enum class LimitKind { number, packet, size_kb };
// Sets one of `limits` to `value` (0: no limit of his own) within the board's ceiling, and
// answers what is in force now, for the caller: "at most 300 messages per conference", "the board
// allows at most 500 messages per conference: 500 it is".
std::string apply_limit(const util::BoardLimits& board, util::CallerLimits& limits, LimitKind kind, uint32_t value);

// Adds lines to the answers waiting for the next packet; false, told, when they could not be kept.
bool add_door_replies(host::DoorIo d, const std::vector<std::string>& lines);
// The waiting answers, in order.
std::vector<std::string> door_replies(host::DoorIo d);
// Drops them once a packet that held them has arrived.
void clear_door_replies(host::DoorIo d);

}  // namespace run
