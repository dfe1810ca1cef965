// The caller's area slots of the current network: his record read into the run, stored again,
// looked up, and the areas' access lists.
#pragma once

#include <string_view>

#include "host/door_io.h"

namespace run {

struct Door;

// Reads the caller's record of the current network into d.fido_user: 1 when it was found, 0
// when not (the record is then all zeros) or when the files can be neither opened nor created
// (the record is then left as it was).
int load_user_areas(Door& d);

// Empties d.fido_user (no record of any network stands in it).
void clear_user_areas(Door& d);

// Stores d.fido_user, with saved_date set to the caller's call date, as the caller's record of
// the current network (rewritten, or added when there is none).
void save_user_areas(Door& d);

// The slot whose tag equals `tag` (letter case ignored), or -1.  `free_slot` is that slot, or
// with no such slot the first free one, or -1 when all 200 are in use.
int find_area_slot(Door& d, std::string_view tag, int& free_slot);

// 1 when the caller may use the area whose DOS path is `area_path` (a *.MSG directory, or "$"
// and a Squish base): an area without a readable "zelvic.acc" in its directory is open to every
// caller, a list grants the callers it names.  0 when not.
int area_access_granted(host::DoorIo d, std::string_view area_path);

}  // namespace run
