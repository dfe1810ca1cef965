// The [D]ownload action: builds, packs and sends the caller's QWK packet.
#pragma once

namespace door {
struct Door;
}

namespace qwk {

void download_packet(door::Door& d);

}  // namespace qwk
