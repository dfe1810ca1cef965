// The [D]ownload action: builds, packs and sends the caller's QWK packet.
#pragma once

#include <string>

#include "echo/high_pointers.h"

namespace door {
struct Door;
}

namespace qwk {

void download_packet(door::Door& d);

// Steps of a download, each adding its files to the pack list: the copies of the bulletins newer
// than the caller's last-read times, and the list of new files from the host's file catalogue
// (uploaded on or after the record's files_scan_date, in libraries the caller may use).
void download_bulletins(door::Door& d);
void download_new_files(door::Door& d, const echo::HighPointerRecord& record);

// Seconds since 1 January 1970 of a file's last change; 0 when it does not exist.
long file_time(door::Door& d, const std::string& dos_name);

}  // namespace qwk
