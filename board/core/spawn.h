// Starting the host's programs: a child in a session of its own, without a controlling terminal,
// so that nothing it runs can ask the host's terminal for anything, and the host can stop it with
// all it started (its process group).
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace board {

// Starts a child in `cwd` with the given standard descriptors that runs `body` and ends with its
// answer (the host's own archivers run so).  `file_limit` (not 0) is the most any file it writes
// may hold.  Answers the child's pid, -1 when none could be started.
pid_t spawn_child(const std::function<int()>& body, const std::filesystem::path& cwd, int in, int out, int err,
                  uint64_t file_limit);

// Starts argv[0] (looked up on PATH) so.
pid_t spawn(const std::vector<std::string>& argv, const std::filesystem::path& cwd, int in, int out, int err,
            uint64_t file_limit = 0);

// Makes a program's descriptor non-blocking on the host's side.
void set_nonblocking(int fd);

}  // namespace board
