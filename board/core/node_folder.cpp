/*
 * Builds a per-node view of the door directory: a real folder with its own qwk and mail
 * directories, plus symbolic links to the shared entries. Each preparation removes the old links
 * before making new ones, so entries that have since gone leave none behind. A failure returns
 * nullopt with the cause in `why`, and may leave the folder partly linked. With node folders off,
 * the door directory itself is used and the command gets no folder switch.
 */
#include "board/core/node_folder.h"

#include <algorithm>
#include <cctype>
#include <system_error>

#include "board/base/command_words.h"

namespace board {
namespace fs = std::filesystem;

namespace {

std::string lower(std::string s) {
  for (char& c : s) c = char(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

bool ends_with(const std::string& s, const std::string& tail) {
  return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

// "node" followed by digits, in any letter case.
bool node_folder_name(const std::string& lowered) {
  return lowered.size() > 4 && lowered.compare(0, 4, "node") == 0 &&
         std::all_of(lowered.begin() + 4, lowered.end(), [](char c) { return std::isdigit(static_cast<unsigned char>(c)); });
}

// `p` is `dir` or lies below it (both canonical).
bool within(const fs::path& p, const fs::path& dir) {
  // Compares whole path components, so /a/doors is not within /a/door, while a directory is within
  // itself.
  auto [d, q] = std::mismatch(dir.begin(), dir.end(), p.begin(), p.end());
  return d == dir.end();
}

// A real directory at `p`: whatever else is there (a link, a file) is removed first.
bool real_directory(const fs::path& p, std::string& why) {
  std::error_code ec;
  // Looks at the entry without following it, so a link to a directory is replaced, not accepted.
  fs::file_status st = fs::symlink_status(p, ec);
  if (fs::is_directory(st)) return true;
  // A missing path may have set `ec`, which is no failure here.
  ec.clear();
  if (fs::exists(st)) fs::remove(p, ec);
  if (!ec) fs::create_directory(p, ec);
  if (ec) why = "cannot make " + p.string() + ": " + ec.message();
  return !ec;
}

}  // namespace

// Letter case does not matter: NODE12 is held back, while node and node1a are shared.
bool shared_door_entry(const std::string& name) {
  const std::string n = lower(name);
  if (n.empty() || n[0] == '.') return false;
  if (n == "qwk" || n == "mail" || n == "qwklist") return false;
  if (ends_with(n, ".qwk") || ends_with(n, ".rep")) return false;
  return !node_folder_name(n);
}

std::optional<fs::path> prepare_door_folder(const BoardSettings& s, uint16_t node, HostLog& log, std::string& why) {
  const fs::path door = s.door_dir();
  if (!s.node_folders) return door;
  const fs::path own = s.node_dir(node);
  if (!real_directory(own, why) || !real_directory(own / "qwk", why) || !real_directory(own / "mail", why))
    return std::nullopt;

  std::error_code ec;
  // The links of an earlier start go; the shared entries of now get theirs.
  std::vector<fs::path> old;
  // Collected first, since removing entries while the directory is being read leaves it
  // unspecified what the iterator still returns.
  for (fs::directory_iterator it(own, ec), end; !ec && it != end; it.increment(ec))
    if (it->is_symlink()) old.push_back(it->path());
  if (ec) {
    why = "cannot read " + own.string() + ": " + ec.message();
    return std::nullopt;
  }
  for (const fs::path& p : old) {
    fs::remove(p, ec);
    if (ec) {
      why = "cannot remove " + p.string() + ": " + ec.message();
      return std::nullopt;
    }
  }

  const fs::path door_real = fs::canonical(door, ec);
  if (ec) {
    why = "cannot read " + door.string() + ": " + ec.message();
    return std::nullopt;
  }
  const std::string where = "node " + std::to_string(node) + ": ";
  for (fs::directory_iterator it(door, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (!shared_door_entry(name)) continue;
    // Kept apart from `ec`, which the loop condition tests: one dead link would otherwise end the
    // scan.
    std::error_code e2;
    const fs::path target = fs::canonical(it->path(), e2);
    if (e2) continue;  // a link of the sysop's that leads nowhere
    // True when the target is the door directory or a parent of it, through which node folders
    // could be reached.
    bool reaches_nodes = within(door_real, target);
    if (!reaches_nodes && within(target, door_real)) {
      // The first component below the door directory decides: a target of NODE3/qwk gives node3
      // and is held back.
      const std::string first = lower(target.lexically_relative(door_real).begin()->string());
      reaches_nodes = node_folder_name(first) || first == "qwk" || first == "mail";
    }
    if (reaches_nodes) {
      log.log(where + "door/" + name + " leads to the node folders; the door does not see it");
      continue;
    }
    const fs::path link = own / name;
    if (fs::exists(fs::symlink_status(link, e2))) {
      log.log(where + link.string() + " is the node's own; door/" + name + " is not linked there");
      continue;
    }
    // The link's text resolves from the node folder, so its parent must be the door directory.
    fs::create_symlink(fs::path("..") / name, link, e2);
    if (e2) {
      why = "cannot link " + link.string() + ": " + e2.message();
      return std::nullopt;
    }
  }
  if (ec) {
    why = "cannot read " + door.string() + ": " + ec.message();
    return std::nullopt;
  }
  return own;
}

std::vector<std::string> door_argv(const BoardSettings& s) {
  std::vector<std::string> argv = split_words(s.door_command);
  if (s.node_folders && !argv.empty()) argv.push_back(kOwnFoldersSwitch);
  if (!argv.empty())
    for (std::string& limit : util::limit_switches(s.limits)) argv.push_back(std::move(limit));
  return argv;
}

}  // namespace board
