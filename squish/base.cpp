#include "squish/base.h"

#include <algorithm>
#include <cerrno>
#include <limits>

#include "squish/le.h"

namespace squish {

// There is no default case, so a compiler can point out an Error value that has no text; a number
// outside the enum reaches the last return.
const char* error_text(Error e) {
  switch (e) {
    case Error::none: return "no error";
    case Error::not_found: return "the base's files do not exist";
    case Error::io: return "a read or write of the base failed";
    case Error::lock: return "the base could not be locked";
    case Error::busy: return "another program kept the base locked";
    case Error::read_only: return "the base is open for reading only";
    case Error::truncated: return "the data file is truncated";
    case Error::header_size: return "the base header is not 256 bytes long";
    case Error::frame_header_size: return "the frame header size is not 28";
    case Error::bad_header: return "the base header contradicts itself or the file";
    case Error::short_index: return "the index holds fewer records than the header counts";
    case Error::bad_index_record: return "an index record is invalid";
    case Error::bad_frame: return "a frame header is invalid";
    case Error::no_message: return "no such message";
    case Error::full: return "the base has no room for another message";
  }
  return "unknown error";
}

namespace {

// The least space a message can take: a frame header and the fixed message header, with no control
// data or text.
constexpr uint32_t kMinMessageFrame = kFrameHeaderSize + kXmsgSize;
// An id with all bits set is refused in index records and is not given to a new message.
constexpr uint32_t kInvalidUid = 0xFFFFFFFFu;

// True when a whole frame header fits between the base header and end_frame. With end_frame 300
// the last offset accepted is 272, since 272 + 28 = 300. The 64-bit offset keeps the sum from
// wrapping.
bool in_frames(const BaseHeader& h, uint64_t ofs) {
  return ofs >= kBaseHeaderSize && ofs + kFrameHeaderSize <= h.end_frame;
}

// For a guard that is not held: keeps "locked by another program" apart from the other ways
// locking can fail.
Error lock_error(const LockGuard& lock) {
  return lock.result() == LockResult::busy ? Error::busy : Error::lock;
}

bool file_exists(const std::string& path) { return look_at(path).has_value(); }

}  // namespace

// Works on numbers alone and reads no file. The order matters: end_frame is known to be at least
// the header size before that size is subtracted from it.
Error check_header(const BaseHeader& h, uint64_t sqd_size, uint64_t sqi_size) {
  if (sqd_size < kBaseHeaderSize) return Error::truncated;
  if (h.len != kBaseHeaderSize) return Error::header_size;
  if (h.sz_sqhdr != kFrameHeaderSize) return Error::frame_header_size;
  if (h.end_frame > sqd_size) return Error::truncated;
  if (h.end_frame < kBaseHeaderSize) return Error::bad_header;
  if (h.num_msg != h.high_msg) return Error::bad_header;
  // Bounds the count by the room the frames have, so later loops and index offsets rest on a
  // possible number. With end_frame 256 the room is 0 and just an empty base passes.
  if (h.num_msg > (h.end_frame - kBaseHeaderSize) / kMinMessageFrame) return Error::bad_header;
  bool empty = h.num_msg == 0;
  // Both ends of the message chain are zero in an empty base and both are set in any other; one
  // without the other is a contradiction.
  if (empty != (h.begin_frame == 0) || empty != (h.last_frame == 0)) return Error::bad_header;
  if (!empty && (!in_frames(h, h.begin_frame) || !in_frames(h, h.last_frame))) return Error::bad_header;
  if ((h.free_frame == 0) != (h.last_free_frame == 0)) return Error::bad_header;
  if (h.free_frame != 0 && (!in_frames(h, h.free_frame) || !in_frames(h, h.last_free_frame)))
    return Error::bad_header;
  // A longer index is accepted, since an interrupted append can leave a record past the counted
  // ones. For 3 messages, 5 records pass and two and a half do not, as the division drops a
  // partial record.
  if (sqi_size / kIndexRecordSize < h.num_msg) return Error::short_index;
  return Error::none;
}

std::unique_ptr<Base> Base::open(const std::string& stem, Mode mode, Error* why, const LockWait& wait) {
  return open(stem + ".sqd", stem + ".sqi", mode, why, wait);
}

std::unique_ptr<Base> Base::open(const std::string& sqd_path, const std::string& sqi_path, Mode mode,
                                 Error* why, const LockWait& wait) {
  Error dummy;
  if (!why) why = &dummy;
  *why = Error::none;
  using O = PosixFile::Open;
  std::unique_ptr<PosixFile> sqd, sqi;
  if (mode == Mode::read_only) {
    sqd = PosixFile::open(sqd_path, O::read_only);
    if (sqd) sqi = PosixFile::open(sqi_path, O::read_only);
  } else {
    bool have_sqd = file_exists(sqd_path), have_sqi = file_exists(sqi_path);
    // Another program making the base makes its data file and then its index: two looks that
    // straddle that see half a base that is whole by now, so half a base is looked at again.
    if (have_sqd != have_sqi) {
      have_sqd = file_exists(sqd_path);
      have_sqi = file_exists(sqi_path);
    }
    if (!have_sqd || !have_sqi) {
      if (mode != Mode::create) {
        *why = Error::not_found;
        return nullptr;
      }
      // Only a missing base, or half of an empty one, is made; an existing .sqd without its
      // index is left alone unless it holds no message.
      if (!have_sqd) {
        auto sqi_look = have_sqi ? look_at(sqi_path) : std::nullopt;
        if (have_sqi && (!sqi_look || sqi_look->size != 0)) {
          *why = Error::truncated;  // an index without its data: not ours to replace
          return nullptr;
        }
      } else {
        auto probe = PosixFile::open(sqd_path, O::read_only);
        uint8_t raw[kBaseHeaderSize];
        auto size = probe ? probe->size() : std::nullopt;
        if (probe && size && *size >= kBaseHeaderSize && probe->read_at(0, raw)) {
          if (BaseHeader::parse(std::span<const uint8_t, kBaseHeaderSize>(raw)).num_msg != 0) {
            *why = Error::short_index;
            return nullptr;
          }
        } else if (!probe || !size || *size != 0) {
          *why = probe ? Error::truncated : Error::io;
          return nullptr;
        }
      }
    }
    O how = mode == Mode::create ? O::read_write_create : O::read_write;
    sqd = PosixFile::open(sqd_path, how);
    if (sqd) sqi = PosixFile::open(sqi_path, how);
    if ((!sqd || !sqi) && (errno == EACCES || errno == EROFS || errno == EPERM) && have_sqd && have_sqi) {
      sqd = PosixFile::open(sqd_path, O::read_only);
      sqi = sqd ? PosixFile::open(sqi_path, O::read_only) : nullptr;
    }
  }
  if (!sqd || !sqi) {
    *why = errno == ENOENT ? Error::not_found : Error::io;
    return nullptr;
  }
  sqd->lock_wait = wait;  // the .sqi is never locked on its own
  bool writable = sqd->writable() && sqi->writable() && mode != Mode::read_only;
  std::unique_ptr<Base> b(new Base(sqd.get(), sqi.get(), writable));
  b->own_sqd_ = std::move(sqd);
  b->own_sqi_ = std::move(sqi);
  // Only an empty data file is given its header, under the exclusive lock.  A data file that is
  // not empty is never made empty again, so a base that is there is opened under the shared lock
  // of its check alone: beside readers, and without keeping them out.
  if (mode == Mode::create && b->writable_ && b->sqd_->size().value_or(0) == 0) {
    LockGuard lock(*b->sqd_, LockKind::exclusive);
    if (!lock.held()) {
      *why = lock_error(lock);
      return nullptr;
    }
    auto dsize = b->sqd_->size();
    auto isize = b->sqi_->size();
    if (!dsize || !isize) {
      *why = Error::io;
      return nullptr;
    }
    if (*dsize == 0) {
      if (*isize != 0) {  // an index without data: not ours to overwrite
        *why = Error::truncated;
        return nullptr;
      }
      if ((*why = b->write_header(BaseHeader::empty())) != Error::none) return nullptr;
    }
  }
  return finish_open(std::move(b), why);
}

// The files are borrowed: the caller keeps ownership and must let them outlive the Base. An empty
// data file beside an index that is not empty gets no header here, and finish_open then reports it
// as truncated.
std::unique_ptr<Base> Base::open(File& sqd, File& sqi, Mode mode, Error* why) {
  Error dummy;
  if (!why) why = &dummy;
  *why = Error::none;
  bool writable = mode != Mode::read_only && sqd.writable() && sqi.writable();
  std::unique_ptr<Base> b(new Base(&sqd, &sqi, writable));
  if (mode == Mode::create && writable) {
    LockGuard lock(sqd, LockKind::exclusive);
    auto dsize = sqd.size();
    auto isize = sqi.size();
    if (!lock.held() || !dsize || !isize) {
      *why = lock.held() ? Error::io : lock_error(lock);
      return nullptr;
    }
    if (*dsize == 0 && *isize == 0 && (*why = b->write_header(BaseHeader::empty())) != Error::none)
      return nullptr;
  }
  return finish_open(std::move(b), why);
}

// Hands the base out only once its header has passed check_header. The State is dropped, as later
// operations load their own.
std::unique_ptr<Base> Base::finish_open(std::unique_ptr<Base> b, Error* why) {
  LockGuard lock(*b->sqd_, LockKind::shared);
  if (!lock.held()) {
    *why = lock_error(lock);
    return nullptr;
  }
  State s;
  if ((*why = b->load(s)) != Error::none) return nullptr;
  return b;
}

// The header first, then the sizes: a writer makes the files longer before its header counts
// what it added.  In a run of reads, sizes taken under the same header bytes are not asked for
// again.
Error Base::load(State& s) {
  if (!sqd_->read_at(0, s.raw)) {
    auto dsize = sqd_->size();
    return dsize && *dsize < kBaseHeaderSize ? Error::truncated : Error::io;
  }
  s.h = BaseHeader::parse(std::span<const uint8_t, kBaseHeaderSize>(s.raw));
  if (in_reads_ && run_sizes_ && run_sizes_->raw == s.raw) {
    s.sqd_size = run_sizes_->sqd_size;
    s.sqi_size = run_sizes_->sqi_size;
    return Error::none;  // checked when they were taken
  }
  auto dsize = sqd_->size();
  auto isize = sqi_->size();
  if (!dsize || !isize) return Error::io;
  s.sqd_size = *dsize;
  s.sqi_size = *isize;
  Error e = check_header(s.h, s.sqd_size, s.sqi_size);
  if (e == Error::none && in_reads_) run_sizes_ = RunSizes{s.raw, s.sqd_size, s.sqi_size};
  return e;
}

bool Base::record_bytes(const State& s, uint32_t index, std::span<uint8_t, kIndexRecordSize> out, bool by_number) {
  const uint64_t at = uint64_t(index) * kIndexRecordSize;
  if (!s.kept_index || !kept_) return sqi_->read_at(at, out);
  KeptIndex& k = *kept_;
  const uint32_t piece = index / KeptIndex::kPieceRecords;
  const uint32_t in_piece = index % KeptIndex::kPieceRecords;
  if (piece < k.pieces.size() && !k.pieces[piece].empty()) {
    std::copy_n(k.pieces[piece].data() + size_t(in_piece) * kIndexRecordSize, kIndexRecordSize, out.data());
  } else if (auto it = k.singles.find(index); it != k.singles.end()) {
    std::copy_n(it->second.data(), kIndexRecordSize, out.data());
  } else if (by_number && index == k.last_number + 1) {
    // Reading on in order: the rest of the piece (up to the header's count) comes in one read.
    const uint32_t first = piece * KeptIndex::kPieceRecords;
    const uint32_t count = std::min(KeptIndex::kPieceRecords, s.h.num_msg - first);
    std::vector<uint8_t> bytes(size_t(count) * kIndexRecordSize);
    if (!sqi_->read_at(uint64_t(first) * kIndexRecordSize, bytes)) return false;
    if (k.pieces.size() <= piece) k.pieces.resize(piece + 1);
    k.pieces[piece] = std::move(bytes);
    std::copy_n(k.pieces[piece].data() + size_t(in_piece) * kIndexRecordSize, kIndexRecordSize, out.data());
  } else {
    if (!sqi_->read_at(at, out)) return false;
    if (k.singles.size() >= KeptIndex::kMaxSingles) k.singles.clear();
    std::copy_n(out.data(), kIndexRecordSize, k.singles[index].data());
  }
  if (by_number) k.last_number = index;
  return true;
}

Error Base::read_record(const State& s, uint32_t index, IndexRecord& r) {
  if (index >= s.h.num_msg) return Error::no_message;
  uint8_t raw[kIndexRecordSize];
  if (!record_bytes(s, index, raw, true)) return Error::io;
  r = IndexRecord::parse(std::span<const uint8_t, kIndexRecordSize>(raw));
  if (r.umsgid == 0 || r.umsgid == kInvalidUid || !in_frames(s.h, r.ofs)) return Error::bad_index_record;
  return Error::none;
}

Error Base::read_frame(const State& s, uint32_t ofs, FrameHeader& f) {
  if (!in_frames(s.h, ofs)) return Error::bad_frame;
  if (auto ahead = ahead_.find(s.raw, ofs, kFrameHeaderSize)) {
    f = FrameHeader::parse(std::span<const uint8_t, kFrameHeaderSize>(ahead->data(), kFrameHeaderSize));
  } else {
    uint8_t raw[kFrameHeaderSize];
    if (!sqd_->read_at(ofs, raw)) return Error::io;
    f = FrameHeader::parse(std::span<const uint8_t, kFrameHeaderSize>(raw));
  }
  if (f.id != kFrameId) return Error::bad_frame;
  uint64_t room = uint64_t(s.h.end_frame) - ofs - kFrameHeaderSize;
  if (f.frame_length > room) return Error::bad_frame;
  // What msg_length and ctrl_length hold in a free frame is nobody's concern.
  if (f.frame_type == kFrameNormal && (f.msg_length > f.frame_length || f.msg_length < kXmsgSize ||
                                       f.ctrl_length > f.msg_length - kXmsgSize))
    return Error::bad_frame;
  return Error::none;
}

Error Base::write_header(const BaseHeader& h) {
  uint8_t raw[kBaseHeaderSize];
  h.serialise(raw);
  return sqd_->write_at(0, raw) ? Error::none : Error::io;
}

// Changes one link and leaves the rest of the frame header alone. Offset 4 is next_frame and
// offset 8 is prev_frame.
Error Base::write_link(uint32_t frame_ofs, size_t field_offset, uint32_t value) {
  uint8_t raw[4];
  le::put32(raw, value);
  return sqd_->write_at(uint64_t(frame_ofs) + field_offset, raw) ? Error::none : Error::io;
}

Error Base::begin_reads() {
  if (in_reads_) return Error::none;
  LockResult r = sqd_->lock(LockKind::shared);
  if (r != LockResult::held) return r == LockResult::busy ? Error::busy : Error::lock;
  in_reads_ = true;
  return Error::none;
}

// What the run took under its lock is not trusted beyond it.
void Base::end_reads() {
  if (!in_reads_) return;
  in_reads_ = false;
  run_sizes_.reset();
  ahead_.drop();
  sqd_->unlock();
}

Error Base::header(BaseHeader& out) {
  LockGuard lock(*sqd_, LockKind::shared);
  if (!lock.held()) return lock_error(lock);
  State s;
  Error e = load(s);
  if (e == Error::none) out = s.h;
  return e;
}

Error Base::with_state(LockKind kind, const std::function<Error(State&)>& step) {
  if (kind == LockKind::exclusive && !writable_) return Error::read_only;
  if (kind == LockKind::exclusive) end_reads();  // a shared lock kept on would become exclusive
  LockGuard lock(*sqd_, kind);
  if (!lock.held()) return lock_error(lock);
  State s;
  Error e = load(s);
  if (e != Error::none) {
    kept_.reset();
    return e;
  }
  if (kind == LockKind::exclusive) {
    // A change moves index records under the step's own feet: nothing read before is kept, and
    // nothing read now.
    kept_.reset();
    e = step(s);
    kept_.reset();
    return e;
  }
  if (!kept_ || kept_->raw != s.raw) {
    kept_.emplace();
    kept_->raw = s.raw;
  }
  s.kept_index = true;
  return step(s);
}

Error Base::locate(const State& s, uint32_t number, IndexRecord& r, FrameHeader& f) {
  if (number == 0 || number > s.h.num_msg) return Error::no_message;
  Error e;
  if ((e = read_record(s, number - 1, r)) != Error::none) return e;
  // In a run, a frame the piece read ahead does not hold starts the next piece, when messages
  // follow it in the file; a piece that cannot be read leaves the frame to be read alone.
  if (in_reads_ && !ahead_.find(s.raw, r.ofs, kFrameHeaderSize)) {
    const uint32_t length = read_ahead_length(s, number - 1, r.ofs);
    if (length >= kFrameHeaderSize && !ahead_.fill(*sqd_, s.raw, r.ofs, length)) ahead_.drop();
  }
  if ((e = read_frame(s, r.ofs, f)) != Error::none) return e;
  return f.frame_type == kFrameNormal ? Error::none : Error::bad_frame;
}

uint32_t Base::read_ahead_length(const State& s, uint32_t index, uint32_t ofs) const {
  if (!kept_) return 0;
  const KeptIndex& k = *kept_;
  uint32_t end = ofs;
  for (uint32_t i = index + 1;; ++i) {
    uint32_t next;
    if (i == s.h.num_msg) {
      next = s.h.end_frame;  // the last message's frame ends where the frames do, or before
    } else {
      const uint32_t piece = i / KeptIndex::kPieceRecords;
      if (piece >= k.pieces.size() || k.pieces[piece].empty()) break;
      next = le::get32(k.pieces[piece].data() + size_t(i % KeptIndex::kPieceRecords) * kIndexRecordSize);
    }
    if (next <= end || next > s.h.end_frame || next - ofs > ReadAhead::kPieceBytes) break;
    end = next;
    if (i == s.h.num_msg) break;
  }
  return end - ofs;
}

Error Base::read(uint32_t number, MessageView& out) {
  return with_state(LockKind::shared, [&](State& s) {
    Error e;
    IndexRecord r;
    FrameHeader f;
    if ((e = locate(s, number, r, f)) != Error::none) return e;
    const uint64_t data_at = uint64_t(r.ofs) + kFrameHeaderSize;
    std::span<const uint8_t> data;
    if (auto ahead = ahead_.find(s.raw, data_at, f.msg_length)) {
      data = *ahead;
      out.held = ahead_.held();
    } else {
      auto own = std::make_shared<std::vector<uint8_t>>(f.msg_length);
      if (!sqd_->read_at(data_at, *own)) return Error::io;
      data = *own;
      out.held = std::move(own);
    }
    out.number = number;
    out.umsgid = r.umsgid;
    out.frame_ofs = r.ofs;
    out.frame = f;
    out.xmsg = Xmsg::parse(data.first<kXmsgSize>());
    out.control = data.subspan(kXmsgSize, f.ctrl_length);
    out.text = data.subspan(kXmsgSize + f.ctrl_length);
    return Error::none;
  });
}

Error Base::read(uint32_t number, StoredMessage& out) {
  MessageView v;
  Error e = read(number, v);
  if (e != Error::none) return e;
  out.number = v.number;
  out.umsgid = v.umsgid;
  out.frame_ofs = v.frame_ofs;
  out.frame = v.frame;
  out.xmsg = v.xmsg;
  out.control.assign(v.control.begin(), v.control.end());
  out.text.assign(v.text.begin(), v.text.end());
  return Error::none;
}

// Reads the index alone, so a damaged frame goes unnoticed here. On failure uid is 0, which is no
// valid id.
Error Base::number_to_uid(uint32_t number, uint32_t& uid) {
  uid = 0;
  return with_state(LockKind::shared, [&](State& s) {
    Error e;
    if (number == 0 || number > s.h.num_msg) return Error::no_message;
    IndexRecord r;
    if ((e = read_record(s, number - 1, r)) != Error::none) return e;
    uid = r.umsgid;
    return Error::none;
  });
}

// Binary search of the sorted index, one record read per step.
Error Base::find_uid(const State& s, uint32_t uid, UidMatch match, uint32_t& number) {
  number = 0;
  uint32_t lo = 0, hi = s.h.num_msg;  // the first record with umsgid >= uid lies in [lo, hi]
  uint8_t raw[kIndexRecordSize];
  while (lo < hi) {
    uint32_t mid = lo + (hi - lo) / 2;
    if (!record_bytes(s, mid, raw, false)) return Error::io;
    if (le::get32(raw + 4) < uid)
      lo = mid + 1;
    else
      hi = mid;
  }
  bool hit = false;
  if (lo < s.h.num_msg) {
    if (!record_bytes(s, lo, raw, false)) return Error::io;
    hit = le::get32(raw + 4) == uid;
  }
  switch (match) {
    case UidMatch::exact: number = hit ? lo + 1 : 0; break;
    case UidMatch::next: number = lo < s.h.num_msg ? lo + 1 : 0; break;
    case UidMatch::prev: number = hit ? lo + 1 : lo; break;
  }
  return Error::none;
}

Error Base::uid_to_number(uint32_t uid, UidMatch match, uint32_t& number) {
  number = 0;
  return with_state(LockKind::shared, [&](State& s) {
    return find_uid(s, uid, match, number);
  });
}

Error Base::high_water_number(uint32_t& number) {
  number = 0;
  return with_state(LockKind::shared, [&](State& s) {
    // The mark is an id, with 0 for no mark. If its message has been removed, prev finds the
    // nearest earlier one.
    if (s.h.high_water == 0) return Error::none;
    return find_uid(s, s.h.high_water, UidMatch::prev, number);
  });
}

// One exclusive lock spans the choice of the id and the header write, so programs that honour the
// lock cannot give the same id twice.
Error Base::append(const NewMessage& m, uint32_t* number, uint32_t* uid) {
  return with_state(LockKind::exclusive, [&](State& s) {
    return append_locked(s, m, number, uid);
  });
}

// Order of the writes: the whole frame (beyond end_frame, or inside a free frame's space), the
// index record behind the last counted one, the link from the old last frame, and last the base
// header.  Until the header is written the base as its header describes it is unchanged, and the
// next append overwrites whatever an interrupted one left behind.
Error Base::append_locked(State& s, const NewMessage& m, uint32_t* number, uint32_t* uid) {
  BaseHeader h = s.h;
  if (h.uid == 0 || h.uid == kInvalidUid || h.num_msg >= kInvalidUid - 1) return Error::full;
  Error e;
  FrameHeader last;
  bool unchanged = last_append_ && last_append_->raw == s.raw && last_append_->sqd_size == s.sqd_size &&
                   last_append_->sqi_size == s.sqi_size;
  if (h.num_msg > 0 && unchanged) {
    last = last_append_->last;
  } else if (h.num_msg > 0) {
    IndexRecord r;
    if ((e = read_record(s, h.num_msg - 1, r)) != Error::none) return e;
    if (r.ofs != h.last_frame || r.umsgid >= h.uid) return Error::bad_index_record;
    if ((e = read_frame(s, h.last_frame, last)) != Error::none) return e;
    if (last.frame_type != kFrameNormal || (last.next_frame != 0 && last.next_frame != h.end_frame))
      return Error::bad_frame;
  }
  last_append_.reset();
  uint64_t need = uint64_t(kXmsgSize) + m.control.size() + m.text.size();
  if (need > std::numeric_limits<uint32_t>::max() - kFrameHeaderSize) return Error::full;

  // Where the frame goes.
  uint32_t ofs = h.end_frame;
  FrameHeader reuse;
  bool reused = false;
  if (reuse_free_frames && h.free_frame != 0) {
    uint32_t at = h.free_frame, prev = 0;
    uint64_t steps = 0, max_steps = (h.end_frame - kBaseHeaderSize) / kFrameHeaderSize + 1;
    while (at != 0) {
      FrameHeader f;
      if ((e = read_frame(s, at, f)) != Error::none) return e;
      if (f.frame_type != kFrameFree || f.prev_frame != prev || ++steps > max_steps) return Error::bad_frame;
      if (f.next_frame == 0 && at != h.last_free_frame) return Error::bad_frame;
      if (f.frame_length >= need && (!reused || f.frame_length < reuse.frame_length)) {
        reused = true;
        reuse = f;
        ofs = at;
      }
      prev = at;
      at = f.next_frame;
    }
  }
  if (!reused && uint64_t(h.end_frame) + kFrameHeaderSize + need > std::numeric_limits<uint32_t>::max())
    return Error::full;

  Xmsg x = m.xmsg;
  x.attr |= kAttrUid;
  x.umsgid = h.uid;
  FrameHeader f;
  f.next_frame = 0;
  f.prev_frame = h.last_frame;
  f.msg_length = uint32_t(need);
  f.frame_length = reused ? reuse.frame_length : uint32_t(need);
  f.ctrl_length = uint32_t(m.control.size());
  f.frame_type = kFrameNormal;

  // The frame as one write of its header, the message header, the control block and the text.
  std::array<uint8_t, kFrameHeaderSize + kXmsgSize> head;
  f.serialise(std::span<uint8_t, kFrameHeaderSize>(head.data(), kFrameHeaderSize));
  x.serialise(std::span<uint8_t, kXmsgSize>(head.data() + kFrameHeaderSize, kXmsgSize));
  const std::span<const uint8_t> frame_header = std::span<const uint8_t>(head).first(kFrameHeaderSize);
  const std::span<const uint8_t> pieces[] = {std::span<const uint8_t>(head), m.control, m.text};
  if (reused) {
    // Into the free frame's space first; its header says "free" until the chains are mended.
    const std::span<const uint8_t> body[] = {std::span<const uint8_t>(head).subspan(kFrameHeaderSize), m.control,
                                             m.text};
    if (!sqd_->write_pieces_at(uint64_t(ofs) + kFrameHeaderSize, body)) return Error::io;
  } else if (!sqd_->write_pieces_at(ofs, pieces)) {
    return Error::io;
  }

  IndexRecord rec{ofs, h.uid, index_hash(x)};
  uint8_t raw[kIndexRecordSize];
  rec.serialise(raw);
  uint64_t rec_at = uint64_t(h.num_msg) * kIndexRecordSize;
  if (!sqi_->write_at(rec_at, raw)) return Error::io;
  if (s.sqi_size > rec_at + kIndexRecordSize && !sqi_->truncate(rec_at + kIndexRecordSize)) return Error::io;

  if (reused) {
    // Out of the free chain, then the frame header of a message.
    if (reuse.prev_frame != 0) {
      if ((e = write_link(reuse.prev_frame, 4, reuse.next_frame)) != Error::none) return e;
    } else {
      h.free_frame = reuse.next_frame;
    }
    if (reuse.next_frame != 0) {
      if ((e = write_link(reuse.next_frame, 8, reuse.prev_frame)) != Error::none) return e;
    } else {
      h.last_free_frame = reuse.prev_frame;
    }
    if (!sqd_->write_at(ofs, frame_header)) return Error::io;
  }
  if (h.last_frame != 0) {
    if ((e = write_link(h.last_frame, 4, ofs)) != Error::none) return e;
  } else {
    h.begin_frame = ofs;
  }
  h.last_frame = ofs;
  h.num_msg += 1;
  h.high_msg = h.num_msg;
  h.uid += 1;
  if (!reused) h.end_frame = uint32_t(ofs + kFrameHeaderSize + need);
  std::array<uint8_t, kBaseHeaderSize> raw_header{};
  h.serialise(raw_header);
  if (!sqd_->write_at(0, raw_header)) return Error::io;
  // Bytes an interrupted append left past the new end go, so end_frame is the file's end again.
  uint64_t dsize = reused ? s.sqd_size : std::max<uint64_t>(s.sqd_size, h.end_frame);
  if (dsize > h.end_frame && sqd_->truncate(h.end_frame)) dsize = h.end_frame;

  s.h = h;
  s.raw = raw_header;
  s.sqi_size = rec_at + kIndexRecordSize;
  s.sqd_size = dsize;
  last_append_ = LastAppend{raw_header, s.sqd_size, s.sqi_size, f};
  if (number) *number = h.num_msg;
  if (uid) *uid = rec.umsgid;
  // The message is stored: a parent that cannot take the link changes nothing for it.
  if (m.link_parent && x.replyto != 0 && x.replyto != rec.umsgid) (void)link_reply_locked(s, x.replyto, rec.umsgid);

  // A base kept to max_msg messages loses its oldest ones after the first skip_msg.  The new
  // message is stored by now and is never one of them: when skip_msg is not below max_msg the
  // limits cannot both be kept, and the base keeps its first skip_msg messages and the new one
  // (squish-check notes such a base).  A message that cannot be removed only ends the trimming.
  while (h.max_msg != 0 && s.h.num_msg > h.max_msg && uint64_t(h.skip_msg) + 1 < s.h.num_msg) {
    if (remove_locked(s, h.skip_msg + 1) != Error::none) break;
    if (number) *number = s.h.num_msg;
  }
  return Error::none;
}

Error Base::remove(uint32_t number) {
  return with_state(LockKind::exclusive, [&](State& s) {
    return remove_locked(s, number);
  });
}

// The frame leaves the message chain for the end of the free chain; the later index records
// move down one place.
Error Base::remove_locked(State& s, uint32_t number) {
  BaseHeader h = s.h;
  Error e;
  IndexRecord r;
  FrameHeader f, prev, next, last_free;
  if ((e = locate(s, number, r, f)) != Error::none) return e;
  // Both neighbours and the end of the free chain are checked before the first write, so a chain
  // that does not fit together is refused with the base unchanged.
  if (f.prev_frame != 0) {
    if ((e = read_frame(s, f.prev_frame, prev)) != Error::none) return e;
    if (prev.next_frame != r.ofs) return Error::bad_frame;
  } else if (h.begin_frame != r.ofs) {
    return Error::bad_frame;
  }
  if (f.next_frame != 0) {
    if ((e = read_frame(s, f.next_frame, next)) != Error::none) return e;
    if (next.prev_frame != r.ofs) return Error::bad_frame;
  } else if (h.last_frame != r.ofs) {
    return Error::bad_frame;
  }
  if (h.last_free_frame != 0) {
    if ((e = read_frame(s, h.last_free_frame, last_free)) != Error::none) return e;
    if (last_free.frame_type != kFrameFree || last_free.next_frame != 0) return Error::bad_frame;
  }

  // Index: records number .. num_msg - 1 move down.
  uint64_t tail_at = uint64_t(number) * kIndexRecordSize;
  // Removing message 2 of 5 moves three records down one place and cuts the index to four. The ids
  // move with their records, so the order stays; for the last message there is nothing to move.
  uint64_t tail_len = uint64_t(h.num_msg - number) * kIndexRecordSize;
  std::vector<uint8_t> tail(tail_len);
  if (tail_len && !sqi_->read_at(tail_at, tail)) return Error::io;
  if (tail_len && !sqi_->write_at(tail_at - kIndexRecordSize, tail)) return Error::io;
  if (!sqi_->truncate(uint64_t(h.num_msg - 1) * kIndexRecordSize)) return Error::io;

  // Message chain.
  if (f.prev_frame != 0) {
    if ((e = write_link(f.prev_frame, 4, f.next_frame)) != Error::none) return e;
  } else {
    h.begin_frame = f.next_frame;
  }
  if (f.next_frame != 0) {
    if ((e = write_link(f.next_frame, 8, f.prev_frame)) != Error::none) return e;
  } else {
    h.last_frame = f.prev_frame;
  }
  // Free chain.
  FrameHeader freed;
  freed.prev_frame = h.last_free_frame;
  freed.next_frame = 0;
  // The freed space keeps its length for a later append to fill. end_frame stays where it is, so
  // the data file does not shrink.
  freed.frame_length = f.frame_length;
  freed.msg_length = 0;
  freed.ctrl_length = 0;
  freed.frame_type = kFrameFree;
  uint8_t raw[kFrameHeaderSize];
  freed.serialise(raw);
  if (!sqd_->write_at(r.ofs, raw)) return Error::io;
  if (h.last_free_frame != 0) {
    if ((e = write_link(h.last_free_frame, 4, r.ofs)) != Error::none) return e;
  } else {
    h.free_frame = r.ofs;
  }
  h.last_free_frame = r.ofs;
  h.num_msg -= 1;
  // check_header demands that the two counts are equal. h.uid is left alone, so the id of a
  // removed message is not given out again.
  h.high_msg = h.num_msg;
  if ((e = write_header(h)) != Error::none) return e;
  s.h = h;
  s.sqi_size = uint64_t(h.num_msg) * kIndexRecordSize;
  return Error::none;
}

Error Base::link_reply_locked(const State& s, uint32_t parent, uint32_t reply) {
  uint32_t number = 0;
  Error e;
  if ((e = find_uid(s, parent, UidMatch::exact, number)) != Error::none) return e;
  if (number == 0) return Error::no_message;
  IndexRecord r;
  FrameHeader f;
  if ((e = locate(s, number, r, f)) != Error::none) return e;
  if (f.msg_length < kXmsgSize) return Error::bad_frame;
  uint8_t raw[kXmsgSize];
  if (!sqd_->read_at(uint64_t(r.ofs) + kFrameHeaderSize, raw)) return Error::io;
  const Xmsg x = Xmsg::parse(raw);
  for (size_t i = 0; i < x.replies.size(); ++i) {
    if (x.replies[i] == reply) return Error::none;
    if (x.replies[i] != 0) continue;
    return write_link(r.ofs, kFrameHeaderSize + kXmsgRepliesAt + 4 * i, reply);
  }
  return Error::full;
}

// Replaces the fixed header in place and leaves control data and text alone. The id comes from the
// index, whatever the caller passed.
Error Base::rewrite_header(uint32_t number, const Xmsg& xmsg) {
  return with_state(LockKind::exclusive, [&](State& s) {
    Error e;
    IndexRecord r;
    FrameHeader f;
    if ((e = locate(s, number, r, f)) != Error::none) return e;
    Xmsg x = xmsg;
    x.attr |= kAttrUid;
    x.umsgid = r.umsgid;
    uint8_t raw[kXmsgSize];
    x.serialise(raw);
    if (!sqd_->write_at(uint64_t(r.ofs) + kFrameHeaderSize, raw)) return Error::io;
    uint32_t hash = index_hash(x);
    // The hash is the third field of the index record, at offset 8, and must follow the new
    // header; an unchanged one saves the write.
    if (hash != r.hash) {
      uint8_t word[4];
      le::put32(word, hash);
      if (!sqi_->write_at(uint64_t(number - 1) * kIndexRecordSize + 8, word)) return Error::io;
    }
    return Error::none;
  });
}

// The id is stored without looking it up; high_water_number copes with one that no message has.
Error Base::set_high_water(uint32_t uid) {
  return with_state(LockKind::exclusive, [&](State& s) {
    s.h.high_water = uid;
    return write_header(s.h);
  });
}

}  // namespace squish
