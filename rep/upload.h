// The [U]pload action: sets aside what an earlier upload left in "mail", receives the caller's
// REP packet, unpacks it into "mail", posts the replies of its message file and removes the rest.
#pragma once

#include <optional>
#include <string>

#include "host/door_io.h"

namespace run {
struct Door;
}

namespace rep {

void rep_upload(run::Door& d);

// Asks for a protocol and runs its receiver for `packet` ("mail\%s.rep").  1 when the caller
// quit, did not answer in time or no receiver could be loaded; 0 when the receiver ran.
int rep_receive(run::Door& d, const std::string& packet);

// Unpacks "mail\`packet`" (the name the receiver was given, letters matched without case) into
// "mail" and deletes it.  0 when it was unpacked, refused or not found; -1 when the archiver
// could not be started (the archive stays).  An archive
// whose name is no plain file name, whose listing cannot be read, that holds a link, or that
// would unpack to more than the door's unpack limit is removed without being unpacked; what an
// archive leaves beyond the limit all the same is removed after it.
int rep_unpack(run::Door& d, const std::string& packet);

// The first ordinary file of "mail" (name order) whose extension is `ext` (".rep", ".msg"),
// letters compared without case.
std::optional<std::string> mail_file(host::DoorIo d, const char* ext);

// The reply file of an unpacked packet: "mail\<BBS ID>.msg" when there is one (letters compared
// without case), else the first "mail\*.msg".
std::optional<std::string> reply_file(run::Door& d);

}  // namespace rep
