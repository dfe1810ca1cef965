// Copies of the sysop's bulletins for the packet.
#pragma once

#include <string>

#include "host/door_io.h"

namespace qwk {

// "BLT-0.%d" of number - 1: bulletin.1 goes into the packet as BLT-0.0.
std::string bulletin_copy_name(int number);

// Copies "bulletin.%d" of the working directory byte for byte to its packet name; false when the
// bulletin cannot be read or its copy cannot be created (no copy is left behind then).
bool bulletin_copy(host::DoorIo d, int number);

}  // namespace qwk
