// The message-base kit as the door uses it: Squish bases opened by path, messages opened by
// number, read in pieces and written in pieces.
//
// The kit's state (started or not, default zone, the areas open now) lives in a Kit object that
// the door's run owns; every operation takes it or one of its handles.  Handles belong to the
// kit: close_area and close_message end them, kit_stop ends whatever is still open.
//
// The door's MessageHeader has ten reply slots.  On disk a Squish message keeps nine and the
// message's uid in the tenth place, valid when the attribute 0x00020000 is set; the kit reads
// and writes the disk's form and shows the door its own: the tenth reply reads as 0 when the
// place holds the uid, and a tenth reply given to write_message is not stored.
#pragma once

#include <cstdint>
#include <ctime>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace squish {

// Modes and types of the kit calls.
constexpr int kAreaOpenExisting = 0;   // open_area: an existing base only
constexpr int kAreaOpenOrCreate = 2;   // open_area: open, or create an empty base
constexpr int kAreaTypeSquish = 2;     // the only type the kit handles
constexpr int kMessageCreate = 0;      // open_message: with number 0, a new last message
constexpr int kMessageRead = 1;        // open_message: an existing message for reading
constexpr int kMessageRewrite = 2;     // open_message: an existing message whose header is rewritten
constexpr int kUidExact = 0;           // uid_to_number: that uid only
constexpr int kUidNext = 1;            // the first message with a uid at least the given one
constexpr int kUidPrev = 2;            // the last message with a uid at most the given one

// Attribute bits the door uses.
constexpr uint32_t kMsgPrivate = 0x0001;
constexpr uint32_t kMsgReceived = 0x0004;
constexpr uint32_t kMsgLocal = 0x0100;

struct MessageAddress {
  uint16_t zone = 0, net = 0, node = 0, point = 0;
};

// A DOS date word (day + month * 32 + (year - 1980) * 512) and time word
// (seconds / 2 + minute * 32 + hour * 2048).
struct DosStamp {
  uint16_t date = 0;
  uint16_t time = 0;
};

// The 238-byte message header in the door's view; text fields are NUL-terminated.
struct MessageHeader {
  uint32_t attributes = 0;
  char from[36] = {};
  char to[36] = {};
  char subject[72] = {};
  MessageAddress orig;
  MessageAddress dest;
  DosStamp date_written;
  DosStamp date_arrived;
  int16_t utc_offset = 0;
  uint32_t reply_to = 0;
  uint32_t replies[10] = {};
  char ftsc_date[20] = {};
};

struct KitArea;
struct KitMessage;

// How the last operation on a base ended.
enum class KitError {
  none,
  busy,     // another program kept the base locked for the whole wait (lock_wait_ms)
  damaged,  // the one message's index record or frame is damaged; the rest of the base may be fine
  failed,   // anything else: a missing or damaged base, a failed read or write, a bad call
};

class Kit {
 public:
  Kit();
  ~Kit();  // ends open handles; a message being written and not closed is not stored
  Kit(const Kit&) = delete;
  Kit& operator=(const Kit&) = delete;

  // Maps the path the door names a file by (base path + ".sqd" / ".sqi") to the file's path
  // here; the door's run sets it to its DOS path mapping.  Unset, paths are used as given.
  std::function<std::string(const std::string&)> resolve_path;

  // A base another program keeps locked is waited for: the lock is tried again after each pause
  // until the pauses add up to lock_wait_ms, and then the operation fails with KitError::busy.
  // `pause` is asked for a pause of a few milliseconds and answers how long it paused; the door's
  // run sets it to give its time to the host; unset, the kit sleeps.  Both are taken when an
  // area is opened.
  std::function<uint32_t(uint32_t ms)> pause;
  uint32_t lock_wait_ms = 12000;

  // Why the last operation on a base failed, for the door's callers to show or log (none after
  // one that succeeded); last_error_text says it in words.
  KitError last_error = KitError::none;
  std::string last_error_text;

