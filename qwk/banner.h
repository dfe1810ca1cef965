// Block 1 of messages.dat: the packet banner.
#pragma once

#include <cstdio>

#include "qwk/qwk_header.h"

namespace qwk {

QwkBlock qwk_banner_block();
// Writes the banner at the current position of messages.dat; false on a short write.
bool qwk_write_banner(std::FILE* out);

}  // namespace qwk
