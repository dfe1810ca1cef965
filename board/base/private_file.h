// Files of the board that only its owner may read: the database (password hashes, private mail)
// and the log.
#pragma once

#include <filesystem>
#include <string>

namespace board {

// Makes `path` an empty file readable and writable by its owner only when it does not exist, and
// takes the others' rights away from one that does; false with `error` set when neither works.
bool make_private_file(const std::filesystem::path& path, std::string& error);

// Takes the others' rights away from an existing file (nothing when it does not exist).
void keep_private(const std::filesystem::path& path);

}  // namespace board
