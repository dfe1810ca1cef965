// A CONFIG control message: a reply to the door's control name (door.id) with the subject CONFIG,
// in any conference, whose lines set the caller's packet limits and move read pointers back:
//
//   MAXNUMBER n          messages per conference (0: no limit of his own)
//   MAXPACKET n          messages per packet
//   MAXSIZE n            packet kilobytes
//   RESET conference n   the last n messages of that echo area come again
//
// Each line is answered on the caller's screen and kept for the bulletin of the door's replies
// in his next packet; a line the door does not know is answered too.  Blank lines, tear lines
// and taglines are passed over.  Nothing of it is posted.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

namespace run {
struct Door;
}

namespace rep {

struct ReplyHeader;

// The answers to the message's lines, after acting on them (the limits are kept at the end).
std::vector<std::string> run_config_lines(run::Door& d, const std::vector<std::string>& lines);

// Reads the reply's text blocks from `file` and runs its lines.
void rep_config(run::Door& d, const ReplyHeader& h, std::FILE* file);

}  // namespace rep
