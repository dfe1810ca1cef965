// What one operation costs in I/O does not grow with the base: appending rewrites neither the
// index nor the chain, and reading message n by number or uid walks no chain.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>

#include "squish/check.h"
#include "support.h"

using namespace kit_test;

namespace {

struct Cost {
  uint64_t reads = 0, read_bytes = 0, writes = 0, written_bytes = 0, truncates = 0;
  bool operator==(const Cost&) const = default;
};

Cost cost_of(squish::MemoryFile& sqd, squish::MemoryFile& sqi, const std::function<void()>& op) {
  auto d0 = sqd.counters, i0 = sqi.counters;
  op();
  Cost c;
  c.reads = sqd.counters.reads - d0.reads + sqi.counters.reads - i0.reads;
  c.read_bytes = sqd.counters.read_bytes - d0.read_bytes + sqi.counters.read_bytes - i0.read_bytes;
  c.writes = sqd.counters.writes - d0.writes + sqi.counters.writes - i0.writes;
  c.written_bytes = sqd.counters.written_bytes - d0.written_bytes + sqi.counters.written_bytes - i0.written_bytes;
  c.truncates = sqd.counters.truncates - d0.truncates + sqi.counters.truncates - i0.truncates;
  return c;
}

std::ostream& operator<<(std::ostream& o, const Cost& c) {
  return o << "{reads " << c.reads << " (" << c.read_bytes << " B), writes " << c.writes << " (" << c.written_bytes
           << " B), truncates " << c.truncates << "}";
}

}  // namespace

TEST(IoCost, AppendAndReadDoNotGrowWithTheBase) {
  squish::MemoryFile sqd, sqi;
  squish::Error why;
  auto base = squish::Base::open(sqd, sqi, squish::Base::Mode::create, &why);
  ASSERT_NE(base, nullptr);
  const Msg msg = make_msg("All", pattern_text(700));
  auto append = [&] { ASSERT_EQ(base->append(msg.view()), squish::Error::none); };
  for (int i = 0; i < 10; ++i) append();
  Cost small_append = cost_of(sqd, sqi, append);
  Cost small_read = cost_of(sqd, sqi, [&] {
    squish::StoredMessage m;
    ASSERT_EQ(base->read(5, m), squish::Error::none);
  });
  for (int i = 0; i < 5000; ++i) append();
  Cost big_append = cost_of(sqd, sqi, append);
  Cost big_read = cost_of(sqd, sqi, [&] {
    squish::StoredMessage m;
    ASSERT_EQ(base->read(4000, m), squish::Error::none);
  });
  EXPECT_EQ(small_append, big_append);
  EXPECT_LE(big_append.written_bytes, 28u + 238 + 700 + 12 + 4 + 256) << big_append;
  EXPECT_EQ(small_read, big_read);
  EXPECT_LE(big_read.reads, 4u) << big_read;

  // A uid lookup reads one index record per halving.
  uint32_t n = 0;
  Cost lookup = cost_of(sqd, sqi, [&] { ASSERT_EQ(base->uid_to_number(3333, squish::UidMatch::exact, n), squish::Error::none); });
  EXPECT_EQ(n, 3333u);
  EXPECT_LE(lookup.reads, 1 + uint64_t(std::ceil(std::log2(5012.0))) + 1) << lookup;
  EXPECT_EQ(lookup.writes, 0u);
}

