// qwk\control.dat: the packet's description of the board, the caller and its conferences.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace run {
struct Door;
}

namespace qwk {

// The echo areas of network `network` (an index into d.networks), in table order, as reading its
// mailer configuration and areas file again gives them; nullopt when either cannot be read.
using NetworkAreaNames = std::function<std::optional<std::vector<std::string>>(run::Door& d, int network)>;

// The text of control.dat with "\n" line ends.  Every network's area count is stored anew from
// what `area_names` gives (no areas without it).
std::string control_dat_text(run::Door& d, const NetworkAreaNames& area_names = {});

// Writes qwk\control.dat in text mode.  When it cannot be created the caller is told, the packet's
// work files are removed and the door ends; a write that fails is noted in the packet state.
void control_dat_write(run::Door& d, const NetworkAreaNames& area_names = {});

}  // namespace qwk
