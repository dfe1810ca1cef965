// Echo replies on their way into an area, and e-mail on its way to the host, so that a door
// killed in the middle of a post (a crash, the host's stop, a service stop) never lets a packet
// sent again post a reply twice.
//
// Before a reply's message becomes visible in its area (before its file is linked to its number,
// before a Squish message is written, before the host has an e-mail), the door notes the reply
// as pending beside the caller's record of posted replies (rep/posted_digest.h): one file per
// reply, named "qhigh\" + the file tag as the pointer file has it with the letter 'p', "-" and
// the first 8 bytes of the reply's digest in hexadecimal ("qhigh\JOHNSMIT.pH1-0123456789abcdef"),
// made whole under another name and renamed into place.  It holds one 256-byte record,
// little-endian:
//
//     0   4   "ZRP1"
//     4   4   when it was noted, seconds since 1 January 1970
//     8  32   the reply's digest (rep/posted_digest.h)
//    40   1   the area's kind: 1 a *.MSG directory, 2 a Squish base, 3 the host's e-mail, 4 a
//             host folder
//    41   3   0
//    44   4   the floor: the message lies above this number (*.MSG) or uid (Squish); of a
//             folder post, its date word (high 16 bits) and time word
//    48  32   the message's digest: BLAKE2b of what identifies the stored message (below)
//    80 168   the area's path as areas.bbs gives it (e-mail: the recipient's key; a folder: its
//             number), NUL-filled
//   248   8   check: the first 8 bytes of the BLAKE2b hash of bytes 0 to 247
//
// Once the post ended, the reply is recorded as posted and its note removed.  An upload that posts
// many replies (rep/posting_session.h) keeps one note file for them: made for its first reply,
// written again in place for each later one once the reply before is settled, and removed when
// the upload ends; a note that must stay is left as it is and the next reply gets a file of its
// own.  The file's name then tells only which reply it was made for; its record tells which one
// it holds.  During such an upload, whether a reply is still pending is known from the notes that
// the settling at its start left and from its own.  A note left by a
// post that never ended is settled at the next upload, against the area itself: when a message
// above the floor has the message's digest, the reply was posted and is recorded so; otherwise
// it was not, and the note goes.  A note whose area cannot be looked at stays, and its reply is
// kept for the sysop rather than posted again.
//
// The message's digest of a *.MSG reply covers the header's first 164 bytes (names, subject and
// date; the tosser rewrites the attributes when it sends the message out) and the body; of a
// Squish reply the header's names, subject and date written, and the text; of an e-mail the
// record's sender, subject, date, time and text (the recipient's reading changes only its state);
// of a folder post its author, date, time and text (a thread's later responses move its posts
// but change none of them).
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include <sodium.h>

#include "host/door_io.h"
#include "rep/posted_digest.h"

namespace run {
struct Door;
}
namespace squish {
struct MessageHeader;
}

namespace rep {

enum class PendingKind : uint8_t { msg = 1, squish = 2, email = 3, folder = 4 };

struct PendingPost {
  ReplyDigest reply;
  PendingKind kind = PendingKind::msg;
  uint32_t floor = 0;
  std::array<uint8_t, 32> message{};
  std::string area_path;
};

// Builds a message digest piece by piece.
class MessageDigest {
 public:
  MessageDigest();
  void add(std::string_view bytes);
  std::array<uint8_t, 32> finish();

 private:
  crypto_generichash_state state_;
};

// The digest of a *.MSG message as it lies in its file (header and body), and of a Squish
// message by its header and text (the text as written, without the NUL the kit keeps room for).
std::array<uint8_t, 32> msg_file_digest(std::string_view file_bytes);
std::array<uint8_t, 32> squish_message_digest(const squish::MessageHeader& header, std::string_view text);
// The digest of the e-mail record in the door's staging record (d.mail.email).
std::array<uint8_t, 32> email_digest(run::Door& d);
// The digest of a folder post by its author, date and time words and text.
std::array<uint8_t, 32> folder_post_digest(std::string_view author, uint16_t date, uint16_t time, std::string_view text);

// Notes the reply as pending; false, with a line to the caller, when the note could not be
// written (the reply must then not be posted).  Nothing is noted when the door keeps no record
// of posted replies ("/posted=0").
bool rep_note_pending(run::Door& d, const PendingPost& post);

// Removes the reply's note, if there is one.
void rep_drop_pending(run::Door& d, const ReplyDigest& reply);

// Whether a note of the reply is still unsettled (its area could not be looked at).
bool rep_is_pending(run::Door& d, const ReplyDigest& reply);

// Settles every note an earlier post left (see above).
void rep_settle_pending(run::Door& d);

// The end of an upload's posting (rep/posting_session.h): its note file goes unless the note it
// holds must stay.
void rep_end_pending_notes(run::Door& d);

// "qhigh\<tag>.p...", what the caller's notes' names begin with.
std::string pending_file_name(host::DoorIo d);

}  // namespace rep
