// A *.MSG area's directory, read once: which numbered message files it holds and under which
// names.  Looking a number up here costs nothing, where finding "N.msg" the DOS way walks the
// directory for every number that has no file.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <unordered_map>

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

 private:
  std::filesystem::path dir_;
  bool listed_ = false;
  std::unordered_map<uint32_t, std::string> names_;
};

}  // namespace echo
