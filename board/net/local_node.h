// One node whose caller is this terminal (standard input and output).
#pragma once

#include <string>

#include "board/base/settings.h"

namespace board {

// Runs the call of `user` on node 0: the door starts as a child process, the call ends when the
// door has ended.  End of input counts as the caller hanging up.  Answers the exit status.
int run_local_node(const BoardSettings& settings, const std::string& user, std::string& error);

}  // namespace board