  bool attempted = false;
  bool started = false;
  uint16_t default_zone = 0;
  std::vector<std::unique_ptr<KitArea>> areas;
};

// Starts the kit; true when it runs.  Only the first call makes the attempt: later calls answer
// true at once.  Zone 0 is refused.
bool kit_start(Kit& kit, uint16_t default_zone);
void kit_stop(Kit& kit);

// nullptr when the kit is not started, the type is not Squish, the base does not exist (mode 0)
// or cannot be made (mode 2), or the base is damaged.
KitArea* open_area(Kit& kit, const std::string& base_path, int mode, int type);
int close_area(KitArea* area);  // 0, or -1 when a message still open could not be stored

// Whether the base's paths still name the files the area has open.  A base that another program
// removed or replaced (made anew, or packed into new files renamed over the old) since it was
// opened must be opened again: what is written through the files it left behind is lost.
bool area_files_current(KitArea* area);

// A run of reads (open_message for reading, number_to_uid, uid_to_number, ...) under one shared
// lock of the base, from begin_reads to end_reads; writers that lock wait meanwhile, so a run
// is a few dozen messages long and ended before the door waits for anything.  False when the
// lock could not be had (last_error busy after the whole wait).  close_area ends a run.
bool begin_reads(KitArea* area);
void end_reads(KitArea* area);

// The area's highest message number (its message count), as the base holds it now.
uint32_t area_high_message(KitArea* area);

// nullptr when the message does not exist, cannot be read, or the base cannot take a new one.
KitMessage* open_message(KitArea* area, int mode, uint32_t number);
// Ends the message; a message being written is stored now.  0, or -1 when it could not be.
int close_message(KitMessage* message);
// Ends the message without storing anything of it (a new message whose writing went wrong).
void abandon_message(KitMessage* message);

// Copies the header (if `header`), up to `control_length` bytes of control information (if
// `control`; NUL-terminated when room is left) and up to `count` text bytes from `offset` (if
// `text`).  A message whose control information breaks the format (squish::control_faults) reads
// as one without any: its kludges are not to be trusted.  Answers the text bytes copied, 0 at the end of the text, -1 on a bad handle.
int32_t read_message(KitMessage* message, MessageHeader* header, uint32_t offset, uint32_t count, char* text,
                     uint32_t control_length, char* control);

// A new message: the first call brings the header (append 0) and the total text length; each
// later call appends a piece (append 1).  A new message whose header's reply_to names a uid is
// put into that message's first empty reply slot when it is stored, in the same locked step (a
// parent that is gone or has no empty slot is left as it is).  A message opened with kMessageRewrite takes a header
// only.  0, or -1.
int write_message(KitMessage* message, int append, const MessageHeader* header, const char* text,
                  uint32_t text_length, uint32_t total_length, uint32_t control_length, const char* control);

// The whole text of a message opened to be read or rewritten, as stored, without a copy: it lies
// in bytes the message keeps until close_message.  Empty for one being created.
std::string_view message_text(KitMessage* message);
uint32_t message_text_length(KitMessage* message);
uint32_t message_control_length(KitMessage* message);
// The unique id of a message opened to be read or rewritten, as it was read (number_to_uid of its
// number then, without asking the base again); 0 for one being created.
uint32_t message_uid(KitMessage* message);

// 0 when there is no such message.
uint32_t number_to_uid(KitArea* area, uint32_t number);
// 0 when no message matches (modes kUidExact, kUidNext, kUidPrev).
uint32_t uid_to_number(KitArea* area, uint32_t uid, int mode);
// The number of the last message at or before the base's stored high-water mark; 0 for none.
uint32_t high_water(KitArea* area);

// Broken-down local time to DOS date and time words; years outside 1980 to 2107 are clamped.
DosStamp dos_stamp(const std::tm& local_time);

}  // namespace squish
