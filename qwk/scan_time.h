// The scan time a download starts from: the one stored by an unconfirmed download, or the
// caller's message-base time.
#pragma once

#include "host/door_io.h"
#include "run/high_pointers.h"

namespace qwk {

// Reads the caller's pointer file into `record`.  When its time differs from the caller's
// message-base time the caller chooses between the two ("1" or a time-out keeps the stored one);
// otherwise, or without a pointer file, the record is made anew from the caller's record and
// stored.
void choose_scan_time(host::DoorIo d, run::HighPointerRecord& record);

// The record a download works from when the caller makes no choice: the stored one (what "1" or
// a time-out keeps), or one made anew from the caller's record.  Nothing is stored or removed.
run::HighPointerRecord scan_time_in_force(host::DoorIo d);

}  // namespace qwk
