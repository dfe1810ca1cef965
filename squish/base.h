// One Squish message base: its .sqd (header and frames) and .sqi (index).
//
// Every operation is one step under a lock on the .sqd: reads under a shared lock, every change
// under an exclusive one, taken and released inside the call, so no lock is ever held between
// calls, unless the caller holds the shared one over a short run of reads (begin_reads).  Each step re-reads the base header and checks it before it trusts any offset, and
// reads only what it needs: message n is index record n - 1 and its frame, so no operation on
// one message walks the frame chain.
//
// Index records that reading steps have read are kept while the base header stays the same byte
// for byte: every change of the index by any writer (a message added, removed or moved) changes
// the header as well, since it counts the messages and hands out the uids.  A run of reads in
// order fetches the index in large pieces, and a uid lookup finds most of its records kept.  A
// step that changes the base, or finds another header, starts afresh.
//
// Nothing is ever written into a base whose header, index records or frames at the places a
// change touches do not make sense; such a base is refused with the reason.
#pragma once

#include <functional>

#include <array>
#include <cstdint>
#include <optional>
#include <memory>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "squish/format.h"
#include "squish/read_ahead.h"
#include "squish/storage.h"

namespace squish {

enum class Error {
  none,
  not_found,          // the files are missing
  io,                 // a read or write failed
  lock,               // the system refused the lock
  busy,               // another program kept the base locked for the whole wait
  read_only,          // a change on a base opened for reading only
  truncated,          // the .sqd ends before its header or before end_frame
  header_size,        // the header's length field is not 256
  frame_header_size,  // the header's frame-header size is not 28
  bad_header,         // header fields contradict each other or the file
  short_index,        // the .sqi holds fewer records than the header counts
  bad_index_record,   // an index record is invalid or points outside the frames
  bad_frame,          // a frame header is invalid where the operation needs it
  no_message,         // no message of that number
  full,               // no further uid or no room below 4 GiB
};

const char* error_text(Error e);

// A message as stored, read in one step and shown in place: its control block and text lie in
// bytes the view keeps alive (a piece read ahead in a run of reads, or the message's own).
struct MessageView {
  uint32_t number = 0;
  uint32_t umsgid = 0;  // from the index
  uint32_t frame_ofs = 0;
  FrameHeader frame;
  Xmsg xmsg;
  std::span<const uint8_t> control;  // the control block exactly as stored
  std::span<const uint8_t> text;     // the body
  HeldBytes held;
};

// A message as stored, copied out of its view.
struct StoredMessage {
  uint32_t number = 0;
  uint32_t umsgid = 0;  // from the index
  uint32_t frame_ofs = 0;
  FrameHeader frame;
  Xmsg xmsg;
  std::vector<uint8_t> control;  // the control block exactly as stored
  std::vector<uint8_t> text;     // the body
};

struct NewMessage {
  Xmsg xmsg;  // append sets umsgid and the MSGUID attribute
  std::span<const uint8_t> control;
  std::span<const uint8_t> text;
  // The message xmsg.replyto names (a uid) gets the new message's uid in its first empty reply
  // slot, in the same step; a parent that is gone, damaged or full is left as it is.
  bool link_parent = false;
};

enum class UidMatch { exact = 0, next = 1, prev = 2 };

// Index records a base handle read under the header `raw`: whole pieces of kPieceRecords
// records, and single records of pieces not read whole.  (At namespace scope: a nested struct
// with member initializers is not yet default-constructible for std::optional inside its class.)
struct KeptIndex {
  static constexpr uint32_t kPieceRecords = 4096;
  static constexpr size_t kMaxSingles = 65536;
  std::array<uint8_t, kBaseHeaderSize> raw{};
  std::vector<std::vector<uint8_t>> pieces;
  std::unordered_map<uint32_t, std::array<uint8_t, kIndexRecordSize>> singles;
  uint32_t last_number = 0xFFFFFFFFu;  // the record the last step by number read
};

class Base {
 public:
  enum class Mode {
    read_only,  // never writes, not even to create
    existing,   // read and write an existing base (read only when the files are not writable)
    create,     // as existing, making an empty base when there is none
  };

  // `stem` is the base's path without extension.  `wait` says how long each operation waits for
  // a lock another program holds before it fails with Error::busy.
  static std::unique_ptr<Base> open(const std::string& stem, Mode mode, Error* why, const LockWait& wait = {});
  static std::unique_ptr<Base> open(const std::string& sqd_path, const std::string& sqi_path, Mode mode,
                                    Error* why, const LockWait& wait = {});
  // A base over files the caller keeps (the checker and the fuzz target use it).  With
  // `create`, an empty pair of files becomes an empty base.
  static std::unique_ptr<Base> open(File& sqd, File& sqi, Mode mode, Error* why);

  ~Base() { end_reads(); }

  bool writable() const { return writable_; }
  File& sqd() { return *sqd_; }
  File& sqi() { return *sqi_; }

