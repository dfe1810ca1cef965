// The list of files that go into the packet.
#pragma once

#include <string>
#include <vector>

namespace door {
struct Door;
}

namespace qwk {

constexpr size_t kPackListCapacity = 6000;

struct PackList {
  std::vector<std::string> names;
};

void pack_list_clear(door::Door& d);

}  // namespace qwk
