// Posting a reply into an echo area kept as a directory of numbered *.MSG files.
//
// The reply gets the number after the highest of the door's mark, the tosser's mark in 1.msg and
// every numbered file of the directory, and never one below 2 (1.msg is the tosser's mark).  It
// is written whole under a temporary name that no scan takes for a message, then linked to its
// number; when that number was taken meanwhile (another node, the tosser) the next one is tried,
// so no message is overwritten and none is ever seen half-written.  Names are lower case, as the
// tosser looks for them.
#pragma once

#include <cstdio>

#include "rep/dispatch.h"
#include "rep/echo_text.h"

namespace run {
struct Door;
}

namespace rep {

// `area` indexes d.areas; its high_msg holds the door's mark.  `scan_notice` is set for the
// reply and cleared when the notice has been shown.  `text` is what the file holds behind its
// header; `reply_to` goes into the header's reply-to field.  Answers Dispatch::unposted when the
// reply could not be stored (told to the caller in one line).
Dispatch msg_post(run::Door& d, const ReplyHeader& h, bool is_private, int area, bool& scan_notice,
                  const EchoReplyText& text, uint16_t reply_to);

// A leftover temporary file of a post that never ended is removed once nobody holds it and it
// has not changed for this long.
constexpr int64_t kLeftoverQuietMs = 60 * 1000;

}  // namespace rep
