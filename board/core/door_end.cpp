/*
 * Turns a raw wait status into one phrase, checking for a signal first, then for a normal exit,
 * and only then reading the exit code.
 */
#include "board/core/door_end.h"

#include <csignal>
#include <cstring>
#include <sys/wait.h>

#include "wire/door_exit.h"

namespace board {

// Expects the status as waitpid fills it in, not a bare exit code: on Linux a plain 3 would read
// as signal 3.
std::string door_end_reason(int wait_status) {
  if (WIFSIGNALED(wait_status)) return std::string("stopped by signal ") + std::to_string(WTERMSIG(wait_status));
  if (!WIFEXITED(wait_status)) return "ended";
  namespace x = wire::door_exit;
  switch (int status = WEXITSTATUS(wait_status)) {
    case x::quit:
      return "the caller quit";
    case x::cannot_run:
      return "a setting does not let the door run (status 2)";
    case x::timed_out:
      return "the caller made no choice at the menu in time";
    case x::in_use:
      return "the door was in use on another node";
    case x::refused_packet:
      return "a reply packet for another board was refused";
    case x::hung_up:
      return "the caller hung up";
    case 127:
      return "the door program could not be started (status 127)";
    default:
      return "status " + std::to_string(status);
  }
}

}  // namespace board
