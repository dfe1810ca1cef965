// Shared data files: the message and marker files of the echo areas, which the tosser, the doors
// of other nodes and the board use at the same time as this door.
//
// A file is opened with an open mode and a DOS sharing mode.  The sharing modes are kept with
// open-file-description locks over the whole file, so they hold between processes and between two
// opens in one process alike (the message-base kit locks its files the same way):
//
//   deny all (0x10), deny read (0x30)    an exclusive lock for as long as the file is open
//   deny write (0x20), reading only      a shared lock: other readers may come, writers may not
//   deny write (0x20), writing           an exclusive lock: a writer keeps every reader out
//   deny none (0x40)                     no lock; the open fails only while the file is held
//                                        against it (locked at all, for writing; exclusively,
//                                        for reading)
//
// A reader that denies others reading opens the file for writing underneath (an exclusive lock
// needs that), so it needs the permission to write.
//
// A file opened to be truncated is locked before it is truncated, so a writer that has to wait
// leaves the holder's file as it is.
#pragma once

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string_view>
#include <sys/stat.h>

#include "util/unique_fd.h"

namespace host {
struct DoorIo;
}

namespace echo {

// Open modes.
constexpr uint16_t kOpenRead = 0;             // "rb"
constexpr uint16_t kOpenReadWrite = 2;        // "r+b": the file must exist
constexpr uint16_t kOpenWriteNew = 0x101;     // "wb": created or truncated
constexpr uint16_t kOpenReadWriteNew = 0x102; // "w+b": created or truncated

// Added to an open mode: only a plain file is opened.  A symbolic link is not followed and,
// like a FIFO, a device or a directory, not opened (nor waited on); the open fails with errno
// kNotPlainFile.  Message and marker files of the shared areas are opened so: anyone who may
// write there could put a link to another file, or a FIFO that never answers, under their names.
constexpr uint16_t kOpenPlainFile = 0x1000;
constexpr int kNotPlainFile = ENOTSUP;

// Sharing modes.
constexpr uint16_t kDenyAll = 0x10;
constexpr uint16_t kDenyWrite = 0x20;
constexpr uint16_t kDenyRead = 0x30;
constexpr uint16_t kDenyNone = 0x40;

constexpr int kSharedOpenAttempts = 6;
constexpr uint16_t kSharedOpenPauseSeconds = 2;

struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};
// An open binary stream; closing it releases the file for the others.
using SharedFile = std::unique_ptr<std::FILE, FileCloser>;

// One attempt, without waiting.  On failure errno tells why: EACCES while another open holds the
// file against this one, ENOENT for a missing file or directory, EPERM when the file's
// permissions refuse the access (no wait helps then), EINVAL for an unknown open mode, EISDIR
// for a directory (kNotPlainFile with kOpenPlainFile), or what the system answered.
// With `opened`, the file's status as it was looked at before the lock was taken goes there
// (st_size 0 after a truncation), for a caller that would otherwise ask for it again.
SharedFile open_shared_once(const std::filesystem::path& path, uint16_t open_mode, uint16_t sharing,
                            struct stat* opened = nullptr);

// The same one attempt at the descriptor level, for a file read with read(2) and closed again
// (no stream is made): the file `name` in the directory open as `dir_fd` (or AT_FDCWD), which
// spares the system the walk of the directory's own path.  With kOpenPlainFile the descriptor
// stays non-blocking (a plain file reads alike either way, but where a read answers EAGAIN the
// caller clears the flag and reads again: clear_non_blocking).
util::UniqueFd open_shared_fd_once(int dir_fd, const char* name, uint16_t open_mode, uint16_t sharing,
                                   struct stat* opened = nullptr);
// Clears O_NONBLOCK on `fd`; false (errno set) when the system refused.
bool clear_non_blocking(int fd);

// Opens the file that the DOS path names.  While another program holds it, shows "Waiting for
// data file to unlock.\r", pauses 2 seconds through the host and tries again, six attempts in
// all.  None on failure, with errno as above (EACCES when it stayed locked).
SharedFile open_shared(host::DoorIo d, std::string_view dos_path, uint16_t open_mode, uint16_t sharing);
// The same for a path already resolved on this machine.
SharedFile open_shared_at(host::DoorIo d, const std::filesystem::path& path, uint16_t open_mode, uint16_t sharing,
                          struct stat* opened = nullptr);
// The same waits for open_shared_fd_once.
util::UniqueFd open_shared_fd(host::DoorIo d, int dir_fd, const char* name, uint16_t open_mode, uint16_t sharing,
                              struct stat* opened = nullptr);

}  // namespace echo
