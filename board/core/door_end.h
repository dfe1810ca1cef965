// Why a door ended, read from its exit status, for the host's log.
#pragma once

#include <string>

namespace board {

// The reason a door's wait status gives: "the caller quit", "the menu timed out", ...
std::string door_end_reason(int wait_status);

}  // namespace board
