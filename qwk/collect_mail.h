// Collecting the host's own mail into the packet: the caller's new e-mail (conference 0), the new
// threads and responses of the host's message folders (conferences 1 to 64), and the notice
// written when neither brought anything.
#pragma once

#include <cstdio>

#include "run/high_pointers.h"

namespace run {
struct Door;
}

namespace qwk {

void collect_email(run::Door& d, std::FILE* out);
// `scan` gives the scan time of the folders and takes the time advanced past what was collected.
void collect_folders(run::Door& d, std::FILE* out, run::HighPointerRecord& scan);
// collect_folders for a packet with limits (run/packet_cut.h).
void collect_folders_cut(run::Door& d, std::FILE* out, run::HighPointerRecord& scan);
void write_no_news_notice(run::Door& d, std::FILE* out);

}  // namespace qwk
