/*
 * Examines one base without writing to it and gathers everything found into a report, as problems
 * (damage) and notes (harmless oddities). Under a shared lock, the header is judged first, because
 * the later steps take their offsets and counts from it. Then the message chain and the free chain
 * are walked, the extents they leave behind are compared for overlaps, and the index records are
 * held against the message chain and the message headers. Last, the messages are read again
 * through Base, so that what the ordinary reader refuses shows up too. Damage to the header's
 * basic fields ends the check early, while damage to a single record or message is reported and
 * passed over.
 */
#include "squish/check.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "squish/base.h"
#include "squish/format.h"
#include "squish/le.h"

namespace squish {

namespace {

constexpr uint32_t kInvalidUid = 0xFFFFFFFFu;
// With 8, the ninth problem of a kind and those after it only raise problems_left_out, so one
// systematic fault in a large base cannot bury the other kinds.
constexpr int kPerKind = 8;  // problems of one kind listed before the rest are only counted

std::string hex(uint64_t v) {
  char buf[24];
  std::snprintf(buf, sizeof buf, "0x%llX", static_cast<unsigned long long>(v));
  return buf;
}

std::string num(uint64_t v) { return std::to_string(v); }

// Serves for one run: the extents and the counts per kind build up and are not reset. The files
// and the report belong to the caller and must outlive it, and the caller holds the lock.
class Checker {
 public:
  Checker(File& sqd, File& sqi, CheckReport& r) : sqd_(sqd), sqi_(sqi), r_(r) {}
  void run();

 private:
  // `kind` is just the key for counting and does not appear in the text, so a new check needs a
  // key of its own if it is not to share another's limit of eight.
  void problem(const char* kind, std::string text) {
    if (++count_[kind] > kPerKind)
      ++r_.problems_left_out;
    else
      r_.problems.push_back(std::move(text));
  }
  void note(std::string text) { r_.notes.push_back(std::move(text)); }

  // Fails only when the bytes cannot be read. The id, links and lengths come back unjudged, so the
  // caller has to test them before following them.
  bool read_frame(uint32_t ofs, FrameHeader& f) {
    uint8_t raw[kFrameHeaderSize];
    if (!sqd_.read_at(ofs, raw)) return false;
    f = FrameHeader::parse(std::span<const uint8_t, kFrameHeaderSize>(raw));
    return true;
  }
  // Walks one chain; returns the offsets in chain order.
  std::vector<uint32_t> walk(const char* name, uint32_t first, uint32_t last, uint16_t type);

