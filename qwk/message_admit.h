// Each message of a packet with limits is marked before it is written and admitted after: it is
// counted, and measured when the packet has a size limit; a message that would take the packet
// past its size is taken back out whole (its blocks and index entries), and the packet is full.
#pragma once

#include <cstdint>
#include <cstdio>

#include "host/door_io.h"

namespace run {
struct Door;
struct PacketState;
}

namespace qwk {

// Where the packet stood before a message.
struct WriteMark {
  long offset = 0;  // of messages.dat
  uint32_t next_block = 0;
  uint16_t message_count = 0;
  uint16_t logical_number = 0;
  size_t journal = 0;
  bool any_output = false;
  uint32_t counted = 0;  // the packet's messages and packed bytes as its limits count them
  uint64_t packed = 0;
};

// `fresh`: the index journal starts anew (a later take_back goes no further back than this mark).
WriteMark mark_message(run::PacketState& packet, std::FILE* out, bool fresh = true);
// The message written since `mark` is counted; false when it was taken back for want of room
// (never with `never_cut`, e-mail, which is counted all the same).
bool admit_message(run::Door& d, std::FILE* out, const WriteMark& mark, bool never_cut = false);
// Takes back what was written since `mark` (which may span several messages).
void take_back(run::PacketState& packet, std::FILE* out, const WriteMark& mark);

// What the packet's fixed files (door.id, the greetings, control.dat and the archive's own
// records) take packed, roughly: reserved from the size limit at the start.
uint64_t fixed_files_reserve(host::DoorIo d);

}  // namespace qwk
