// What most of the door's work needs of the run: the host (the caller's screen, pauses, the clock)
// and the DOS file system.  Code that needs no more takes this, not the whole run.
#pragma once

#include "host/link.h"
#include "util/dos_path.h"

namespace host {

struct DoorIo {
  HostLink& host;
  util::DosFs& fs;
};

}  // namespace host
