// The door's link to its host: the interrupt path, the shared image, the attach state and the
// records the door keeps in its own data segment for the host to read.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "host/build.h"
#include "host/far_memory.h"
#include "host/registers.h"
#include "util/clock.h"

namespace host {

// Thrown to end the door with an exit status; the program's entry (or a test harness) catches it.
struct DoorExit {
  int status = 0;
};

[[noreturn]] void host_end(int status = 0);

// The door's exit status says why it ended; the host cannot see the rest of the call and logs it.
namespace door_exit {
constexpr int quit = 0;            // the caller chose [Q] (or no host runs)
constexpr int cannot_run = 2;      // a setting or the door's memory does not let it run
constexpr int timed_out = 3;       // no choice at the menu in time
constexpr int in_use = 4;          // the door runs on another node
constexpr int refused_packet = 5;  // a reply packet for another board
constexpr int hung_up = 6;         // the caller has gone
}  // namespace door_exit

class HostLink {
 public:
  HostLink(const BuildTraits& build, Interrupts& ints, FarMemory& memory, uint16_t data_segment,
           const util::Clock& clock);

  const BuildTraits& build() const { return build_; }
  Interrupts& ints() { return ints_; }
  FarMemory& memory() { return memory_; }
  const util::Clock& clock() const { return clock_; }

  // Space in the door's own data segment for a record whose address goes to the host.
  FarPtr alloc(size_t bytes);

  // Attach state (filled by host_attach).
  uint16_t task_number = 0;
  FarPtr task_table;
  uint16_t node = 0;
  uint16_t door_mailbox = 0;
  uint16_t node_mailbox = 0;
  FarPtr user_table;
  FarPtr node_table;
  uint16_t node_count = 0;
  FarPtr host_config;
  FarPtr user_record;  // the caller's UserRecord
  FarPtr own_node;     // the caller's NodeStatus

  // Records in the door's segment.
  FarPtr attach_area;   // AttachInfo copy (22 bytes)
  FarPtr message;       // the one HostMessage buffer
  FarPtr task_var;      // the 4-byte task-table variable of service 18
  FarPtr scratch4;      // 4-byte area for service 17 in the 6.69B build
  FarPtr request;       // HostRequest block
  FarPtr command28;     // the command-28 message
  FarPtr completion;    // completion word of commands 28 and 33
  FarPtr long_text_msg; // the command-33 message
  FarPtr long_text;     // text area of the long-text path
  static constexpr size_t kLongTextArea = 8192;

  // The mailbox a command goes to in this build.
  uint16_t mailbox_for(uint16_t command_code) const;
  // NodeStatus of node n.
  FarPtr node_status(uint16_t n) const { return node_table.plus(uint32_t(n) * 100); }
  FarPtr task_entry(uint16_t t) const { return task_table.plus(uint32_t(t) * 88); }

 private:
  const BuildTraits& build_;
  Interrupts& ints_;
  FarMemory& memory_;
  const util::Clock& clock_;
  uint16_t data_segment_;
  uint32_t next_free_ = 16;  // offset 0 stays unused, so no record lies at a null address
};

}  // namespace host
