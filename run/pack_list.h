// The files of the packet: what the archiver packs, and the work files removed when the packet
// is done or the door ends early.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace run {

struct Door;

constexpr size_t kPackListCapacity = 6000;

struct PackEntry {
  std::string name;  // relative to the working directory, DOS form
  uint16_t keep = 0;  // 0: a work file, deleted by pack_list_clear
};

struct PackList {
  std::vector<PackEntry> entries;
};

// 0 when added; 1, silently, when the list already holds kPackListCapacity names.
int pack_list_add(run::Door& d, std::string_view name, uint16_t keep);
// Deletes every listed file not marked kept (a missing one is no error) and empties the list.
void pack_list_clear(run::Door& d);

}  // namespace run
