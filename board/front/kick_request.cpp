/*
 * Names the file that asks for a node's call to end, and collects such requests by deleting them,
 * so a request is answered only once.
 */
#include "board/front/kick_request.h"

namespace board {

std::filesystem::path kick_request(const std::filesystem::path& board_dir, uint16_t node) {
  return board_dir / ("kick." + std::to_string(node));
}

std::vector<uint16_t> take_kick_requests(const std::filesystem::path& board_dir, int nodes) {
  std::vector<uint16_t> out;
  for (int n = 0; n < nodes; ++n) {
    std::error_code ec;
    if (std::filesystem::remove(kick_request(board_dir, uint16_t(n)), ec)) out.push_back(uint16_t(n));
  }
  return out;
}

}  // namespace board
