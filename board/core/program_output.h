// An archiver's output as the caller sees it: the door shows it on his screen, so its lines end
// as the door's own do (carriage return) and the board's directories are named as on DOS: a file
// in the door's folder by its name relative to that folder ("mail\ZELVIC.REP"), one elsewhere on
// a mapped drive by its drive ("C:\FILES\README.TXT" keeps the case it has on disk).
#pragma once

#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace board {

class ProgramOutput {
 public:
  ProgramOutput(const std::filesystem::path& door_dir, const std::map<char, std::filesystem::path>& drives);

  // The files of `dir` are named as if they were in `shown_as` (an unpack's own folder, where
  // unzip writes, is named as the folder its files are moved into: "mail\ZELVIC.MSG").
  void name_as(const std::filesystem::path& dir, const std::filesystem::path& shown_as);

  // Takes what the program wrote; answers the complete lines among it, translated.
  std::string take(std::string_view bytes);
  // The rest (a last line without its end), translated, once the program's output has ended.
  std::string finish();

 private:
  std::string line_out(std::string_view line) const;

  std::vector<std::pair<std::string, std::string>> roots_;  // a Linux directory and its DOS form, longest first
  std::string partial_;
};

}  // namespace board
