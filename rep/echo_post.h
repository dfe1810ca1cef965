// An echomail reply: the network's area that the conference names, the door's checks, the
// caller's subscription to the area, and the writer for the area's kind.
#pragma once

#include <cstdio>

#include "rep/dispatch.h"

namespace run {
struct Door;
}

namespace rep {

// `network` is the network whose conference range holds h.conference; `file` is positioned at
// the reply's first text block and is left behind its last one.  Answers Dispatch::unposted when
// the reply was meant for an area and could not be stored there.
Dispatch echo_post(run::Door& d, std::FILE* file, const ReplyHeader& h, bool is_private, int network);

}  // namespace rep
