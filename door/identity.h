// The door's configuration files: the networks of qwk.cfg, the system identity of control.dat
// and the network-status members of echo.net.
#pragma once

#include <string>

#include "run/identity.h"

namespace run {
struct Door;
}

namespace door {

using run::Door;
using run::NetworkEntry;
using run::NetworkTable;
using run::SystemIdentity;
using run::kMaxNetworks;

// Reads "%sqwk.cfg" from the configuration directory; ends the door on too many networks.
void read_networks(Door& d);
// Reads "control.dat" of the working directory; false when it cannot be opened.
bool read_identity(Door& d);
// Whether `name` is listed in "echo.net" of the working directory.
bool echo_net_member(Door& d, const std::string& name);

}  // namespace door
