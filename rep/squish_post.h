// Posting a reply into an echo area kept as a Squish base, through the message-base kit: the
// reply becomes the base's new last message, and a base that does not exist yet is created.
#pragma once

#include <cstdio>

#include "rep/dispatch.h"
#include "rep/echo_text.h"
#include "rep/posted_digest.h"

namespace run {
struct Door;
}

namespace rep {

// `area` indexes d.areas (a path "$" + base path).  The control lines of `text` become the
// message's control information, its body the message's text; `reply_to` (the parent's uid, or
// 0) goes into the header.  Afterwards the area's high_msg holds the base's highest message
// number, and so does the door's mark ("<base>.zel"): at once, or when the upload's posting ends
// (rep/posting_session.h).  Answers Dispatch::unposted, told to the caller in one
// line, when the base could not be opened or created, stayed busy, or did not take the message.
// With `reply`, the reply is noted as pending (rep/pending_post.h) before the message is written.
Dispatch squish_post(run::Door& d, const ReplyHeader& h, bool is_private, int area, const EchoReplyText& text,
                     uint32_t reply_to, const ReplyDigest* reply = nullptr);

}  // namespace rep
