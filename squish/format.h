// The records of a Squish base as they lie on disk: the base header at the start of the .sqd,
// the frame header in front of every frame, the message header (XMSG) at the start of a
// message frame, and the 12-byte .sqi index record.  Each is a set of named fields with a
// parse from and a serialise into its fixed byte layout (all integers little-endian).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace squish {

constexpr size_t kBaseHeaderSize = 256;
constexpr size_t kFrameHeaderSize = 28;
constexpr size_t kXmsgSize = 238;
constexpr size_t kXmsgRepliesAt = 178;  // the nine reply slots within the XMSG
constexpr size_t kIndexRecordSize = 12;

constexpr uint32_t kFrameId = 0xAFAE4453;

enum FrameType : uint16_t {
  kFrameNormal = 0,
  kFrameFree = 1,
  kFrameLzss = 2,    // reserved by the format, never written
  kFrameUpdate = 3,  // a frame some writer is changing
};

// Attribute bits of the message header.
constexpr uint32_t kAttrPrivate = 0x00000001;
constexpr uint32_t kAttrRead = 0x00000004;
constexpr uint32_t kAttrLocal = 0x00000100;
constexpr uint32_t kAttrScanned = 0x00010000;
constexpr uint32_t kAttrUid = 0x00020000;  // the umsgid field is valid

// Bit 31 of an index record's hash mirrors the READ attribute.
constexpr uint32_t kHashReadBit = 0x80000000;

struct BaseHeader {
  uint16_t len = 0;
  uint16_t reserved = 0;
  uint32_t num_msg = 0;
  uint32_t high_msg = 0;
  uint32_t skip_msg = 0;
  uint32_t high_water = 0;
  uint32_t uid = 0;
  std::array<uint8_t, 80> base{};
  uint32_t begin_frame = 0;
  uint32_t last_frame = 0;
  uint32_t free_frame = 0;
  uint32_t last_free_frame = 0;
  uint32_t end_frame = 0;
  uint32_t max_msg = 0;
  uint16_t keep_days = 0;
  uint16_t sz_sqhdr = 0;
  std::array<uint8_t, 124> reserved2{};

  static BaseHeader parse(std::span<const uint8_t, kBaseHeaderSize> b);
  void serialise(std::span<uint8_t, kBaseHeaderSize> b) const;
  // The header of a freshly made base without messages.
  static BaseHeader empty();
};

struct FrameHeader {
  uint32_t id = kFrameId;
  uint32_t next_frame = 0;
  uint32_t prev_frame = 0;
  uint32_t frame_length = 0;
  uint32_t msg_length = 0;
  uint32_t ctrl_length = 0;
  uint16_t frame_type = kFrameNormal;
  uint16_t reserved = 0;

  static FrameHeader parse(std::span<const uint8_t, kFrameHeaderSize> b);
  void serialise(std::span<uint8_t, kFrameHeaderSize> b) const;
};

struct Address {
  uint16_t zone = 0, net = 0, node = 0, point = 0;
  bool operator==(const Address&) const = default;
};

// A DOS date word and a DOS time word, in that order on disk.
struct DosDateTime {
  uint16_t date = 0;
  uint16_t time = 0;
  bool operator==(const DosDateTime&) const = default;
};

struct Xmsg {
  uint32_t attr = 0;
  std::array<uint8_t, 36> from{};
  std::array<uint8_t, 36> to{};
  std::array<uint8_t, 72> subject{};
  Address orig;
  Address dest;
  DosDateTime date_written;
  DosDateTime date_arrived;
  int16_t utc_ofs = 0;
  uint32_t replyto = 0;
  std::array<uint32_t, 9> replies{};
  uint32_t umsgid = 0;  // valid only with kAttrUid
  std::array<uint8_t, 20> ftsc_date{};

  static Xmsg parse(std::span<const uint8_t, kXmsgSize> b);
  void serialise(std::span<uint8_t, kXmsgSize> b) const;
};

struct IndexRecord {
  uint32_t ofs = 0;
  uint32_t umsgid = 0;
  uint32_t hash = 0;

  static IndexRecord parse(std::span<const uint8_t, kIndexRecordSize> b);
  void serialise(std::span<uint8_t, kIndexRecordSize> b) const;
};

// The text of a zero-padded field: up to its first NUL, at most the field's width.
std::string field_text(std::span<const uint8_t> field);
// Stores `text` into a zero-padded field, cut to width - 1 bytes so a NUL always follows.
void set_field_text(std::span<uint8_t> field, std::string_view text);

// The index hash of a to-name (bits 0 to 30; the read bit is not included).  Bytes are taken
// as unsigned, only A to Z are folded to lower case, and the name ends at its first NUL.
uint32_t name_hash(std::span<const uint8_t> name);
uint32_t name_hash(std::string_view name);

// The hash an index record must hold for a message with this header.
inline uint32_t index_hash(const Xmsg& x) {
  return name_hash(std::span<const uint8_t>(x.to)) | ((x.attr & kAttrRead) ? kHashReadBit : 0);
}

// What a message's control block holds that strict readers of the format refuse.  NULs that only
// end the block are allowed (some writers end it so); a NUL before other bytes is not.
struct ControlFaults {
  bool nul_inside = false;  // a NUL followed by more of the block
  bool cr_inside = false;   // a CR inside a control line (lines are kept without their CR)
  bool empty_line = false;  // a 0x01 with nothing before the next 0x01 or the block's end
  bool any() const { return nul_inside || cr_inside || empty_line; }
};
ControlFaults control_faults(std::span<const uint8_t> control);

// "15 Jan 24  12:34:56": the date text of the message header made from DOS date and time words.
std::string ftsc_date_text(DosDateTime when);

}  // namespace squish
