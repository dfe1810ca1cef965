// Reading one numbered message file of a *.MSG area whole, as the collection takes it.
//
// A read is made in two steps: an attempt that needs neither the host nor the door's clock (so
// that it may run on another thread, ahead of the collection: qwk/msg_read_ahead.h), and its
// settling on the door's thread, which waits through the host for a locked file and judges a
// file shorter than a header by the door's clock.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include "echo/msg_dir.h"
#include "host/door_io.h"
#include "qwk/echo_collect.h"

namespace qwk {

// How one numbered file of the area was found.
enum class StoredRead {
  read,        // whole: the bytes are the message
  gone,        // removed since the directory was read
  held,        // locked, or still being written: the next call takes it
  passed,      // never a message to take (PassedOver::Why says why)
  locked,      // an attempt only: another program holds it against the read for now
  short_file,  // an attempt only: read whole, but shorter than a header
  too_large,   // an attempt only: larger than it was allowed to read, and not read
};

// What an attempt found: its outcome, why a file is passed over, and for a short file when it
// was last changed (ns since the epoch).
struct StoredAttempt {
  StoredRead outcome = StoredRead::held;
  PassedOver::Why why = PassedOver::Why::damaged;
  int64_t changed_ns = 0;
};

// One attempt at the file `name` of the listed directory, its bytes into `bytes`; `busy_file`
// is the tosser's busy file (empty: none).  A file of more than `max_size` bytes (0: any size)
// is left unread.  Neither waits nor asks the host.
StoredAttempt attempt_stored_read(const echo::MsgDirectory& listing, const char* name,
                                  const std::filesystem::path& busy_file, std::string& bytes, size_t max_size = 0);

// Settles an attempt on the door's thread: a file too large for the attempt is read now, a locked
// file is read again with the shared opens' waits (read, gone, held or passed come back as they
// are), and a short file is held while its
// writer may be about to fill it (changed within echo::kNullMessageQuietMs), else passed over as
// damaged.  The outcome is read, gone, held or passed.
StoredAttempt settle_stored_read(host::DoorIo d, const echo::MsgDirectory& listing, const char* name,
                                 const std::filesystem::path& busy_file, std::string& bytes, StoredAttempt attempt);

}  // namespace qwk
