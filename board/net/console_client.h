// `zelvic-host local` on a board that a running host serves: this terminal calls in through the
// host's console socket and gets a node of its own there.
#pragma once

#include <string>

#include "board/base/settings.h"

namespace board {

// Runs the call of `user` through the running host of `settings`; the call ends when the host
// ends it (the door has ended) or, on a terminal, with Ctrl-D or Ctrl-C.  Answers the exit status
// (1 with `error` set when the host cannot be reached or refuses the call).
int call_running_host(const BoardSettings& settings, const std::string& user, std::string& error);

}  // namespace board
