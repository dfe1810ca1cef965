// The message an echo reply answers: the message of the area that the reply's QWK reference
// number names, when it carries a MSGID.  Its MSGID goes into the reply's REPLY line, and its
// place into the reply's header (a *.MSG reply's reply-to field holds the parent's file number,
// a Squish reply's `replyto` the parent's uid).  The parent itself is only read.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace run {
struct Door;
}

namespace echo {
struct AreaEntry;
}

namespace rep {

struct EchoParent {
  std::string msgid;   // the parent's MSGID value
  uint32_t link = 0;   // *.MSG: the parent's number (0 past 65,535); Squish: the parent's uid
};

// The parent of a reply into `area`; nothing when the reference names no message of the area,
// or one without a MSGID.  A *.MSG parent is read only when it is a plain file.
std::optional<EchoParent> find_echo_parent(run::Door& d, const echo::AreaEntry& area, uint32_t reference);

}  // namespace rep
