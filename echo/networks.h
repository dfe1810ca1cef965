// Loading each configured network's echomail configuration.
#pragma once

#include <cstdint>

namespace run {
struct Door;
struct NetworkEntry;
}

namespace echo {

void load_all_networks(run::Door& d);

// Makes network `network` current (load_network_areas) and numbers its conferences by what was
// read: the area count and the areas' tags go into its NetworkEntry.
uint16_t number_network_areas(run::Door& d, int network, bool* areas_read = nullptr);

struct AreaTable;

// Whether area `a` of the areas just read (`count` of them) is the area its conference named when
// the network was numbered: an area that went away or a line put in front moves it, an area
// added behind the others does not.  Without the tags of then, only an unchanged count is trusted.
bool same_area_as_numbered(const run::NetworkEntry& net, int a, uint16_t count, const AreaTable& areas);

}  // namespace echo
