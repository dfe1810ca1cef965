// High-water marks of the echo areas.
//
// A *.MSG area keeps two marks, each in the reply-to field of a stored message of its own
// (echo/fido_msg_header.h): the tosser's in "1.msg", which the tosser moves when it scans out, and the door's in
// "zelvic.msg", a name the numbered scans never take for a message.  A Squish area keeps the
// door's mark beside its base, in "<base>.zel"; its tosser's mark is the kit's business.  The
// door reads the tosser's mark but never writes it: a mark the door put above a local reply that
// the tosser has not exported yet would keep that reply from ever reaching the network.
//
// Marker files get lower-case names (the tosser looks for lower-case names); an existing file is
// found whatever the case of its name.
#pragma once

#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>

namespace host {
struct DoorIo;
}

namespace echo {

class MsgDirectory;

enum class HwmMark { tosser, door };

// A null message left alone for this long is taken as abandoned and deleted by the scan; a
// younger one may be a message that its writer created empty and is about to fill.
constexpr int64_t kNullMessageQuietMs = 5 * 60 * 1000;

// The marker file of an area, from the area's path (a *.MSG directory, or "$" and a Squish base
// path): "<dir>\1.msg", "<dir>\zelvic.msg" or "<base>.zel".  Empty for a Squish area's tosser's
// mark and for an empty path.
std::string hwm_file_name(std::string_view area_path, HwmMark which);

// The mark as the marker file keeps it (16 bits), none when the file is missing, stays locked
// or is shorter than a header ("Error corrupt %s file (%u)\r\n").
std::optional<uint16_t> hwm_read(host::DoorIo d, std::string_view area_path, HwmMark which);

// Stores the door's mark of the area (its low 16 bits, as echo/read_pointer.h narrows a number;
// read back it is widened against the area's numbers); true when it was written.  A new marker file gets the
// door's own header and text; an existing one keeps its header apart from the mark, the zones,
// the points and the date, and loses any text.  The file is read and rewritten in one locked
// step, so two nodes storing at once cannot interleave.
bool hwm_store(host::DoorIo d, std::string_view area_path, uint32_t mark);

// What a *.MSG area's directory holds: its highest message number (0 when none) and when its
// newest numbered message was last written (the file system's time, ms; 0 when none; 1.msg, the
// tosser's mark, is no message for it).
struct MsgDirScan {
  uint32_t highest = 0;
  int64_t newest_ms = 0;
};

// The highest message number of a *.MSG area's directory, 0 when it holds no numbered message.
// Null messages (1.msg under 190 bytes, a later number at most 191 bytes) are passed over; those
// unchanged for kNullMessageQuietMs by the door's clock are deleted ("Deleting NULL message
// %s\r\n").  Sizes and times are the directory's; no message is opened.
// With `listing`, the directory as the caller has just read it (and keeps open) is looked at
// instead of reading it again.
uint32_t msg_scan_highest(host::DoorIo d, std::string_view area_path);
MsgDirScan msg_scan_dir(host::DoorIo d, std::string_view area_path, const MsgDirectory* listing = nullptr);

// A *.MSG area's numbers: both marks, each widened from its 16 bits against the area's highest
// file (numbers go on past 65,535 while the marks' fields keep 16 bits), and the highest file.
// A mark above the highest file under which newer messages have come (the tosser's maintenance
// emptied the area and the tosser numbers again from 2) no longer says where the area ends: it
// is stale, and the area's numbers went back.
struct MsgAreaNumbers {
  uint32_t highest_file = 0;
  std::optional<uint32_t> door_mark, tosser_mark;
  bool door_stale = false, tosser_stale = false;

  // Where the area's messages end: the greatest of the live marks and the highest file.
  uint32_t end() const;
  // The number a new message must lie above: the tosser's mark counts even when stale, since
  // the tosser sends out only what lies above it.
  uint32_t post_floor() const;
};
MsgAreaNumbers msg_area_numbers(host::DoorIo d, std::string_view area_path, const MsgDirectory* listing = nullptr);

// The marker header's date: "Sun 27 Nov 94 13:05".
std::string hwm_date_text(const std::tm& local);

// The highest message number of the *.MSG area in the directory `area_path`: the
// greatest of the door's mark, the tosser's mark and the directory's highest number (1 when the
// area has nothing), which is then the door's mark.  The marks are widened against the area's
// numbers, and a mark the area's numbers went back under (above) no longer counts.  The
// tosser's mark is never written.
// `listing` as for msg_scan_dir.
uint32_t msg_area_high_mark(host::DoorIo d, std::string_view area_path, const MsgDirectory* listing = nullptr);

}  // namespace echo
