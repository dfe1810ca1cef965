// Loading each configured network's echomail configuration.
#pragma once

#include <cstdint>

namespace echo {
struct AreaTable;
}

namespace run {

struct Door;
struct NetworkEntry;

// Makes network `network` (an index into d.networks) current: its directory in d.network_dir,
// its mailer configuration in d.mailer, its areas in d.areas.  Answers the area count, 0 when
// either file cannot be read.  `areas_read`, when given, tells whether the areas file was read.
uint16_t load_network_areas(Door& d, int network, bool* areas_read = nullptr);

void load_all_networks(Door& d);

// Makes network `network` current (load_network_areas) and numbers its conferences by what was
// read: the area count and the areas' tags go into its NetworkEntry.
uint16_t number_network_areas(Door& d, int network, bool* areas_read = nullptr);

// Whether area `a` of the areas just read (`count` of them) is the area its conference named when
// the network was numbered: an area that went away or a line put in front moves it, an area
// added behind the others does not.  Without the tags of then, only an unchanged count is trusted.
bool same_area_as_numbered(const NetworkEntry& net, int a, uint16_t count, const echo::AreaTable& areas);

}  // namespace run
