// Outside programs the host starts for the door: archivers with their screen output captured
// (service 22) and transfer programs through the host's loader (service 15).  The door never
// starts a program itself; it waits for the program's task to end while watching the carrier.
#pragma once

#include <cstdint>
#include <string_view>

#include "host/link.h"

namespace host {

// The records a program start hands to the host: the command line and the output buffer
// (1024 bytes and a terminator).  Both lie in the door's data segment.
struct ProgramBuffers {
  static constexpr size_t kCommandLine = 256;
  static constexpr size_t kOutput = 1024;
  explicit ProgramBuffers(HostLink& link) : command_line(link.alloc(kCommandLine)), output(link.alloc(kOutput + 1)) {}
  wire::FarPtr command_line;
  wire::FarPtr output;
};

// Runs an archiver and shows its output to the caller as it comes.  0 when the program ran and
// succeeded, 1 when it ran and the host reports that it failed (the program_result word of its
// task entry), -1 when the host did not start it (or the line does not fit).  Loss of carrier
// while it runs ends the door.  An unpack passes `limit_mib`, the most it may write in MiB, in SI
// (0: the host's own limit); the host stops it there.
int host_exec(HostLink& link, ProgramBuffers& buffers, std::string_view command_line, uint16_t mode,
              uint16_t limit_mib = 0);

// Loads a transfer program, handing it the door's attach information, and waits for it to end.
// Answers the program's task number, or -1 when the loader refused it: "Cannot load loadtask" is
// shown and the attach information is taken back so that no other task picks it up.  Loss of
// carrier while it runs ends the door.
int host_run(HostLink& link, ProgramBuffers& buffers, std::string_view command_line, uint16_t mode);

// A transfer program in its framing: command 23, the program (mode 3), command 24, command 7.
// 0 when the program ran and the host reports the transfer done, 1 when it ran and failed, -1
// when it could not be loaded (the framing is closed all the same, so the host leaves its
// transfer state).
int host_transfer(HostLink& link, ProgramBuffers& buffers, std::string_view command_line);

}  // namespace host
