// The board's telnet nodes: callers connect, log in and are handed to the door, several at once.
#pragma once

#include <string>

#include "board/base/settings.h"

namespace board {

struct ServeOptions {
  std::string listen;        // address:port to listen on; empty: the board's `listen` setting
  bool log_stderr = false;   // the host's log goes to standard error as well as to host.log
};

// Serves until SIGTERM or SIGINT: every caller is told, every door gets reply 8 and a few seconds
// to end, the user records are written back.  Answers the exit status (0 after a clean shut-down).
int run_serve(const BoardSettings& settings, const ServeOptions& options, std::string& error);

}  // namespace board
