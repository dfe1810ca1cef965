// A *.MSG area's files read ahead on a thread: every listed file once, in the order of its number,
// whatever the door takes and however soon it stops.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "echo/msg_dir.h"
#include "echo/open_shared.h"
#include "qwk/msg_read_ahead.h"
#include "tests/support/files.h"

namespace fs = std::filesystem;
using qwk::StoredRead;

namespace {

// A file's bytes: as long as a stored message's header and more, and different for each number.
std::string message_bytes(uint32_t n) { return std::string(190, 'h') + "text of " + std::to_string(n); }

class MsgReadAhead : public ::testing::Test {
 protected:
  // Files for 1 (the tosser's mark) and every number from 2 to `last` but those in `missing`.
  void make(uint32_t last, const std::vector<uint32_t>& missing) {
    for (uint32_t n = 1; n <= last; ++n)
      if (std::find(missing.begin(), missing.end(), n) == missing.end())
        testing_support::write_file(tmp.path() / (std::to_string(n) + ".msg"), message_bytes(n));
  }
  testing_support::TempDir tmp;
};

TEST_F(MsgReadAhead, HandsEveryListedFileOnceInOrderAcrossManyRuns) {
  // Far more files than slots, with gaps, and a range that starts below and ends above them.
  const uint32_t last = 5 * qwk::MsgReadAhead::kSlots + 7;
  make(last, {3, 40, 41, 42, 100});
  testing_support::write_file(tmp.path() / "7.msg", "short");
  const echo::MsgDirectory listing = echo::MsgDirectory::read(tmp.path());
  ASSERT_TRUE(listing.listed());
  qwk::MsgReadAhead ahead(listing, fs::path(), 1, last + 10);
  std::vector<uint32_t> numbers;
  for (qwk::MsgReadAhead::Taken t = ahead.next(); t.number != 0; t = ahead.next()) {
    numbers.push_back(t.number);
    if (t.number == 7) {
      EXPECT_EQ(t.attempt.outcome, StoredRead::short_file);
      continue;
    }
    ASSERT_EQ(t.attempt.outcome, StoredRead::read) << t.number;
    EXPECT_EQ(*t.bytes, message_bytes(t.number));
  }
  std::vector<uint32_t> expected;
  for (uint32_t n = 2; n <= last; ++n)
    if (n != 3 && (n < 40 || n > 42) && n != 100) expected.push_back(n);
  EXPECT_EQ(numbers, expected);
  EXPECT_EQ(ahead.next().number, 0u);  // and stays at its end
}

TEST_F(MsgReadAhead, FilesGoneLockedOrLargeAreSaidSo) {
  make(4, {});
  testing_support::write_file(tmp.path() / "5.msg", std::string(qwk::MsgReadAhead::kMaxAhead + 1, 'x'));
  const echo::MsgDirectory listing = echo::MsgDirectory::read(tmp.path());
  fs::remove(tmp.path() / "2.msg");
  echo::SharedFile lock = echo::open_shared_once(tmp.path() / "3.msg", echo::kOpenReadWrite, echo::kDenyAll);
  ASSERT_TRUE(lock);
  qwk::MsgReadAhead ahead(listing, fs::path(), 2, 5);
  EXPECT_EQ(ahead.next().attempt.outcome, StoredRead::gone);
  EXPECT_EQ(ahead.next().attempt.outcome, StoredRead::locked);
  const qwk::MsgReadAhead::Taken t = ahead.next();
  EXPECT_EQ(t.number, 4u);
  EXPECT_EQ(t.attempt.outcome, StoredRead::read);
  // Left for the door to read at its turn: nothing large is held ahead.
  const qwk::MsgReadAhead::Taken large = ahead.next();
  EXPECT_EQ(large.number, 5u);
  EXPECT_EQ(large.attempt.outcome, StoredRead::too_large);
  EXPECT_TRUE(large.bytes->empty());
}

// The door stops taking (the caller typed "q", the packet is full) while the thread is reading
// ahead, or waits for room: it ends at once either way.
TEST_F(MsgReadAhead, EndsWhereverTheDoorStops) {
  make(3 * qwk::MsgReadAhead::kSlots, {});
  const echo::MsgDirectory listing = echo::MsgDirectory::read(tmp.path());
  for (int taken = 0; taken < 4; ++taken) {
    qwk::MsgReadAhead ahead(listing, fs::path(), 2, 3 * qwk::MsgReadAhead::kSlots);
    for (int i = 0; i < taken; ++i) EXPECT_EQ(ahead.next().number, uint32_t(2 + i));
  }
}

}  // namespace
