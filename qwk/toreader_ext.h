// qwk\toreader.ext, the file that makes a packet a QWKE packet: the caller's alias when he has
// one ("ALIAS name"), then one line per conference of control.dat, "AREA n flags", with the flags
//   a  the caller takes the conference (his downloads bring it)
//   E  an echo area
//   P  private messages only (e-mail);  O  public messages only (the host's folders, and echo
//      areas with PRIVATE=N)
//   R  the caller may read but not post (an echo area whose access list leaves him out)
// A reader that knows the file shows the long fields of qwk/long_field_lines.h and answers with
// them, and writes the caller's area changes into TODOOR.EXT (rep/todoor_ext.h).
#pragma once

#include <string>

namespace run {
struct Door;
}

namespace qwk {

// The file's text with "\r\n" line ends.  Reads every network's areas and the caller's slots
// in it, so the last network is current afterwards.
std::string toreader_ext_text(run::Door& d);

// Writes qwk\toreader.ext and puts it on the pack list; a write that fails is noted in the
// packet state.
void toreader_ext_write(run::Door& d);

}  // namespace qwk
