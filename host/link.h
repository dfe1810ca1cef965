// The door's link to its host: the interrupt path, the shared image, the attach state and the
// records the door keeps in its own data segment for the host to read.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "host/build.h"
#include "wire/far_memory.h"
#include "wire/door_exit.h"
#include "wire/registers.h"
#include "util/clock.h"

namespace host {

// Thrown to end the door with an exit status; the program's entry (or a test harness) catches it.
struct DoorExit {
  int status = 0;
};

[[noreturn]] void host_end(int status = 0);


class HostLink {
 public:
  HostLink(const BuildTraits& build, wire::Interrupts& ints, wire::FarMemory& memory, uint16_t data_segment,
           const util::Clock& clock);

  const BuildTraits& build() const { return build_; }
  wire::Interrupts& ints() { return ints_; }
  wire::FarMemory& memory() { return memory_; }
  const util::Clock& clock() const { return clock_; }

  // Space in the door's own data segment for a record whose address goes to the host.
  wire::FarPtr alloc(size_t bytes);

  // Attach state (filled by host_attach).
  uint16_t task_number = 0;
  wire::FarPtr task_table;
  uint16_t node = 0;
  uint16_t door_mailbox = 0;
  uint16_t node_mailbox = 0;
  wire::FarPtr user_table;
  wire::FarPtr node_table;
  uint16_t node_count = 0;
  wire::FarPtr host_config;
  wire::FarPtr user_record;  // the caller's UserRecord
  wire::FarPtr own_node;     // the caller's NodeStatus

  // Records in the door's segment.
  wire::FarPtr attach_area;   // AttachInfo copy (22 bytes)
  wire::FarPtr message;       // the one HostMessage buffer
  wire::FarPtr task_var;      // the 4-byte task-table variable of service 18
  wire::FarPtr scratch4;      // 4-byte area for service 17 in the 6.69B build
  wire::FarPtr request;       // HostRequest block
  wire::FarPtr command28;     // the command-28 message
  wire::FarPtr completion;    // completion word of commands 28 and 33
  wire::FarPtr long_text_msg; // the command-33 message
  wire::FarPtr long_text;     // text area of the long-text path
  static constexpr size_t kLongTextArea = 8192;
  wire::FarPtr progress_text; // the text message of host_show_progress, apart from `message`
  static constexpr size_t kProgressText = 16;

  // The mailbox a command goes to in this build.
  uint16_t mailbox_for(uint16_t command_code) const;
  // NodeStatus of node n.
  wire::FarPtr node_status(uint16_t n) const { return node_table.plus(uint32_t(n) * 100); }
  wire::FarPtr task_entry(uint16_t t) const { return task_table.plus(uint32_t(t) * 88); }

 private:
  const BuildTraits& build_;
  wire::Interrupts& ints_;
  wire::FarMemory& memory_;
  const util::Clock& clock_;
  uint16_t data_segment_;
  uint32_t next_free_ = 16;  // offset 0 stays unused, so no record lies at a null address
};

}  // namespace host
