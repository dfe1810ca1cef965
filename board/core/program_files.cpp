/*
 * Names an unpack's private directory, adds up what a directory holds, and puts a finished file at
 * its final path, by rename first and by copy when that fails.
 */
#include "board/core/program_files.h"

#include <algorithm>
#include <cstdio>

namespace board {

namespace fs = std::filesystem;

fs::path staging_dir(const fs::path& target, pid_t pid) { return target / (".unpack-" + std::to_string(pid)); }

std::pair<uint64_t, uint64_t> dir_bytes(const fs::path& dir) {
  uint64_t total = 0, largest = 0;
  std::error_code ec;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code e2;
    // The link test is needed because is_regular_file follows links and would count a target
    // outside the directory.
    if (it->is_symlink(e2) || !it->is_regular_file(e2)) continue;
    uint64_t size = it->file_size(e2);
    if (e2) continue;
    total += size;
    largest = std::max(largest, size);
  }
  return {total, largest};
}

bool copy_file(const fs::path& from, const fs::path& to, std::string& why) {
  std::error_code ec;
  fs::copy_file(from, to, fs::copy_options::overwrite_existing, ec);
  if (ec) why = ec.message();
  return !ec;
}

bool move_received(const fs::path& from, const fs::path& to, std::string& why) {
  // Any rename failure leads to the copy, which leaves `from` behind for the caller to remove.
  if (::rename(from.c_str(), to.c_str()) == 0) return true;
  return copy_file(from, to, why);
}

}  // namespace board
