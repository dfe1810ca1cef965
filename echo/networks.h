// Loading each configured network's echomail configuration.
#pragma once

#include <cstdint>

namespace run {
struct Door;
}

namespace echo {

void load_all_networks(run::Door& d);

// Makes network `network` current (load_network_areas) and numbers its conferences by what was
// read: the area count and the areas' tags go into its NetworkEntry.
uint16_t number_network_areas(run::Door& d, int network, bool* areas_read = nullptr);

}  // namespace echo
