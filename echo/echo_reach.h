// How far a download went in each echo area it collected: what the caller's read pointers may
// move to once he confirms that the packet arrived.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <utility>

namespace echo {

struct EchoReach {
  // (network index, area tag) -> the number of the last *.MSG message, or the uid of the last
  // Squish message, that the packet went past; areas that are not here were not collected.
  std::map<std::pair<int, std::string>, uint32_t> reached;

  void set(int network, const std::string& tag, uint32_t pointer) { reached[{network, tag}] = pointer; }
  const uint32_t* find(int network, const std::string& tag) const {
    auto it = reached.find({network, tag});
    return it == reached.end() ? nullptr : &it->second;
  }
};

}  // namespace echo
