// A message a packet has no room for goes back out of its index files whole, whether its entries
// are still buffered, written out, or in a file closed to make room for others.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "tests/support/door_harness.h"
#include "run/packet_state.h"

namespace fs = std::filesystem;

namespace {

TEST(TakeBack, IndexEntriesGoWhereverTheyLie) {
  testing_support::TempDir dir;
  run::OpenIndexFiles files;
  const uint8_t entry[5] = {1, 2, 3, 4, 5};
  auto path = [&](int n) { return (dir.path() / (std::to_string(n) + ".ndx")).string(); };
  // Buffered: two entries, one taken back.
  ASSERT_TRUE(files.append(path(0), "0.ndx", entry, 5));
  ASSERT_TRUE(files.append(path(0), "0.ndx", entry, 5));
  EXPECT_TRUE(files.drop_tail(path(0), 5));
  // Written out: the buffer went to the file first.
  files.flush_all();
  ASSERT_TRUE(files.append(path(1), "1.ndx", entry, 5));
  files.flush_all();
  EXPECT_TRUE(files.drop_tail(path(1), 5));
  // Closed: more files than are held open at once close the first ones.
  for (int n = 2; n < 2 + int(run::OpenIndexFiles::kMaxOpen) + 1; ++n) ASSERT_TRUE(files.append(path(n), "n", entry, 5));
  EXPECT_TRUE(files.drop_tail(path(2), 5));
  files.close_all();
  EXPECT_EQ(fs::file_size(path(0)), 5u);
  EXPECT_EQ(fs::file_size(path(1)), 0u);
  EXPECT_EQ(fs::file_size(path(2)), 0u);
  EXPECT_EQ(fs::file_size(path(3)), 5u);
  EXPECT_TRUE(files.failed().empty());
  // A file shorter than what is taken back is a failed write.
  EXPECT_FALSE(files.drop_tail(path(1), 5));
  EXPECT_EQ(files.failed(), path(1));
}

}  // namespace
