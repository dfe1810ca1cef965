// A consistent copy of a board while its host runs: the SQLite databases (board.db, the keyed
// record files) by SQLite's online backup, every other file read under a shared lock of the
// kind its writers take (the door's pointer files, a Squish base's .sqd with its .sqi), so that
// no file is copied half written.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>

namespace board {

struct BackupCount {
  size_t databases = 0;
  size_t files = 0;
};

// Copies the board directory `board` into `dest`, which must not exist yet (it is made, the
// owner's only).  False with `error` set when a file cannot be copied; what was made of `dest` is
// then removed, so that no partial copy passes for a backup.
bool backup_board(const std::filesystem::path& board, const std::filesystem::path& dest, BackupCount& count,
                  std::string& error);

}  // namespace board