  // Appending goes to the end of the .sqd unless this is set; then the smallest free frame that
  // holds the message is taken (walking the free chain).
  bool reuse_free_frames = false;

  // A run of reads under one shared lock, taken (and waited for) here and kept until end_reads:
  // the steps in between take no lock of their own.  Writers that lock wait meanwhile, so a run
  // is kept short (a few dozen messages) and ended before anything is waited for.  Each step
  // still reads the header again and checks it, for a writer that takes no lock; while it stays
  // the same byte for byte, the files' sizes taken under it hold, and messages lying one after
  // another in the data file are read ahead in pieces (squish/read_ahead.h).  A change on the
  // base ends the run first.
  Error begin_reads();
  void end_reads();
  bool in_reads() const { return in_reads_; }

  Error header(BaseHeader& out);
  Error read(uint32_t number, MessageView& out);
  Error read(uint32_t number, StoredMessage& out);
  Error number_to_uid(uint32_t number, uint32_t& uid);
  // 0 in `number` when no message matches.
  Error uid_to_number(uint32_t uid, UidMatch match, uint32_t& number);
  // The number of the last message whose uid is at most the stored high-water mark; 0 for none.
  Error high_water_number(uint32_t& number);

  Error append(const NewMessage& m, uint32_t* number = nullptr, uint32_t* uid = nullptr);
  Error remove(uint32_t number);
  // Replaces a message's header in place; the index hash (name and read bit) follows it.
  Error rewrite_header(uint32_t number, const Xmsg& xmsg);
  Error set_high_water(uint32_t uid);

 private:
  Base(File* sqd, File* sqi, bool writable) : sqd_(sqd), sqi_(sqi), writable_(writable) {}
  static std::unique_ptr<Base> finish_open(std::unique_ptr<Base> b, Error* why);

  struct State {
    BaseHeader h;
    std::array<uint8_t, kBaseHeaderSize> raw{};  // the header's bytes as read
    uint64_t sqd_size = 0;
    uint64_t sqi_size = 0;
    bool kept_index = false;  // index records may come from (and go into) kept_
  };
  // What this handle's last append left: the header it wrote, the files' sizes and the new last
  // frame.  When the next append finds the same header bytes and sizes, nobody has changed the
  // base in between, and the last frame need not be read (and checked) again.
  struct LastAppend {
    std::array<uint8_t, kBaseHeaderSize> raw{};
    uint64_t sqd_size = 0;
    uint64_t sqi_size = 0;
    FrameHeader last;
  };
  // All of these run with the lock held.
  Error load(State& s);
  Error read_record(const State& s, uint32_t index, IndexRecord& r);
  // Record `index` (below the header's count) as stored.  `by_number`: for a message asked for by
  // its number (the one after the last such asks for its piece whole), not a step of a search.
  bool record_bytes(const State& s, uint32_t index, std::span<uint8_t, kIndexRecordSize> out, bool by_number);
  // The frame header at `ofs`, from the piece read ahead when it holds it.
  Error read_frame(const State& s, uint32_t ofs, FrameHeader& f);
  // How much of the data file to read ahead from the frame of message index + 1 at `ofs`: up to
  // the frame of the last message after it whose kept index record shows it following in the
  // file, within ReadAhead::kPieceBytes; 0 when none does (the frame is read alone).
  uint32_t read_ahead_length(const State& s, uint32_t index, uint32_t ofs) const;
  // One step on the base under a lock of `kind` (exclusive: a change, refused on a read-only
  // base): the state is loaded and checked first.
  Error with_state(LockKind kind, const std::function<Error(State&)>& step);
  // Message `number`: its index record and its frame, which must be a message's.
  Error locate(const State& s, uint32_t number, IndexRecord& r, FrameHeader& f);
  Error find_uid(const State& s, uint32_t uid, UidMatch match, uint32_t& number);
  Error write_header(const BaseHeader& h);
  Error write_link(uint32_t frame_ofs, size_t field_offset, uint32_t value);
  Error append_locked(State& s, const NewMessage& m, uint32_t* number, uint32_t* uid);
  // Puts `reply` into the first empty reply slot of the message with uid `parent`.
  Error link_reply_locked(const State& s, uint32_t parent, uint32_t reply);
  Error remove_locked(State& s, uint32_t number);

  std::unique_ptr<File> own_sqd_, own_sqi_;
  std::optional<LastAppend> last_append_;
  std::optional<KeptIndex> kept_;
  // In a run of reads: the files' sizes taken under the header `raw`, and the piece read ahead.
  struct RunSizes {
    std::array<uint8_t, kBaseHeaderSize> raw{};
    uint64_t sqd_size = 0;
    uint64_t sqi_size = 0;
  };
  std::optional<RunSizes> run_sizes_;
  ReadAhead ahead_;
  File* sqd_;
  File* sqi_;
  bool writable_;
  bool in_reads_ = false;
};

// The header checks every operation makes before it uses the header's offsets.
Error check_header(const BaseHeader& h, uint64_t sqd_size, uint64_t sqi_size);

}  // namespace squish
