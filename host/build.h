// The two builds of the door, one per host version.  Everything that differs between them is
// read from here; the records that differ take the host version (layout.h).
#pragma once

#include <cstddef>

#include "wire/layout.h"

namespace host {

struct BuildTraits {
  wire::HostVersion host;
  const char* host_version_text;  // shown in the banner and the version gate
  const char* not_running_text;   // printed when no host answers the presence test
  bool task_number_first;         // service 17 before 18 at attach (else 18, then 17)
  bool text_to_host_mailbox;      // text and commands 1, 7, 8, 13, 14 to mailbox 0 (else node mailbox)
  bool long_text_path;            // command 33 for texts over 1000 characters
  size_t message_buffer;          // bytes of the one message buffer
  size_t receive_limit;           // bytes taken by one receive of an input line
  bool loader_takes_back;         // a refused transfer program: take the attach information back
};

inline constexpr BuildTraits kBuild70{
    wire::HostVersion::v7_0, "7.0", "Zelvic BBS 7.0 not running.", true, true, true, 1300, 1204, false};
inline constexpr BuildTraits kBuild669B{
    wire::HostVersion::v6_69B, "6.69B", "Zelvic BBS not running.", false, false, false, 1024, 1004, true};

inline const BuildTraits& build_for(wire::HostVersion v) { return v == wire::HostVersion::v7_0 ? kBuild70 : kBuild669B; }

// The build this executable was made as (chosen when the door's program is linked).
const BuildTraits& this_build();

}  // namespace host