// An append that stops after any of its writes leaves a base that is valid by every rule, reads
// as before, and takes the next append.
TEST(IoCost, AppendStoppedAfterAnyWriteLeavesAValidBase) {
  for (int64_t budget = 0; budget < 8; ++budget) {
    squish::MemoryFile sqd, sqi;
    auto base = squish::Base::open(sqd, sqi, squish::Base::Mode::create, nullptr);
    ASSERT_NE(base, nullptr);
    for (int i = 0; i < 2; ++i) ASSERT_EQ(base->append(make_msg("All", pattern_text(500, unsigned(i))).view()), squish::Error::none);
    // Leftovers of an earlier stopped append make the case harder: bytes past end_frame.
    auto stale = sqd.bytes();
    stale.resize(stale.size() + 2000, 0xEE);
    squish::MemoryFile sqd2(stale), sqi2(sqi.bytes());
    base = squish::Base::open(sqd2, sqi2, squish::Base::Mode::existing, nullptr);
    ASSERT_NE(base, nullptr);

    sqd2.write_budget = sqi2.write_budget = std::make_shared<int64_t>(budget);
    squish::Error e = base->append(make_msg("Sysop", pattern_text(300, 9)).view());
    sqd2.write_budget.reset();
    sqi2.write_budget.reset();
    squish::CheckReport r = squish::check_base(sqd2, sqi2);
    for (const auto& p : r.problems) ADD_FAILURE() << "stopped after " << budget << " writes: " << p;
    squish::BaseHeader h;
    ASSERT_EQ(base->header(h), squish::Error::none);
    EXPECT_EQ(h.num_msg, e == squish::Error::none ? 3u : 2u);
    for (uint32_t n = 1; n <= 2; ++n) {
      squish::StoredMessage m;
      ASSERT_EQ(base->read(n, m), squish::Error::none);
      EXPECT_EQ(std::string(m.text.begin(), m.text.end()), pattern_text(500, n - 1));
    }
    ASSERT_EQ(base->append(make_msg("All", pattern_text(200, 7)).view()), squish::Error::none) << budget;
    r = squish::check_base(sqd2, sqi2);
    for (const auto& p : r.problems) ADD_FAILURE() << "after the next append (" << budget << "): " << p;
    EXPECT_TRUE(r.notes.empty()) << "the next append leaves nothing behind: " << (r.notes.empty() ? "" : r.notes[0]);
    squish::StoredMessage last;
    ASSERT_EQ(base->read(h.num_msg + 1, last), squish::Error::none);
    EXPECT_EQ(std::string(last.text.begin(), last.text.end()), pattern_text(200, 7));
  }
}

// A write of several pieces puts them one after another at its offset, empty pieces and all, on
// a real file and in memory alike, however many pieces there are.
TEST(IoCost, PiecesOfOneWriteLandInOrder) {
  TempDir dir;
  const std::string path = dir.stem("pieces");
  auto real = squish::PosixFile::open(path, squish::PosixFile::Open::read_write_create);
  ASSERT_NE(real, nullptr);
  squish::MemoryFile memory;
  for (size_t count : {size_t(3), size_t(12)}) {
    SCOPED_TRACE(count);
    std::vector<std::vector<uint8_t>> bytes;
    std::vector<uint8_t> expected(5, 0);
    for (size_t i = 0; i < count; ++i) {
      bytes.emplace_back(i % 3 == 1 ? 0 : 100 * i + 7, uint8_t('a' + i));
      expected.insert(expected.end(), bytes.back().begin(), bytes.back().end());
    }
    std::vector<std::span<const uint8_t>> pieces(bytes.begin(), bytes.end());
    for (squish::File* f : {static_cast<squish::File*>(real.get()), static_cast<squish::File*>(&memory)}) {
      ASSERT_TRUE(f->truncate(0));
      ASSERT_TRUE(f->write_pieces_at(5, pieces));
      ASSERT_EQ(f->size(), expected.size());
      std::vector<uint8_t> back(expected.size());
      ASSERT_TRUE(f->read_at(0, back));
      EXPECT_EQ(back, expected);
    }
  }
}

