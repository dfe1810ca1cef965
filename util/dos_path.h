// DOS paths on Linux.
//
// The door names files the DOS way: relative to its working directory, with backslashes and
// perhaps a drive letter.  Each component is matched without regard to case (an exact match
// first); a drive letter maps to a directory the host configures.  A file or directory that does
// not exist yet gets its name in lower case, unless the board keeps names as written.
//
// Matching a component without regard to case reads its directory.  While a CachedDirectories
// scope lives (an upload that posts many replies into the same areas), the directories a path
// passes through are matched once and remembered; a remembered directory that is gone is matched
// again, never taken on trust.  Files are always looked up afresh: they come and go.
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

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

  // The directories matched while the cache is on: (directory, component as the DOS path gives
  // it) to the existing directory it named.
  using DirectoryCache = std::map<std::pair<std::string, std::string>, std::filesystem::path>;

 private:
  friend class CachedDirectories;
  std::filesystem::path resolve_once(std::string_view dos_path, bool& stale) const;

  std::filesystem::path working_dir_;
  std::map<char, std::filesystem::path> drives_;
  bool keep_case_;
  mutable std::optional<DirectoryCache> directories_;  // on while a CachedDirectories lives
};

// Turns the directory cache of `fs` on for its lifetime (nested scopes keep the outer one's).
class CachedDirectories {
 public:
  explicit CachedDirectories(const DosFs& fs) : fs_(fs), owner_(!fs.directories_) {
    if (owner_) fs_.directories_.emplace();
  }
  ~CachedDirectories() {
    if (owner_) fs_.directories_.reset();
  }
  CachedDirectories(const CachedDirectories&) = delete;
  CachedDirectories& operator=(const CachedDirectories&) = delete;

 private:
  const DosFs& fs_;
  bool owner_;
};

}  // namespace util
