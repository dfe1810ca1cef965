// Making a sample board.
#pragma once

#include <filesystem>
#include <string>

#include "wire/layout.h"

namespace board {

// Who the board is: the first five lines of the door's control.dat.  The sysop is also the
// board's first caller.
struct BoardIdentity {
  std::string name = "Zelvic Sample Board";
  std::string city = "Springfield";
  std::string phone = "555-0100";
  std::string sysop = "Sysop";
  std::string bbs_id = "ZELVIC";
};

// Empty when the identity fits control.dat, else what does not.
std::string check_identity(const BoardIdentity& id);

bool init_board(const std::filesystem::path& dir, wire::HostVersion version, const BoardIdentity& id,
                std::string& error);

}  // namespace board
