// Packing the packet's files (run/pack_list.h) and sending the packet through the host.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace run {
struct Door;
}

namespace qwk {

// The packet's file name, "%s.qwk" of the BBS ID.
std::string packet_name(const run::Door& d);

// Packs the listed files into the packet: "zip %s.qwk %s %s" per two names with /zip, else one
// "pkzip %s.qwk @qwklist" with the names appended to "qwklist".  With `remove`, an old packet and
// "qwklist" go first.  0 when every archiver command ran and succeeded; 1 when the host reports
// that one failed (the later ones are not run); -1 when the host refused one or the BBS ID cannot
// name the packet (the caller is told).  A listed file that does not exist is left out of the
// command lines; a listed name that is not a safe command word is left out of the packet with a
// line to the caller.  "qwklist" and "qwk\control.dat" are removed once the archiver has run.
int pack_packet(run::Door& d, bool remove);

// Offers the packet for download.  1 when the caller quit the protocol prompt or let it time
// out; 0 after a transfer the host reports done; 2 after one it reports failed ("The transfer did
// not complete."); -1 when no transfer program could be started (the caller has been told).
int send_packet(run::Door& d);

}  // namespace qwk
