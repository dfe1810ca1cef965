/*
 * Gathers the packet's file names in the door's state, unresolved until clearing deletes the work
 * files.
 */
#include "run/pack_list.h"

#include <filesystem>
#include <system_error>

#include "run/door.h"

namespace run {

int pack_list_add(run::Door& d, std::string_view name, uint16_t keep) {
  if (d.pack_list.entries.size() >= kPackListCapacity) return 1;
  d.pack_list.entries.push_back(PackEntry{std::string(name), keep});
  return 0;
}

void pack_list_clear(run::Door& d) {
  for (const PackEntry& e : d.pack_list.entries)
    if (e.keep == 0) {
      // With `ec` given, a failed removal throws no filesystem error, so the later entries are
      // still handled.
      std::error_code ec;
      std::filesystem::remove(d.fs.resolve(e.name), ec);
    };
  d.pack_list.entries.clear();
}

}  // namespace run
