/*
 * Rewrites a program's output line by line, replacing Linux directory prefixes with the DOS forms
 * held in one table, `roots_`. The constructor fills the table and name_as adds to it. Bytes given
 * to take wait until their newline arrives, then each whole line goes through line_out; finish
 * translates what is left. A name_as call affects only output translated after it.
 */
#include "board/core/program_output.h"

#include <algorithm>
#include <cctype>

namespace board {
namespace fs = std::filesystem;
namespace {

// The ways a directory may be written in a program's output: as given and in full.
std::vector<std::string> spellings(const fs::path& dir) {
  std::vector<std::string> out;
  auto add = [&](fs::path p) {
    std::string s = p.lexically_normal().string();
    while (s.size() > 1 && s.back() == '/') s.pop_back();
    if (!s.empty() && s != "." && s != "/" && std::find(out.begin(), out.end(), s) == out.end()) out.push_back(s);
  };
  add(dir);
  std::error_code ec;
  // The resolved form differs from the given one when the path is relative or passes through a
  // link, and a program may print either.
  fs::path full = fs::weakly_canonical(fs::absolute(dir, ec), ec);
  if (!ec) add(full);
  return out;
}

bool ends_name(char c) { return std::isspace(static_cast<unsigned char>(c)) || c == '\'' || c == '"' || c == ')'; }

}  // namespace

ProgramOutput::ProgramOutput(const fs::path& door_dir, const std::map<char, fs::path>& drives) {
  for (const std::string& s : spellings(door_dir)) roots_.push_back({s, ""});
  for (const auto& [letter, dir] : drives)
    for (const std::string& s : spellings(dir))
      roots_.push_back({s, std::string(1, char(std::toupper(static_cast<unsigned char>(letter)))) + ":\\"});
  // Longest first lets a nested directory win: with the door in /bbs/door and C: on /bbs,
  // /bbs/door/mail/A.REP becomes mail\A.REP, not C:\door\mail\A.REP. Being stable, the sort keeps
  // the door ahead of a drive mapped to the same directory.
  std::stable_sort(roots_.begin(), roots_.end(),
                   [](const auto& a, const auto& b) { return a.first.size() > b.first.size(); });
}

void ProgramOutput::name_as(const fs::path& dir, const fs::path& shown_as) {
  // The other folder's own name as it is shown, with the separator that follows it.
  std::string dos = line_out(shown_as.lexically_normal().string() + "/");
  for (const std::string& s : spellings(dir)) roots_.push_back({s, dos});
  std::stable_sort(roots_.begin(), roots_.end(),
                   [](const auto& a, const auto& b) { return a.first.size() > b.first.size(); });
}

std::string ProgramOutput::line_out(std::string_view line) const {
  std::string out;
  size_t i = 0;
  while (i < line.size()) {
    bool replaced = false;
    for (const auto& [root, dos] : roots_) {
      // A root counts at the start of a name only, followed by a slash.
      if (line.compare(i, root.size(), root) != 0 || i + root.size() >= line.size() || line[i + root.size()] != '/')
        continue;
      if (i > 0 && !ends_name(line[i - 1]) && line[i - 1] != '=') continue;
      out += dos;
      // The slash after the root is skipped because `dos` brings its own separator, or none for
      // the door's folder.
      i += root.size() + 1;
      while (i < line.size() && !ends_name(line[i])) out += line[i] == '/' ? '\\' : line[i], ++i;
      replaced = true;
      break;
    }
    if (!replaced) out += line[i++];
  }
  return out;
}

std::string ProgramOutput::take(std::string_view bytes) {
  // A line may be split over two calls; its first part waits here untranslated, so a root cut in
  // half is still recognised.
  partial_.append(bytes);
  std::string out;
  size_t start = 0;
  for (size_t nl; (nl = partial_.find('\n', start)) != std::string::npos; start = nl + 1) {
    std::string_view line(partial_.data() + start, nl - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    out += line_out(line);
    out += '\r';
  }
  partial_.erase(0, start);
  return out;
}

std::string ProgramOutput::finish() {
  std::string rest = line_out(partial_);
  partial_.clear();
  return rest;
}

}  // namespace board
