// The sysop's word to a running host to end a node's call (zelvic-host kick): a file
// BOARD/kick.N for node N, then SIGUSR1 to the host, whose process number host.lock holds.
#pragma once

#include <cstdint>
#include <filesystem>
#include <vector>

namespace board {

std::filesystem::path kick_request(const std::filesystem::path& board_dir, uint16_t node);

// The nodes below `nodes` whose calls the sysop asked to end, each request taken (removed).
std::vector<uint16_t> take_kick_requests(const std::filesystem::path& board_dir, int nodes);

}  // namespace board
