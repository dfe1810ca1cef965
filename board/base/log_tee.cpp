/*
 * Chooses where a host log writes, at the start and again after SIGHUP, turning to standard error
 * when the file does not open.
 */
#include "board/base/log_tee.h"

#include <iostream>
#include <string>

#include "board/base/log.h"

namespace board {

std::unique_ptr<HostLog> open_host_log(const std::filesystem::path& file, uint64_t cap_bytes, bool echo) {
  auto log = std::make_unique<HostLog>(echo ? &std::cerr : nullptr);
  // Set before the file is opened, so that a write failing later has somewhere to go.
  log->fall_back_to(&std::cerr);
  std::string error;
  if (!log->to_file(file, cap_bytes, error)) {
    std::cerr << "zelvic-host: " << error << "; the host's log goes to standard error instead\n";
    log->echo_to(&std::cerr);
  }
  return log;
}

void reopen_host_log(HostLog& log, bool echo) {
  std::string why;
  if (log.reopen(why)) {
    // Also ends an earlier fallback: without echo the lines go to the file alone again.
    log.echo_to(echo ? &std::cerr : nullptr);
    log.log("host.log opened anew (SIGHUP)");
  } else {
    std::cerr << "zelvic-host: " << why << "; the host's log goes to standard error instead\n";
    log.echo_to(&std::cerr);
  }
}

}  // namespace board
