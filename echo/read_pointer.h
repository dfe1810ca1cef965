// A Squish area's read pointer as the caller's area slot keeps it (16 bits) and as the door counts
// it (the message's 32-bit uid).
//
// The slot keeps the low 16 bits of the uid of the last message read.  Read back, it stands for
// the greatest uid not above the base's highest uid whose low 16 bits are the pointer, so that a
// caller who reads at least once every 65,536 messages gets each message once, however far the
// uids have climbed.  0 in a slot means "never read"; a uid whose low 16 bits are 0 is therefore
// kept as 0xFFFF, which brings back only that one message.
#pragma once

#include <cstdint>

namespace echo {

// The uid a slot's pointer stands for in a base whose highest uid is `highest_uid`.  0 stays 0;
// a pointer above every uid of the base stands for itself (there is nothing after it to read).
uint32_t widen_read_pointer(uint16_t stored, uint32_t highest_uid);

// What the slot keeps for the uid of the last message read (0: nothing read).
uint16_t narrow_read_pointer(uint32_t uid);

}  // namespace echo
