#include "util/dos_path.h"

#include <cctype>
#include <system_error>
#include <vector>

namespace util {
namespace fs = std::filesystem;

namespace {

bool same_ignoring_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
      return false;
  return true;
}

std::string lower(std::string s) {
  // The cast matters for bytes above 127: as negative char values they would be outside what
  // tolower accepts.
  for (char& c : s) c = char(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// What a component matched: the entry, and whether it is an existing directory.
struct Match {
  fs::path path;
  bool exists = false;
  bool directory = false;
};

bool directory_at(const fs::path& p) {
  std::error_code ec;
  return fs::is_directory(p, ec);
}

// The entry of `dir` that `name` names: the exact name when it exists, else the first entry in
// name order that matches without regard to case, else the name for a new entry.
Match match_component(const fs::path& dir, const std::string& name, bool keep_case) {
  std::error_code ec;
  const fs::file_status st = fs::status(dir / name, ec);
  if (fs::exists(st)) return {dir / name, true, fs::is_directory(st)};
  std::string best;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    std::string candidate = it->path().filename().string();
    if (same_ignoring_case(candidate, name) && (best.empty() || candidate < best)) best = candidate;
  }
  if (!best.empty()) return {dir / best, true, directory_at(dir / best)};
  return {dir / (keep_case ? name : lower(name)), false, false};
}

}  // namespace

DosFs::DosFs(fs::path working_dir, std::map<char, fs::path> drives, bool keep_case)
    : working_dir_(std::move(working_dir)), keep_case_(keep_case) {
  for (auto& [letter, dir] : drives) drives_[char(std::toupper(static_cast<unsigned char>(letter)))] = dir;
}

fs::path DosFs::resolve(std::string_view dos_path) const {
  bool stale = false;
  fs::path out = resolve_once(dos_path, stale);
  if (!stale) return out;
  // A remembered directory is gone (renamed, removed, replaced): everything remembered is
  // matched again.
  directories_->clear();
  return resolve_once(dos_path, stale);
}

fs::path DosFs::resolve_once(std::string_view dos_path, bool& stale) const {
  stale = false;
  fs::path base = working_dir_;
  std::string_view rest = dos_path;
  if (rest.size() >= 2 && rest[1] == ':' && std::isalpha(static_cast<unsigned char>(rest[0]))) {
    char letter = char(std::toupper(static_cast<unsigned char>(rest[0])));
    auto it = drives_.find(letter);
    if (it == drives_.end()) return {};  // a drive the board does not map names nothing here
    base = it->second;
    rest.remove_prefix(2);
  } else if (!rest.empty() && (rest[0] == '\\' || rest[0] == '/')) {
    auto it = drives_.find('C');
    base = it != drives_.end() ? it->second : working_dir_;
  }

  auto remembered = [&](const fs::path& dir, const std::string& part) -> const fs::path* {
    if (!directories_) return nullptr;
    auto it = directories_->find({dir.string(), part});
    return it == directories_->end() ? nullptr : &it->second;
  };
  fs::path out = base;
  bool from_cache = false;  // `out` is a remembered directory that nothing has looked at since
  std::string part;
  auto flush = [&] {
    if (stale || part.empty() || part == ".") {
    } else if (part == "..") {
      out = out.parent_path();
    } else if (const fs::path* hit = remembered(out, part)) {
      out = *hit;
      from_cache = true;
    } else {
      Match m = match_component(out, part, keep_case_);
      // A name that matched nothing in a remembered directory may mean that the directory is gone.
      if (from_cache && !m.exists && !directory_at(out)) {
        stale = true;
        return;
      }
      from_cache = false;
      if (directories_ && m.directory) directories_->emplace(std::pair(out.string(), part), m.path);
      out = std::move(m.path);
    }
    part.clear();
  };
  for (char c : rest) {
    if (c == '\\' || c == '/') flush();
    else part += c;
  }
  flush();
  if (from_cache && !stale && !directory_at(out)) stale = true;
  return out;
}

std::map<char, fs::path> DosFs::parse_drives(std::string_view text) {
  std::map<char, fs::path> drives;
  while (!text.empty()) {
    size_t end = text.find(';');
    std::string_view item = text.substr(0, end);
    // An item needs a letter, '=' and at least one character of path; others are skipped.
    // "c=/a;D=;E=/e" gives C and E only, and a repeated letter takes its last path.
    if (item.size() > 2 && item[1] == '=' && std::isalpha(static_cast<unsigned char>(item[0])))
      drives[char(std::toupper(static_cast<unsigned char>(item[0])))] = fs::path(std::string(item.substr(2)));
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return drives;
}

// Writes the form parse_drives reads, in letter order because the map is sorted: "C=/a;D=/b", with
// no trailing semicolon.
std::string DosFs::format_drives(const std::map<char, fs::path>& drives) {
  std::string out;
  for (auto& [letter, dir] : drives) {
    if (!out.empty()) out += ';';
    out += letter;
    out += '=';
    out += dir.string();
  }
  return out;
}

}  // namespace util
