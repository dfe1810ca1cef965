// The [D]ownload action: builds, packs and sends the caller's QWK packet.
#pragma once

#include <string>
#include <vector>

#include "echo/echo_reach.h"
#include "host/door_io.h"
#include "run/high_pointers.h"

namespace run {
struct Door;
}

namespace qwk {

void download_packet(run::Door& d);

// What the caller asked a packet to collect.
struct CollectWants {
  bool email = false;
  bool public_messages = false;
  bool bulletins = false;
  bool files = false;
  bool networks = false;  // some network's collect flag is set
  bool any() const { return email || public_messages || bulletins || files || networks; }
};

// The four collect questions and the question of each network with areas, whose answer sets the
// network's collect flag (all are cleared first).
CollectWants ask_collect(run::Door& d);

// The packet state of a new packet, and its limits (after the caller may have changed them).
void start_packet_state(run::Door& d);
void start_packet_cut(run::Door& d);

// What a collection may change besides the packet's files: a download keeps the caller's area
// slots up to date (the areas the sysop removed); a count changes nothing of his.
enum class CollectRun { download, count };

// qwk\messages.dat and the conferences' indexes, from the new e-mail, host-folder posts and echo
// messages the caller asked for (`record` gives the scan time; what each echo area reached goes
// into `reach`).  False, with a line to the caller, when messages.dat cannot be made; a write
// that fails is noted in the packet state.  messages.dat is on the pack list, not kept.
bool collect_messages(run::Door& d, const CollectWants& want, run::HighPointerRecord& record, echo::EchoReach& reach,
                      CollectRun run);
// Removes what collect_messages made (and everything else on the pack list not kept).
void drop_collected_messages(run::Door& d);

// The conferences' index files ("qwk\" and a name that begins with a digit and ends in .ndx), in
// name order.
std::vector<std::string> conference_indexes(host::DoorIo d);

// Steps of a download, each adding its files to the pack list: the copies of the bulletins newer
// than the caller's last-read times, and the list of new files from the host's file catalogue
// (uploaded on or after the record's files_scan_date, in libraries the caller may use).
void download_bulletins(run::Door& d);
void download_new_files(run::Door& d, const run::HighPointerRecord& record);

// Seconds since 1 January 1970 of a file's last change; 0 when it does not exist.
long file_time(host::DoorIo d, const std::string& dos_name);

}  // namespace qwk
