// Collecting an echo area's new messages into the packet: a directory of *.MSG files or a Squish
// base, each message under the rules of who may see it.
#pragma once

#include <cstdint>
#include <functional>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

namespace echo {
class MsgDirectory;
}

namespace run {
struct Door;
struct PacketState;
}

namespace qwk {

// The caller the packet is for: whose messages go to the personal index, and which private
// messages he may see.
struct EchoReader {
  std::string name;
  std::string alias;
  bool sees_all_private = false;  // user flag 0x20, or a member of network status

  // `who` is the caller's name or alias, compared without regard to case.
  bool is_caller(std::string_view who) const;
  // A private message is shown to its sender, its addressee and to readers who see them all.
  bool may_read(bool is_private, std::string_view to, std::string_view from) const {
    return !is_private || sees_all_private || is_caller(to) || is_caller(from);
  }
};

EchoReader echo_reader(run::Door& d);

// A message the scan passed over for good: it holds no read pointer, and the caller is told.
struct PassedOver {
  enum class Why {
    damaged,     // shorter than its header, or a Squish frame or index record that makes no sense
    unreadable,  // the system refuses to read it
    not_a_file,  // a link, a FIFO, a directory ... under a message's name
  };
  uint32_t number = 0;
  Why why = Why::damaged;
};

// What one area's collection did.
struct AreaScan {
  int written = 0;       // messages put into the packet
  bool opened = true;    // false: a Squish base that could not be opened (nothing else happened)
  bool stopped = false;  // the caller stopped the area with "q"
  // The read pointer the packet reaches: the number of the last message the scan went past (a
  // *.MSG area) or its uid (a Squish area); 0 for an empty Squish base.  Messages the caller may
  // not read count as gone past; a stopped area reaches only as far as it went.
  uint32_t reached = 0;
  std::vector<PassedOver> passed_over;  // in the order of the scan, each message once
};

// The line that tells the caller of a message passed over in the area `tag`.
std::string passed_over_line(const PassedOver& p, const std::string& tag);

// Between two messages: true when the caller typed "q".  A caller who has gone ends the door,
// after the work files are removed.
bool stop_requested(run::Door& d);

// stop_requested for one area's scan, between its messages.  Each look is a round trip to the
// host, so it is made at the area's first message and after that only once kEveryMessages
// messages or kEveryMs milliseconds (the host's clock) have gone by since the last look,
// whichever comes first.
class StopCheck {
 public:
  static constexpr int kEveryMessages = 100;
  static constexpr int64_t kEveryMs = 100;

  explicit StopCheck(run::Door& d) : d_(d) {}
  bool requested();

  // Called just before the host is asked: what must not be held while the door waits for it
  // (a run of reads of a base) is let go here.
  std::function<void()> before_looking;

 private:
  run::Door& d_;
  bool looked_ = false;
  int since_ = 0;          // messages since the last look
  int64_t looked_at_ = 0;  // when it was
};

// With packet limits (run/packet_cut.h), between the messages of an area.  newest_skip: how many
// of the `waiting` oldest new messages a packet that keeps the newest passes over (0: none).
// packet_full_before: the packet takes no more of an area that has `written` in it.  note_cut:
// the messages numbered first..last were left out of the packet (skipped: passed over for good).
uint32_t newest_skip(run::PacketState& packet, uint32_t waiting);
bool packet_full_before(run::PacketState& packet, int written);
void note_cut(run::PacketState& packet, uint16_t conference, uint32_t first, uint32_t last, bool numbers_only, bool skipped);

// The new messages of the *.MSG area in `dir`: numbers read_pointer + 1 to high_msg, 1.MSG (the
// tosser's mark) never; `read_pointer` is the slot's pointer widened (echo/read_pointer.h).  The
// directory is read once, after the high mark is known.  A message is
// read whole before it goes into the packet, and one the tosser may still be writing (see
// echo::tosser_may_be_writing; or one that changed while it was read, or a file shorter than a
// header changed in the last echo::kNullMessageQuietMs) holds the pointer below it, like a
// locked one; a damaged one and anything that is no plain file is passed over.  A directory
// that cannot be read holds the pointer where it is.
AreaScan collect_msg_messages(run::Door& d, std::FILE* out, const EchoReader& reader, const std::string& dir,
                              uint16_t conference, uint32_t read_pointer, uint32_t high_msg);
// The same from the directory as the caller read it.
AreaScan collect_listed_messages(run::Door& d, std::FILE* out, const EchoReader& reader,
                                 const echo::MsgDirectory& listing, uint16_t conference, uint32_t read_pointer,
                                 uint32_t high_msg);


// The *.MSG area at position `area` of the current network, after its high mark is reconciled
// into the entry's high_msg; one reading of its directory serves the mark and the collection.  A slot's pointer beyond the area's end is from before the area's
// numbers went back (the tosser numbers again from 2 once its maintenance emptied the area): the
// caller gets the area from its start.
AreaScan collect_msg_area(run::Door& d, std::FILE* out, const EchoReader& reader, int area, uint16_t read_pointer,
                          uint16_t conference);

// The new messages of the Squish base `base_path` (the area's path without its "$") after the
// slot's stored pointer (see echo/read_pointer.h).  A base that cannot be opened gives
// "\rCould not open %s for quoting\r" and opened = false.  A message that is damaged
// (KitError::damaged) is passed over; one that cannot be read for another reason (a base kept
// locked, or a base that went wrong as a whole) holds the pointer below it.
AreaScan collect_squish_area(run::Door& d, std::FILE* out, const EchoReader& reader, const std::string& base_path,
                             uint16_t conference, uint16_t read_pointer);

}  // namespace qwk
