// The log of a host process (serve, local): host.log, and standard error beside it when the
// sysop asks for it; standard error instead when host.log cannot be opened or, later, written,
// so that the host never logs nothing without a word.
#pragma once

#include <filesystem>
#include <memory>

namespace board {

class HostLog;

// A log into `file` (at most `cap_bytes`, 0: no cap), echoed to standard error when `echo`.
std::unique_ptr<HostLog> open_host_log(const std::filesystem::path& file, uint64_t cap_bytes, bool echo);
// Opens the log's file anew (SIGHUP, after a rotation moved it away).
void reopen_host_log(HostLog& log, bool echo);

}  // namespace board
