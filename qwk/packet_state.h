// The counters of the packet being built, set anew at the start of every download.
#pragma once

#include <cstdint>
#include <map>
#include <string>

namespace qwk {

struct PacketState {
  uint32_t next_block = 2;      // block at which the next header is written (32 bits: large packets go past 65535 blocks)
  uint16_t message_count = 0;   // messages written into messages.dat
  uint16_t logical_number = 1;  // logical message number of the next header
  bool any_output = false;      // something went into the packet
  // Where the packet's index files lie, looked up once per packet: an index is appended to for
  // every message.
  std::map<std::string, std::string> index_paths;
};

}  // namespace qwk
