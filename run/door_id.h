// door.id, the file that tells readers the door's name and its control name: the name a reply is
// addressed to when it is a request to the door rather than a message.
#pragma once

#include <string>
#include <string_view>

namespace util {
class DosFs;
}

namespace run {

// The control name of a door.id text: the value of its CONTROLNAME line (what follows "= ",
// blanks around it left out); empty when it has none.
std::string door_id_control_name(std::string_view door_id_text);

// The control name of the door's own door.id (in its working directory); empty without one.
std::string control_name(const util::DosFs& fs);

}  // namespace run