// A run of reads in order takes the index in large pieces, and uid lookups during it find their
// records kept: the base header alone is read again.  Whatever another handle changes in between
// is seen at once: the header it rewrites makes the kept records go.
TEST(IoCost, ReadsInOrderKeepTheIndexUntilTheHeaderChanges) {
  squish::MemoryFile sqd, sqi;
  squish::Error why;
  auto base = squish::Base::open(sqd, sqi, squish::Base::Mode::create, &why);
  ASSERT_NE(base, nullptr);
  const Msg msg = make_msg("All", pattern_text(100));
  for (int i = 0; i < 9000; ++i) ASSERT_EQ(base->append(msg.view()), squish::Error::none);

  auto index_reads = [&](const std::function<void()>& op) {
    const uint64_t before = sqi.counters.reads;
    op();
    return sqi.counters.reads - before;
  };
  uint64_t lookups_reads = 0;
  const uint64_t run_reads = index_reads([&] {
    for (uint32_t n = 1; n <= 9000; ++n) {
      squish::StoredMessage m;
      ASSERT_EQ(base->read(n, m), squish::Error::none);
      ASSERT_EQ(m.umsgid, n);
      if (n > 4) {  // each message looks up the one three before it, as a reply's parent
        uint32_t parent = 0;
        lookups_reads += index_reads([&] { ASSERT_EQ(base->uid_to_number(n - 3, squish::UidMatch::exact, parent), squish::Error::none); });
        ASSERT_EQ(parent, n - 3);
      }
    }
  });
  EXPECT_LE(run_reads - lookups_reads, 5u) << "records read in order come in pieces";
  // Without the kept records each lookup would read about 14; with them the records of the
  // searches' first halvings are read once for the whole run.
  EXPECT_LE(lookups_reads, 30u) << "lookups find their records kept";

  // Another handle removes message 2 and adds one: numbers shift, and this handle sees it.
  auto other = squish::Base::open(sqd, sqi, squish::Base::Mode::existing, &why);
  ASSERT_NE(other, nullptr);
  ASSERT_EQ(other->remove(2), squish::Error::none);
  squish::StoredMessage m;
  ASSERT_EQ(base->read(2, m), squish::Error::none);
  EXPECT_EQ(m.umsgid, 3u);
  uint32_t n = 0;
  ASSERT_EQ(base->uid_to_number(9000, squish::UidMatch::exact, n), squish::Error::none);
  EXPECT_EQ(n, 8999u);
  ASSERT_EQ(other->append(msg.view()), squish::Error::none);
  ASSERT_EQ(base->uid_to_number(9001, squish::UidMatch::exact, n), squish::Error::none);
  EXPECT_EQ(n, 9000u);
  ASSERT_EQ(base->read(9000, m), squish::Error::none);
  EXPECT_EQ(m.umsgid, 9001u);
  // Its own change too.
  ASSERT_EQ(base->remove(1), squish::Error::none);
  ASSERT_EQ(base->read(1, m), squish::Error::none);
  EXPECT_EQ(m.umsgid, 3u);
  ASSERT_EQ(base->number_to_uid(8999, n), squish::Error::none);
  EXPECT_EQ(n, 9001u);
}

// A run of reads takes messages that follow one another in the data file from pieces read ahead,
// asks the files' sizes once while the header stays, and shows each message as a read alone
// does: in order, out of order (frames reused after removals) and with a view held meanwhile.
TEST(IoCost, RunReadsAheadInPiecesAndShowsWhatAReadAloneShows) {
  squish::MemoryFile sqd, sqi;
  squish::Error why;
  auto base = squish::Base::open(sqd, sqi, squish::Base::Mode::create, &why);
  ASSERT_NE(base, nullptr);
  base->reuse_free_frames = true;
  constexpr uint32_t kCount = 3000;
  for (uint32_t i = 0; i < kCount; ++i)
    ASSERT_EQ(base->append(make_msg("All", pattern_text(200 + i % 900, i), i % 3 ? "\x01MSGID: 1" : "").view()),
              squish::Error::none);
  // Removals and appends into the freed frames put some frames out of order.
  for (uint32_t n : {2900u, 1500u, 700u, 20u}) ASSERT_EQ(base->remove(n), squish::Error::none);
  for (uint32_t i = 0; i < 4; ++i)
    ASSERT_EQ(base->append(make_msg("Sam", pattern_text(150, 9000 + i)).view()), squish::Error::none);

  squish::MemoryFile sqd_alone(sqd.bytes()), sqi_alone(sqi.bytes());
  auto alone = squish::Base::open(sqd_alone, sqi_alone, squish::Base::Mode::read_only, &why);
  ASSERT_NE(alone, nullptr);
  const auto d0 = sqd.counters, i0 = sqi.counters;
  ASSERT_EQ(base->begin_reads(), squish::Error::none);
  squish::MessageView held;
  ASSERT_EQ(base->read(1, held), squish::Error::none);
  const std::vector<uint8_t> held_text(held.text.begin(), held.text.end());
  for (uint32_t n = 1; n <= kCount; ++n) {
    squish::MessageView v;
    ASSERT_EQ(base->read(n, v), squish::Error::none) << n;
    squish::StoredMessage m;
    ASSERT_EQ(alone->read(n, m), squish::Error::none) << n;
    ASSERT_EQ(v.umsgid, m.umsgid) << n;
    ASSERT_EQ(v.frame_ofs, m.frame_ofs) << n;
    ASSERT_EQ(std::memcmp(&v.xmsg.to, &m.xmsg.to, sizeof m.xmsg.to), 0) << n;
    ASSERT_EQ(std::vector<uint8_t>(v.control.begin(), v.control.end()), m.control) << n;
    ASSERT_EQ(std::vector<uint8_t>(v.text.begin(), v.text.end()), m.text) << n;
  }
  base->end_reads();
  EXPECT_EQ(std::vector<uint8_t>(held.text.begin(), held.text.end()), held_text) << "a view keeps its bytes";
  EXPECT_EQ(sqd.counters.sizes - d0.sizes, 1u) << "sizes once under the run's header";
  EXPECT_EQ(sqi.counters.sizes - i0.sizes, 1u);
  // The header once a read, and the frames in pieces: a read alone costs three reads of the data.
  EXPECT_LE(sqd.counters.reads - d0.reads, kCount + 1 + kCount / 20) << "reads of the data file";
  EXPECT_GE(sqd_alone.counters.reads, 3u * kCount);
}

