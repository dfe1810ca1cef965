// What the host does with the files its programs leave: an unpack's own directory, a received
// file's way into place, the bytes a directory holds.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <sys/types.h>
#include <utility>

namespace board {

// Where an unpack by process `pid` writes until it is done (a hidden directory in its target).
std::filesystem::path staging_dir(const std::filesystem::path& target, pid_t pid);

// Bytes in the regular files directly in `dir`, and the largest of them.
std::pair<uint64_t, uint64_t> dir_bytes(const std::filesystem::path& dir);

// Copies `from` over `to`; false with `why` set when it cannot.
bool copy_file(const std::filesystem::path& from, const std::filesystem::path& to, std::string& why);

// A received file goes into place by a rename where its directory and the target's are on one
// file system (nothing is copied, and a name already there is replaced whole, a link by that name
// too, not what it points to); else it is copied.
bool move_received(const std::filesystem::path& from, const std::filesystem::path& to, std::string& why);

}  // namespace board
