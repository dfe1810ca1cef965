/*
 * Empties the door's list of names, keeping the list itself.
 */
#include "qwk/pack_list.h"

#include "door/door.h"

namespace qwk {

void pack_list_clear(door::Door& d) { d.pack_list.names.clear(); }

}  // namespace qwk
