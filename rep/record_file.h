// The small binary files the door keeps per caller in the shared folder "qhigh\" (the record of
// posted replies, pending notes, the MSGID counter): how they are looked at, made, read and
// written, and the check their records carry.  The folder is shared by every node and may hold
// anything, so only plain files are used.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <sys/types.h>
#include <vector>

namespace rep {

// Whether `path` is a plain file or nothing at all (a link, a directory or a device is neither);
// `exists` tells which.
bool record_plain_or_missing(const std::string& path, bool& exists);

// Makes `path` an empty file unless something is there already (never truncating what another
// node made meanwhile); false when it could not be made.
bool record_make_if_missing(const std::string& path);

// Reads the whole file into `out`; false when it cannot be looked at or is larger than `most`.
bool record_read_whole(int fd, uint64_t most, std::vector<uint8_t>& out);

// Writes all of `data` at `at`.
bool record_write_at(int fd, const uint8_t* data, size_t size, off_t at);

// The check of a record: the first 8 bytes of the BLAKE2b hash of its first `checked` bytes.
std::array<uint8_t, 8> record_check(const uint8_t* record, size_t checked);

}  // namespace rep
