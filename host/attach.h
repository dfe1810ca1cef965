// Finding the host and attaching to it as a task of the caller's node.
#pragma once

#include <cstdint>

#include "host/link.h"

namespace host {

// The presence test: does a host answer on this machine?
bool host_present(HostLink& link);

// The start-up handshake; returns the node number.  Every failure ends the door.
uint16_t host_attach(HostLink& link);

}  // namespace host
