// Subscribing to an echo area from the reader, by a control message (rep/control_messages.h) or
// a TODOOR.EXT line (rep/todoor_ext.h): the caller's slot for the area is selected or
// deselected in his record of the area's network, which is made when he has none.
#pragma once

#include <cstdint>
#include <string>

namespace run {
struct Door;
}

namespace rep {

// `conference` is the area's conference in the packet (65 and up).  An ADD selects the area (a
// free slot when the caller had none for it, or slot 199 when all are in use) and tells the
// caller "Subscribed to %s"; an area he did not take starts d.add_last messages before its end,
// or where his kept read pointer is when that is further on.  A DROP deselects it, keeps its
// read pointer and tells him "Unsubscribed from %s".  An area the caller may not use, or a
// conference that is no echo area, changes nothing and is told in one line.
void subscribe_conference(run::Door& d, uint16_t conference, bool add);

// RESET from a CONFIG message: the caller's read pointer of the echo area at `conference` goes
// back so that its last `count` messages come in his next packet (all of them when it holds no
// more).  Answers what was done, for the caller; an area he does not take is left alone.
std::string reset_conference(run::Door& d, uint16_t conference, uint32_t count);

}  // namespace rep
