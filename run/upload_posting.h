// What an upload keeps from one echo reply to the next while it posts its packet, so that each
// reply does not pay again for what the one before it found (rep/posting_session.h begins and
// ends it; outside an upload it is inactive and every reply does everything for itself).
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace squish {
struct KitArea;
}

namespace run {

// MSGID serials reserved from the board's counter and not yet all given (rep/msgid.h).
struct MsgidBlock {
  uint32_t given = 0;          // the last serial given; 0 before the first
  uint32_t last_reserved = 0;  // the counter holds this
};

// A Squish base the upload keeps open, and the door's mark it still has to store beside it.
struct OpenSquishBase {
  std::string area_path;  // as areas.bbs gives it, "$" and all
  squish::KitArea* area = nullptr;
  std::optional<uint32_t> mark;
};

// The upload's note file of a reply on its way (rep/pending_post.h): made for the upload's first
// reply and written again in place for each later one once the reply it held was settled.
struct SessionNote {
  std::string path;                  // as resolved; empty before the first note
  std::array<uint8_t, 32> reply{};   // the reply it holds
  bool settled = false;              // that reply is posted and recorded, or not posted at all
};

struct UploadPosting {
  bool active = false;
  SessionNote note;
  // The replies whose notes stay unsettled: an earlier upload's that could not be settled, and
  // this upload's whose post could not be recorded.
  std::vector<std::array<uint8_t, 32>> pending_left;
  std::optional<std::string> control_name;  // door.id's, read once
  std::string posted_record_path;           // the caller's record of posted replies (rep/posted_digest.h)
  MsgidBlock msgid;
  std::vector<OpenSquishBase> bases;
};

}  // namespace run
