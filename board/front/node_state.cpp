/*
 * Keeps the table of nodes in use in memory and rewrites the whole file from it at each change;
 * the reader parses that file back into the same records. Constructing the writer empties what an
 * earlier host left, and destroying it leaves an empty file, so a reader then gets an empty list
 * and not nullopt.
 */
#include "board/front/node_state.h"

#include <cstdio>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <unistd.h>

namespace board {

namespace fs = std::filesystem;

namespace {

// A tab or line break inside a caller's name or activity would shift the fields or split the line
// for the reader.
std::string one_field(std::string s) {
  for (char& c : s)
    if (c == '\t' || c == '\n' || c == '\r') c = ' ';
  return s;
}

}  // namespace

NodeStateFile::NodeStateFile(fs::path dir) : path_(dir / "nodes.state") { write(); }

NodeStateFile::~NodeStateFile() {
  nodes_.clear();
  write();
}

void NodeStateFile::set(uint16_t node, const std::string& caller, const std::string& activity) {
  auto it = nodes_.find(node);
  // Another caller on the node starts a new record with a new time; the same caller only changes
  // activity.
  if (it == nodes_.end() || it->second.caller != caller) {
    nodes_[node] = NodeState{node, std::time(nullptr), caller, activity};
  } else {
    it->second.activity = activity;
  }
  write();
}

void NodeStateFile::clear(uint16_t node) {
  if (nodes_.erase(node)) write();
}

// Written beside the file and renamed over it.  The file is only ever a view for the sysop, so a
// write that fails leaves the last one in place and the host goes on.
void NodeStateFile::write() {
  std::string text;
  for (auto& [n, s] : nodes_)
    text += std::to_string(n) + "\t" + std::to_string(int64_t(s.since)) + "\t" + one_field(s.caller) + "\t" +
            one_field(s.activity) + "\n";
  fs::path temp = path_;
  temp += ".new";
  int fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return;
  // A short write counts as a failure, so a truncated text is never renamed into place.
  bool ok = ::write(fd, text.data(), text.size()) == ssize_t(text.size());
  ok = close(fd) == 0 && ok;
  if (!ok || std::rename(temp.c_str(), path_.c_str()) != 0) unlink(temp.c_str());
}

std::optional<std::vector<NodeState>> read_node_states(const fs::path& dir) {
  std::ifstream in(dir / "nodes.state");
  if (!in) return std::nullopt;
  std::vector<NodeState> out;
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string node, since;
    NodeState s;
    // A line lacking one of its first three fields is skipped; a missing activity just stays
    // empty.
    if (!std::getline(fields, node, '\t') || !std::getline(fields, since, '\t') ||
        !std::getline(fields, s.caller, '\t'))
      continue;
    std::getline(fields, s.activity);
    try {
      s.node = uint16_t(std::stoul(node));
      s.since = std::time_t(std::stoll(since));
    } catch (...) {
      continue;
    }
    out.push_back(std::move(s));
  }
  return out;
}

}  // namespace board
