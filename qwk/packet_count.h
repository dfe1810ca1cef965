// A count of what the caller's next packet would hold: the download's own collection, walked
// with the same pointers, access and limits, whose indexes are counted instead of packed.  What
// the host's web page shows before its caller fetches a packet.
#pragma once

#include "wire/door_count.h"

namespace run {
struct Door;
}

namespace qwk {

// Asks the download's collect questions, collects into the work folder, shows the count of each
// conference asked for (e-mail, each host folder the caller may read, each echo area he takes)
// after the line wire::kCountHeading, and what his limits would leave out; then removes the work
// files.  No pointer, slot or stored scan time is changed and no packet is made.
void count_packet(run::Door& d);

}  // namespace qwk
