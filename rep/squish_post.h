// Posting a reply into an echo area kept as a Squish base, through the message-base kit: the
// reply becomes the base's new last message, and a base that does not exist yet is created.
#pragma once

#include <cstdio>

#include "rep/dispatch.h"
#include "rep/posted_digest.h"

namespace run {
struct Door;
}

namespace rep {

// `area` indexes d.areas (a path "$" + base path).  Reads the reply's text blocks.  Afterwards the
// area's high_msg and the door's mark ("<base>.zel") hold the base's highest message number.
// Answers Dispatch::unposted, told to the caller in one line, when the base could not be opened
// or created, stayed busy, or did not take the message.  With `reply`, the reply is noted as
// pending (rep/pending_post.h) before the message is written.
Dispatch squish_post(run::Door& d, std::FILE* file, const ReplyHeader& h, bool is_private, int area,
                     const ReplyDigest* reply = nullptr);

}  // namespace rep
