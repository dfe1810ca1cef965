// The [D]ownload action: builds, packs and sends the caller's QWK packet.
#pragma once

#include <string>

#include "host/door_io.h"
#include "run/high_pointers.h"

namespace run {
struct Door;
}

namespace qwk {

void download_packet(run::Door& d);

// Steps of a download, each adding its files to the pack list: the copies of the bulletins newer
// than the caller's last-read times, and the list of new files from the host's file catalogue
// (uploaded on or after the record's files_scan_date, in libraries the caller may use).
void download_bulletins(run::Door& d);
void download_new_files(run::Door& d, const run::HighPointerRecord& record);

// Seconds since 1 January 1970 of a file's last change; 0 when it does not exist.
long file_time(host::DoorIo d, const std::string& dos_name);

}  // namespace qwk
