// The host's own unpacker for the unzip and pkunzip command lines: every entry lands flat in the
// target directory, and the bytes are counted as they are written, so that an archive whose
// headers understate its sizes stops at the limit instead of filling the disk.
//
// Before anything is written the whole central directory is checked: an archive with an
// encrypted entry or a symbolic link is refused.  Entries are unpacked into a hidden directory of
// their own inside the target and moved into the target only once all of them were written, so an
// unpack that is refused, fails or is stopped leaves nothing behind in the target.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace board {

enum class UnzipStatus {
  unpacked = 0,
  not_an_archive = 9,   // no archive, a damaged one, or an entry that cannot be read
  encrypted = 81,       // an entry is encrypted
  link = 82,            // an entry is a symbolic link
  too_large = 83,       // the entries unpack to more than the limit
  write_failed = 50,    // the target could not be written
};

struct UnzipResult {
  UnzipStatus status = UnzipStatus::not_an_archive;
  uint64_t bytes = 0;               // written (and kept, when unpacked)
  std::vector<std::string> names;   // the files kept in the target, in archive order
};

// Unpacks `archive` into `target` without paths, writing at most `limit` bytes.  Every line for
// the caller ("  inflating: NAME", the reason of a refusal) goes to `say`, ended by "\r\n".
UnzipResult unzip_capped(const std::filesystem::path& archive, const std::filesystem::path& target, uint64_t limit,
                         const std::function<void(std::string_view)>& say);

}  // namespace board
