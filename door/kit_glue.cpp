/*
 * Marks the kit started on the first call only; stopping clears started, not attempted.
 */
#include "door/kit_glue.h"

#include "door/door.h"

namespace door {

bool door_kit_start(Door& d) {
  if (d.kit.attempted) return true;
  d.kit.attempted = true;
  d.kit.started = true;
  return true;
}

void door_kit_stop(Door& d) { d.kit.started = false; }

}  // namespace door
