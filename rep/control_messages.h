// Control messages: a reply in an echo conference addressed to the control name that door.id
// gives readers ("CONTROLNAME = ZELVIC", with "CONTROLTYPE = ADD" and "CONTROLTYPE = DROP"),
// with the subject ADD or DROP, subscribes the caller to that area or unsubscribes him
// (rep/subscribe.h) instead of being posted.  In e-mail and the host's folders such a reply is
// an ordinary one.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace rep {

struct ReplyHeader;

enum class ControlRequest { add, drop };

// The control name of the door's door.id is run::control_name (run/door_id.h).

// What the reply asks for when it is a control message to `name` (letters compared without
// case; an empty name takes none): its recipient is the name and its subject ADD or DROP.
std::optional<ControlRequest> control_request(const ReplyHeader& h, const std::string& name);

// Whether the reply is a CONFIG message to `name` (rep/config_message.h), in any conference.
bool config_request(const ReplyHeader& h, const std::string& name);

}  // namespace rep
