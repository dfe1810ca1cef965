// An upload's posting: while a PostingSession lives (rep_post_replies), the replies of the
// packet share what the first of them had to find out (run/upload_posting.h):
//
//   - the caller's one note file of replies on their way (rep/pending_post.h);
//   - the directories that the areas' DOS paths pass through, matched once without regard to
//     case (a remembered directory that is gone is matched again; files are looked up afresh);
//   - door.id's control name, read once, and where the caller's record of posted replies lies;
//   - MSGID serials, reserved from the board's counter in blocks (rep/msgid.h); the last one
//     given goes back into the counter when the session ends;
//   - each Squish base, opened once and kept open (the kit locks it for each step, never between
//     steps, so the tosser and other nodes work in it as before).  Before each reply the base's
//     paths are checked to still name the open files; a base that was replaced or removed
//     meanwhile is opened again.  The door's mark beside it ("<base>.zel") is stored once, when
//     the session ends, with the base's highest number after its last reply.
//
// Outside a session each reply does all of it for itself, as a single post always did.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "util/dos_path.h"

namespace run {
struct Door;
}
namespace squish {
struct KitArea;
}

namespace rep {

class PostingSession {
 public:
  explicit PostingSession(run::Door& d);
  ~PostingSession();
  PostingSession(const PostingSession&) = delete;
  PostingSession& operator=(const PostingSession&) = delete;

 private:
  run::Door& d_;
  util::CachedDirectories directories_;
  bool owner_;
};

// The Squish base of the area (its path "$" + base path) open for a reply, created when it does
// not exist; nullptr when it cannot be (the kit's last_error tells why).
squish::KitArea* posting_base(run::Door& d, const std::string& area_path);
// The reply is done with the base: a handle of its own is closed; the session's stays open
// unless the reply failed in it (`failed`), so that the next reply opens the base afresh.
void posting_base_done(run::Door& d, squish::KitArea* area, bool failed);
// Stores the door's mark of a Squish area: at once outside a session, else when it ends.
void posting_squish_mark(run::Door& d, const std::string& area_path, uint32_t mark);

// door.id's control name (run/door_id.h).
std::string posting_control_name(run::Door& d);
// The next MSGID serial (rep/msgid.h): from the session's block, or a single one outside it.
std::optional<uint32_t> posting_msgid_serial(run::Door& d);

}  // namespace rep
