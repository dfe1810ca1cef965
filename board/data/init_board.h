// Making a sample board.
#pragma once

#include <filesystem>
#include <string>

#include "host/layout.h"

namespace board {

bool init_board(const std::filesystem::path& dir, host::HostVersion version, const std::string& user,
                std::string& error);

}  // namespace board
