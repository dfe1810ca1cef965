// DOS paths on Linux.
//
// The door names files the DOS way: relative to its working directory, with backslashes and
// perhaps a drive letter.  Each component is matched without regard to case (an exact match
// first); a drive letter maps to a directory the host configures.  A file or directory that does
// not exist yet gets its name in lower case, unless the board keeps names as written.
#pragma once

#include <filesystem>
#include <map>
#include <string>
#include <string_view>

namespace util {

class DosFs {
 public:
  explicit DosFs(std::filesystem::path working_dir, std::map<char, std::filesystem::path> drives = {},
                 bool keep_case = false);

  // Maps a DOS path to the Linux path it names (existing components case-insensitively).  A path
  // on a drive letter the board does not map names no file: the answer is an empty path.
  std::filesystem::path resolve(std::string_view dos_path) const;

  const std::filesystem::path& working_dir() const { return working_dir_; }

  // Parses "C=/srv/bbs;D=/srv/files" (the form the host hands to its tasks).
  static std::map<char, std::filesystem::path> parse_drives(std::string_view text);
  static std::string format_drives(const std::map<char, std::filesystem::path>& drives);

 private:
  std::filesystem::path working_dir_;
  std::map<char, std::filesystem::path> drives_;
  bool keep_case_;
};

}  // namespace util
