// The mail tosser's busy file: the tosser keeps two of its own runs apart with a file beside its
// settings ("<settings>.busy", made when a run starts and removed when it ends; a run that finds
// it waits).  The tosser reads an area's directory once per run and creates the messages it
// tosses truncating, so a reply linked in during a toss could be overwritten: the door holds the
// same file while it numbers and writes a *.MSG reply.  The board names it with the door switch
// "/busy=PATH" (a DOS path).
//
// The door makes the file only when it is absent (and writes "qwkdoor" and its process into it,
// for the sysop), and holds an flock(2) lock on it while it is its own.  A door killed meanwhile
// leaves the file, but not the lock: a small process the door starts with each hold, which
// outlives it, removes the file the moment the door is gone (unless the file has become
// another's), so that the tosser never waits for a dead door.  Should even that process be
// stopped, the next door (or the sysop's `flock -n`) sees a file with the door's text that
// nobody locks, and removes it.  An empty file or one without the door's
// text is the tosser's (or the sysop's LOCK) and is waited for.
//
// The tosser looks for its file and then creates it truncating, without asking for it to be new:
// a door that made the file between the two finds its text cut away, and the tosser running.
// Such a file is the tosser's: the door gives it up without removing it (the tosser removes it
// when its run ends) and waits for it like for any run of the tosser.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include "host/door_io.h"

namespace echo {

constexpr const char* kTosserBusyText = "qwkdoor";

class TosserLock {
 public:
  TosserLock() = default;
  ~TosserLock() { release(); }
  TosserLock(const TosserLock&) = delete;
  TosserLock& operator=(const TosserLock&) = delete;

  // One attempt, without waiting: true when the file is now this door's.  A file a killed door
  // left is removed first.
  bool try_take(const std::filesystem::path& busy_file);
  // Takes the door's busy file (busy_dos_path, nothing to take when the board names none); while
  // the tosser has it, shows "Waiting for data file to unlock.\r" and pauses like a shared-file
  // open, six attempts in all.  False with errno EEXIST when it stayed busy, or with what the system
  // answered when the file cannot be made (a directory that is not there, say).
  bool take(host::DoorIo d, const std::string& busy_dos_path);
  // Removes the file (while it is still this door's) and lets go of it.
  void release();
  bool held() const { return fd_ >= 0; }
  // Whether the file is still this door's: its name still names it, and it still holds the
  // door's text (the tosser's start truncates it).  False when nothing is held.
  bool still_held() const;

 private:
  std::filesystem::path path_;
  int fd_ = -1;
  int watch_fd_ = -1;  // the door's end of the watcher's pipe
  std::string text_;  // what the door wrote into it
};

// Whether the tosser may still be writing a file whose last change was at `changed_ns` (ns since
// the epoch): a run of it is on (the busy file is there and holds no door's text) and began no
// later than that change.  The tosser writes its messages in place, a piece at a time, without
// a lock; once its run is over, what it wrote is whole.
bool tosser_may_be_writing(const std::filesystem::path& busy_file, int64_t changed_ns);

}  // namespace echo
