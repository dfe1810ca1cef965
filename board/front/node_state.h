// The nodes in use, as the running host keeps them for the sysop in BOARD/nodes.state: one line
// per node in use, "NODE<TAB>SINCE<TAB>CALLER<TAB>ACTIVITY" (SINCE in seconds since 1970), the
// whole file replaced at each change so that a reader never sees half of one.
#pragma once

#include <cstdint>
#include <ctime>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace board {

struct NodeState {
  uint16_t node = 0;
  std::time_t since = 0;
  std::string caller;    // the caller's name, or where he connects from until he has logged in
  std::string activity;  // such as "logging in" or "in the door"
};

class NodeStateFile {
 public:
  explicit NodeStateFile(std::filesystem::path dir);
  ~NodeStateFile();  // the host is gone: no node is in use
  // A node's caller or activity changes (`since` is kept while the caller stays the same).
  void set(uint16_t node, const std::string& caller, const std::string& activity);
  void clear(uint16_t node);

 private:
  void write();
  std::filesystem::path path_;
  std::map<uint16_t, NodeState> nodes_;
};

// The nodes of the file; nullopt when there is none.
std::optional<std::vector<NodeState>> read_node_states(const std::filesystem::path& dir);

}  // namespace board
