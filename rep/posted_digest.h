// The replies a caller has posted, so that a reply packet uploaded again (after a call cut off
// while it was posted, or sent twice by a reader) posts each reply once.
//
// Per caller the door keeps, beside the pointer files, "qhigh\" + the file tag as the pointer
// file has it with the letter 'r' ("qhigh\JOHNSMIT.rH1"): one 48-byte record per posted reply,
// little-endian:
//
//   0   4   "ZRD1"
//   4   4   when it was posted, seconds since 1 January 1970
//   8  32   the reply's digest (below)
//  40   8   check: the first 8 bytes of the BLAKE2b hash of bytes 0 to 39
//
// The digest is the BLAKE2b hash (32 bytes) of the caller's name, the destination, the reply
// header's recipient, sender, subject, date, time and reference, and the text posted, so that a
// new reply that reads like an old one but was written at another time still posts.
//
// A record is trusted only when its tag and check hold and it is younger than the door's
// `posted_days` (set with "/posted=N"; 0 keeps no record).  The folder is shared by every node:
// a damaged or foreign file can only fail to stop a post, never stop one wrongly, since a record
// it holds counts only with the exact digest of the reply.  The file is read under a shared lock
// and written under an exclusive one; each write drops the records no longer trusted.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "host/door_io.h"

namespace run {
struct Door;
}

namespace rep {

struct ReplyHeader;

struct ReplyDigest {
  std::array<uint8_t, 32> bytes{};
};

constexpr size_t kPostedRecordSize = 48;
constexpr uint32_t kDefaultPostedDays = 30;

// `destination` tells the places apart: "email", "comment", "folder 3", and for echo areas the
// network's directory and the area's tag (for example "echo C:\FIDONET\ ZELVIC_CHAT").
ReplyDigest rep_reply_digest(host::DoorIo d, const ReplyHeader& h, std::string_view destination, std::string_view text);

// Whether the caller's record holds the reply.  False whenever the record cannot be read.
bool rep_already_posted(run::Door& d, const ReplyDigest& digest);

// Adds the reply to the caller's record once the host has taken it.  False, with a line to the
// caller, when it could not be written (the reply is posted all the same).
bool rep_note_posted(run::Door& d, const ReplyDigest& digest);

// "qhigh\<tag>.r...", the caller's record.
std::string posted_file_name(host::DoorIo d);

}  // namespace rep
