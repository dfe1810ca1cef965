// Little-endian field access over byte buffers.  Every on-disk record of a base is read and
// written through these, field by field at its offset; no C++ struct is ever copied to or from
// the disk.  They are the project's one set of accessors (util/le.h).
#pragma once

#include "util/le.h"

namespace squish::le {

using util::get16;
using util::get32;
using util::put16;
using util::put32;

}  // namespace squish::le
