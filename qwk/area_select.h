// Which networks and echo areas a download collects: the question per network, the slots of
// areas the sysop removed, and the walk over a network's areas.
#pragma once

#include <cstdint>
#include <cstdio>

#include "echo/echo_reach.h"
#include "qwk/echo_collect.h"

namespace run {
struct Door;
}

namespace qwk {

// Makes network `network` the current network directory and loads the caller's slots there;
// only a caller with a stored record in it is asked "Collect new %s messages (y/N)?".  True for
// a yes.
bool ask_network(run::Door& d, int network);

// Empties the caller's slots whose tags the current network's areas no longer have ("Sysop
// Removed %d: %s\r"), and stores the slots when any went.
void drop_removed_areas(run::Door& d);

// One area (its position `area`) of the current network, network `network`, into the packet, by
// its kind, under the area's conference (run/conferences.h).
AreaScan collect_area(run::Door& d, std::FILE* out, const EchoReader& reader, int network, int area, int slot);

// Collects every area of the current network (index `network`) that the caller may use and has
// selected; a new area gets a slot of its own (a free one, or the
// last).  A Squish base that cannot be opened is passed over.  What each collected area reached
// goes into `reach`.  Answers the number of messages collected.
uint16_t walk_network_areas(run::Door& d, std::FILE* out, int network, echo::EchoReach& reach);

}  // namespace qwk
