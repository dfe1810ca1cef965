#include "qwk/download.h"

#include "door/door.h"

namespace qwk {

// The packet builder arrives with the packet formats and the host's data service.
void download_packet(door::Door&) {}

}  // namespace qwk