  File& sqd_;
  File& sqi_;
  CheckReport& r_;
  BaseHeader h_;
  uint64_t sqd_size_ = 0, sqi_size_ = 0;
  std::map<std::string, int> count_;
  // The bytes a frame covers, header included, from `begin` up to but not including `end`. They
  // are 64-bit because a 32-bit offset plus a length can pass 4 GiB.
  struct Extent {
    uint64_t begin, end;
    uint32_t ofs;
  };
  std::vector<Extent> extents_;
};

// Needs h_ parsed and its end_frame at least 256, or the frame limit below would wrap. A fault
// that makes the next link doubtful (range, read, id, back link) ends the walk with the offsets
// gathered so far; a wrong type or length is reported and the walk goes on. Each frame accepted
// also leaves its extent in extents_ for the overlap test.
std::vector<uint32_t> Checker::walk(const char* name, uint32_t first, uint32_t last, uint16_t type) {
  std::vector<uint32_t> out;
  std::string chain = name;
  uint32_t at = first, prev = 0;
  // The most frames that fit if each were a bare 28-byte header, plus one: an end_frame of 3056
  // leaves 2800 bytes, so 101.
  uint64_t max_frames = (h_.end_frame - kBaseHeaderSize) / kFrameHeaderSize + 1;
  while (at != 0) {
    std::string where = chain + " chain: frame at " + hex(at);
    // The sum is made in 64 bits, since an offset near 0xFFFFFFFF would otherwise wrap and pass as
    // being inside the frames.
    if (at < kBaseHeaderSize || uint64_t(at) + kFrameHeaderSize > h_.end_frame) {
      problem("chain-range", where + " lies outside the frames (256 to end_frame " + hex(h_.end_frame) + ")");
      return out;
    }
    FrameHeader f;
    if (!read_frame(at, f)) {
      problem("io", where + " cannot be read");
      return out;
    }
    if (f.id != kFrameId) {
      problem("frame-id", where + " has id " + hex(f.id) + ", not 0xAFAE4453");
      return out;
    }
    // This also catches loops: a frame names one predecessor, so when the chain comes back to it
    // from a different frame the link no longer matches. The first frame must have 0 here. The
    // length limit below is a second stop.
    if (f.prev_frame != prev) {
      problem("chain-link", where + " has prev_frame " + hex(f.prev_frame) + " but is reached from " +
                                (prev ? hex(prev) : std::string("the header")) +
                                (f.prev_frame > prev ? "" : " (a loop or a broken link)"));
      return out;
    }
    if (out.size() >= max_frames) {
      problem("chain-loop", chain + " chain is longer than the file can hold (a loop)");
      return out;
    }
    out.push_back(at);
    if (f.frame_type != type) {
      static const char* const kTypes[] = {"normal", "free", "LZSS", "update"};
      std::string t = f.frame_type < 4 ? kTypes[f.frame_type] : "unknown type " + num(f.frame_type);
      problem("frame-type", where + " is " + t + (f.frame_type == kFrameUpdate
                                                        ? " (being changed, or left so by a writer that stopped)"
                                                        : ""));
    }
    uint64_t end = uint64_t(at) + kFrameHeaderSize + f.frame_length;
    if (end > h_.end_frame) {
      problem("frame-length", where + ": frame_length " + num(f.frame_length) + " runs past end_frame " +
                                  hex(h_.end_frame));
      // Cut to end_frame so that the extent stays within the frames; the excess length has been
      // reported already.
      end = h_.end_frame;
    }
    if (f.frame_type == kFrameNormal) {
      if (f.msg_length > f.frame_length)
        problem("frame-length", where + ": msg_length " + num(f.msg_length) + " exceeds frame_length " +
                                    num(f.frame_length));
      // The first test guards the subtraction, which would wrap for a msg_length below 238. For
      // example, a msg_length of 300 leaves room for 62 bytes of control data.
      if (f.msg_length < kXmsgSize || f.ctrl_length > f.msg_length - kXmsgSize)
        problem("frame-length", where + ": msg_length " + num(f.msg_length) + " cannot hold the 238-byte header and " +
                                    num(f.ctrl_length) + " bytes of control data");
    }
    extents_.push_back({at, end, at});
    if (f.next_frame == 0 && at != last)
      problem("chain-end", chain + " chain ends at " + hex(at) + " but the header's last frame is " + hex(last));
    prev = at;
    at = f.next_frame;
    // The range test at the top of the loop would report this link as damage, because no frame can
    // begin at end_frame. It is accepted only behind the header's last frame and only in the
    // message chain.
    if (at != 0 && at == h_.end_frame && prev == last && type == kFrameNormal) {
      note("the last frame links to end_frame " + hex(at) +
           ": an append that stopped before its header was written; the next append replaces it");
      break;
    }
  }
  return out;
}

void Checker::run() {
  auto dsize = sqd_.size(), isize = sqi_.size();
  if (!dsize || !isize) {
    problem("io", "the files' sizes cannot be read");
    return;
  }
  sqd_size_ = *dsize;
  sqi_size_ = *isize;
  if (sqd_size_ < kBaseHeaderSize) {
    problem("header", "the data file is " + num(sqd_size_) + " bytes, shorter than the 256-byte header");
    return;
  }
  uint8_t raw[kBaseHeaderSize];
  if (!sqd_.read_at(0, raw)) {
    problem("io", "the header cannot be read");
    return;
  }
  h_ = BaseHeader::parse(std::span<const uint8_t, kBaseHeaderSize>(raw));
  r_.messages = h_.num_msg;
  r_.next_uid = h_.uid;
  r_.high_water = h_.high_water;
  if (h_.len != kBaseHeaderSize) problem("header", "the header's length field is " + num(h_.len) + ", not 256");
  if (h_.sz_sqhdr != kFrameHeaderSize)
    problem("header", "the frame header size is " + num(h_.sz_sqhdr) + ", not 28 (not a version 1 base)");
  // Only the two size fields can have added a problem by now. If either is wrong the layout is not
  // the one parsed here, and further findings would be noise.
  if (!r_.problems.empty()) return;  // nothing else of this header can be trusted

  if (h_.high_msg != h_.num_msg)
    problem("header", "high_msg " + num(h_.high_msg) + " differs from num_msg " + num(h_.num_msg));
  // Has to come before the walks, which subtract the header size from end_frame without a test of
  // their own.
  if (h_.end_frame < kBaseHeaderSize) {
    problem("header", "end_frame " + hex(h_.end_frame) + " lies inside the header");
    return;
  }
  if (h_.end_frame > sqd_size_) {
    problem("end", "end_frame " + hex(h_.end_frame) + " lies past the end of the file (" + num(sqd_size_) +
                       " bytes): the file is truncated");
    return;
  }
  if (h_.end_frame < sqd_size_)
    note(num(sqd_size_ - h_.end_frame) + " bytes lie past end_frame (left by a write that stopped; unused)");
  if (h_.uid == 0) problem("uid", "the next uid is 0, which is never valid");
  if (h_.uid == kInvalidUid) note("the next uid is 0xFFFFFFFF: the base takes no further message");
  // An empty base has both offsets 0 and any other base has neither 0, so each offset is compared
  // with the count on its own.
  if ((h_.num_msg == 0) != (h_.begin_frame == 0) || (h_.num_msg == 0) != (h_.last_frame == 0))
    problem("header", "begin_frame " + hex(h_.begin_frame) + " and last_frame " + hex(h_.last_frame) +
                          " do not fit num_msg " + num(h_.num_msg));
  if ((h_.free_frame == 0) != (h_.last_free_frame == 0))
    problem("header", "free_frame " + hex(h_.free_frame) + " and last_free_frame " + hex(h_.last_free_frame) +
                          " must both be 0 or both be set");
  if (h_.max_msg != 0 && h_.num_msg > h_.max_msg)
    note("holds " + num(h_.num_msg) + " messages, more than max_msg " + num(h_.max_msg));
  if (h_.max_msg != 0 && h_.skip_msg >= h_.max_msg)
    note("skip_msg " + num(h_.skip_msg) + " is not below max_msg " + num(h_.max_msg) +
         ": the limits cannot both be kept, so the base is kept to its first skip_msg messages and the newest one");

  std::vector<uint32_t> chain = walk("message", h_.begin_frame, h_.last_frame, kFrameNormal);
  std::vector<uint32_t> free_chain = walk("free", h_.free_frame, h_.last_free_frame, kFrameFree);
  r_.free_frames = uint32_t(free_chain.size());
  // A walk that stopped early is also short of the count, so one broken link usually shows up here
  // as a second problem.
  if (chain.size() != h_.num_msg)
    problem("chain-count", "the message chain holds " + num(chain.size()) + " frames, num_msg is " + num(h_.num_msg));

  // Both chains are in the list, so a frame linked into both is found as well. Once sorted by
  // start, comparing neighbours is enough to notice that an overlap exists: if a frame reaches
  // into a later one, it also reaches into the one right after it. Frames that merely touch are
  // fine.
  std::sort(extents_.begin(), extents_.end(), [](const Extent& a, const Extent& b) { return a.begin < b.begin; });
  for (size_t i = 1; i < extents_.size(); ++i)
    if (extents_[i].begin < extents_[i - 1].end)
      problem("overlap", "frames at " + hex(extents_[i - 1].ofs) + " and " + hex(extents_[i].ofs) + " overlap");

  // Index.
  uint64_t want = uint64_t(h_.num_msg) * kIndexRecordSize;
  if (sqi_size_ < want) {
    problem("index-size", "the index is " + num(sqi_size_) + " bytes, too short for " + num(h_.num_msg) +
                              " records of 12 bytes");
  } else if (sqi_size_ > want) {
    note("the index is " + num(sqi_size_) + " bytes, " + num(sqi_size_ - want) +
         " more than num_msg records (left by a write that stopped; unused)");
  }
  // Whole records only, and no more than the header counts: 30 bytes with num_msg 5 give 2
  // records. Bounding by the file's real size also keeps a damaged num_msg from causing a huge
  // allocation.
  uint32_t records = uint32_t(std::min<uint64_t>(sqi_size_ / kIndexRecordSize, h_.num_msg));
  std::vector<uint8_t> index(size_t(records) * kIndexRecordSize);
  if (records && !sqi_.read_at(0, index)) {
    problem("io", "the index cannot be read");
    return;
  }
  uint32_t prev_uid = 0;
  for (uint32_t i = 0; i < records; ++i) {
    IndexRecord rec = IndexRecord::parse(
        std::span<const uint8_t, kIndexRecordSize>(index.data() + size_t(i) * kIndexRecordSize, kIndexRecordSize));
    std::string where = "index record " + num(i) + " (message " + num(i + 1) + ")";
    if (rec.umsgid == 0 || rec.umsgid == kInvalidUid) problem("index-uid", where + " holds the invalid uid " + hex(rec.umsgid));
    if (i > 0 && rec.umsgid <= prev_uid)
      problem("index-order", where + ": uid " + num(rec.umsgid) + " is not above the previous " + num(prev_uid));
    // Set before the `continue` below, so a record with a bad offset still takes part in the order
    // test of the next one.
    prev_uid = rec.umsgid;
    // Room for the frame header and the message header must lie before end_frame, as the message
    // header is read from there further down.
    if (rec.ofs == 0 || rec.ofs < kBaseHeaderSize || uint64_t(rec.ofs) + kFrameHeaderSize + kXmsgSize > h_.end_frame) {
      problem("index-ofs", where + " points to " + hex(rec.ofs) + ", outside the frames");
      continue;
    }
    // Compared only as far as the walk got, so a chain that broke early does not produce a
    // mismatch for every later record.
    if (i < chain.size() && chain[i] != rec.ofs)
      problem("index-ofs", where + " points to " + hex(rec.ofs) + " but message " + num(i + 1) +
                               " of the chain is at " + hex(chain[i]));
    uint8_t xraw[kXmsgSize];
    if (!sqd_.read_at(uint64_t(rec.ofs) + kFrameHeaderSize, xraw)) {
      problem("io", where + ": the message header cannot be read");
      continue;
    }
    Xmsg x = Xmsg::parse(std::span<const uint8_t, kXmsgSize>(xraw));
    uint32_t want_hash = index_hash(x);
    // The name part and the read bit are compared separately, so a stale read flag is not reported
    // as a wrong name.
    if ((rec.hash & ~kHashReadBit) != (want_hash & ~kHashReadBit))
      problem("index-hash", where + ": hash " + hex(rec.hash & ~kHashReadBit) + " does not match " +
                                hex(want_hash & ~kHashReadBit) + " of the to-name \"" +
                                field_text(std::span<const uint8_t>(x.to)) + "\"");
    if ((rec.hash & kHashReadBit) != (want_hash & kHashReadBit))
      problem("index-read", where + ": the hash's read bit differs from the message's READ attribute");
    // The uid inside the message counts only when its attribute says that one is stored there;
    // otherwise the field is left unjudged.
    if ((x.attr & kAttrUid) && x.umsgid != rec.umsgid)
      problem("msg-uid", "message " + num(i + 1) + " carries uid " + num(x.umsgid) + " but the index says " +
                             num(rec.umsgid));
  }
  // This is the last record's uid, which is the highest as long as the uids rise as tested above.
  if (records > 0) r_.highest_uid = prev_uid;
  if (records > 0 && h_.uid != 0 && h_.uid <= prev_uid)
    problem("uid", "the next uid " + num(h_.uid) + " is not above the highest uid " + num(prev_uid));

  // Every message once more through the reader the door uses.
  Error why;
  auto base = Base::open(sqd_, sqi_, Base::Mode::read_only, &why);
  if (!base) {
    problem("open", std::string("the kit refuses the base: ") + error_text(why));
    return;
  }
  size_t odd_control = 0;
  // Runs to `records`, not num_msg: messages without an index record were already covered by the
  // index-size problem.
  for (uint32_t n = 1; n <= records; ++n) {
    StoredMessage m;
    Error e = base->read(n, m);
    if (e != Error::none) {
      problem("read", "message " + num(n) + " cannot be read: " + error_text(e));
      continue;
    }
    // Counted and given as a single note after the loop, since this is treated as an oddity and
    // not as damage. An empty control block is in order.
    if (!m.control.empty() && m.control[0] != 0x01) ++odd_control;
    const ControlFaults faults = control_faults(m.control);
    const std::string where = "message " + num(n) + ": its control information ";
    if (faults.nul_inside) problem("control-nul", where + "holds a NUL before its end");
    if (faults.cr_inside) problem("control-cr", where + "holds a CR inside a control line");
    if (faults.empty_line) problem("control-empty", where + "holds an empty control line (0x01 with nothing behind it)");
  }
  if (odd_control)
    note(num(odd_control) + " control blocks do not start with 0x01");
  base->high_water_number(r_.high_water_number);
}

}  // namespace

// The one lock spans the whole run, so a writer that honours locks cannot change the base between
// the chain walk and the index comparison. A lock that is not obtained becomes a problem in the
// report, whose other fields stay as they were constructed.
CheckReport check_base(File& sqd, File& sqi) {
  CheckReport r;
  LockGuard lock(sqd, LockKind::shared);
  if (!lock.held()) {
    r.problems.push_back(lock.result() == LockResult::busy
                             ? "another program kept the base locked; it was not checked"
                             : "the base cannot be locked for reading");
    return r;
  }
  Checker(sqd, sqi, r).run();
  return r;
}

CheckReport check_base(const std::string& stem) {
  auto sqd = PosixFile::open(stem + ".sqd", PosixFile::Open::read_only);
  auto sqi = PosixFile::open(stem + ".sqi", PosixFile::Open::read_only);
  if (!sqd || !sqi) {
    CheckReport r;
    // Names one file only: when both fail to open, the .sqd is the one reported.
    r.problems.push_back(std::string("cannot open ") + stem + (sqd ? ".sqi" : ".sqd") + " for reading");
    return r;
  }
  return check_base(*sqd, *sqi);
}

}  // namespace squish
