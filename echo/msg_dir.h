// A *.MSG area's directory, read once: which numbered message files it holds and under which
// names.  Looking a number up here costs nothing, where finding "N.msg" the DOS way walks the
// directory for every number that has no file.
#pragma once

#include <cstdint>
#include <dirent.h>
#include <filesystem>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

namespace echo {

class MsgDirectory {
 public:
  // The numbered files of `dir` as they are now.  A directory that cannot be read (missing,
  // refused, a failing read) lists nothing and is not listed().
  static MsgDirectory read(const std::filesystem::path& dir);

  bool listed() const { return listed_; }
  // The file named "N.msg" for `number` (without leading zeros, in any case: the lower-case
  // name when there are several, else the first in name order); empty when there is none.
  std::filesystem::path file(uint32_t number) const;
  // The same name alone, for an open at dir_fd(); null when there is none.
  const char* name(uint32_t number) const;
  // The directory as it was read, kept open while the listing lives: its files are opened by
  // name within it, without the walk of its path.
  int dir_fd() const { return dir_ ? ::dirfd(dir_.get()) : -1; }
  // Every name the directory held when it was read ("." and ".." aside), in no set order.
  const std::vector<std::string>& entries() const { return entries_; }
  // The numbers above `floor` that have a file, in no set order.
  std::vector<uint32_t> numbers_above(uint32_t floor) const;

 private:
  struct DirCloser {
    void operator()(DIR* dir) const { ::closedir(dir); }
  };

  std::filesystem::path path_;
  std::unique_ptr<DIR, DirCloser> dir_;
  bool listed_ = false;
  std::unordered_map<uint32_t, std::string> names_;
  std::vector<std::string> entries_;
};

}  // namespace echo