// A writer that takes no lock changes the base in the middle of a run: the run's next read sees
// the header change, and neither the pieces read ahead nor the sizes taken before are used.
TEST(IoCost, RunSeesAChangeByAWriterThatTakesNoLock) {
  squish::MemoryFile sqd, sqi;
  squish::Error why;
  auto base = squish::Base::open(sqd, sqi, squish::Base::Mode::create, &why);
  ASSERT_NE(base, nullptr);
  for (uint32_t i = 0; i < 200; ++i)
    ASSERT_EQ(base->append(make_msg("All", pattern_text(300, i)).view()), squish::Error::none);
  auto writer = squish::Base::open(sqd, sqi, squish::Base::Mode::existing, &why);  // MemoryFile locks exclude nobody
  ASSERT_NE(writer, nullptr);
  ASSERT_EQ(base->begin_reads(), squish::Error::none);
  squish::MessageView v;
  ASSERT_EQ(base->read(1, v), squish::Error::none);
  ASSERT_EQ(base->read(2, v), squish::Error::none);  // the piece now holds the messages after it
  ASSERT_EQ(writer->remove(3), squish::Error::none);
  ASSERT_EQ(base->read(3, v), squish::Error::none);
  EXPECT_EQ(v.umsgid, 4u);
  // A header rewritten in place, then the base header changed: the piece that held it is not used.
  squish::Xmsg renamed = make_msg("Renamed", "").xmsg;
  ASSERT_EQ(writer->rewrite_header(5, renamed), squish::Error::none);
  ASSERT_EQ(writer->set_high_water(2), squish::Error::none);
  ASSERT_EQ(base->read(5, v), squish::Error::none);
  EXPECT_EQ(squish::field_text(v.xmsg.to), "Renamed");
  ASSERT_EQ(writer->append(make_msg("Sam", "new\r").view()), squish::Error::none);
  ASSERT_EQ(base->read(200, v), squish::Error::none) << "the sizes are taken again under the new header";
  EXPECT_EQ(std::string(v.text.begin(), v.text.end()), "new\r");
  EXPECT_EQ(base->read(201, v), squish::Error::no_message);
  // Cut short behind the header's back: the frames it counts are no longer all there.
  const uint32_t end = uint32_t(sqd.bytes().size());
  ASSERT_TRUE(sqd.truncate(end - 10));
  const uint8_t high_water[] = {1, 0, 0, 0};  // a new header, the same frames
  ASSERT_TRUE(sqd.write_at(16, high_water));
  EXPECT_EQ(base->read(200, v), squish::Error::truncated);
  base->end_reads();
}
