// The files of the packet: what the archiver packs, and the work files removed when the packet
// is done or the door ends early.  Packing and sending the packet through the host.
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

constexpr size_t kPackListCapacity = 6000;

struct PackEntry {
  std::string name;  // relative to the working directory, DOS form
  uint16_t keep = 0;  // 0: a work file, deleted by pack_list_clear
};

struct PackList {
  std::vector<PackEntry> entries;
};

// 0 when added; 1, silently, when the list already holds kPackListCapacity names.
int pack_list_add(run::Door& d, std::string_view name, uint16_t keep);
// Deletes every listed file not marked kept (a missing one is no error) and empties the list.
void pack_list_clear(run::Door& d);

// Whether a name may stand as one word of a command line the host splits: letters, digits and
// _ - . ~ with backslashes between non-empty components, no component "." or "..", no
// leading "-" (an option to the program) or "@" (a list file).  The host starts its programs
// without a shell, but a blank would still split the word and a leading "-" would still reach the
// program as an option.
bool command_word_safe(std::string_view name);
// The BBS ID as the packet's base name: the rule above without dots or backslashes.
bool bbs_id_safe(std::string_view id);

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
