// Shared data files: the sharing modes between two opens, and the door's waits while another
// program holds a file.
#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "tests/support/door_harness.h"
#include "tests/support/other_program.h"
#include "echo/open_shared.h"

using shared_files_test::OtherProgram;
using testing_support::DoorHarness;
using testing_support::TempDir;
using testing_support::count;
using testing_support::read_file;
using testing_support::write_file;
namespace fs = std::filesystem;

namespace {

// The tests check the opening of shared files at two levels. The SharedModes tests call
// open_shared_once, which makes a single attempt and gives its reason for a refusal in errno. The
// SharedOpen tests call open_shared with a started door and a DOS path; it pauses and tries again
// while another open holds the file. Those pauses run on the in-process host's clock, so no real
// seconds pass, and they are counted from the screen text and the clock. The holder lets go from
// the on_clock_moved hook, which is how a release can happen in the middle of a blocking call.
TEST(SharedModes, TwoOpensOfOneFileKeepEachOtherOutAsDosSharingDid) {
  struct Case {
    uint16_t held_mode, held_sharing, mode, sharing;
    bool opens;
  } cases[] = {
      {echo::kOpenRead, echo::kDenyWrite, echo::kOpenRead, echo::kDenyWrite, true},      // two readers
      {echo::kOpenRead, echo::kDenyWrite, echo::kOpenWriteNew, echo::kDenyAll, false},   // a writer waits for readers
      {echo::kOpenWriteNew, echo::kDenyAll, echo::kOpenRead, echo::kDenyWrite, false},   // a reader waits for a writer
      {echo::kOpenWriteNew, echo::kDenyAll, echo::kOpenWriteNew, echo::kDenyAll, false}, // two writers
      {echo::kOpenWriteNew, echo::kDenyAll, echo::kOpenRead, echo::kDenyNone, false},    // denied all is denied all
      {echo::kOpenRead, echo::kDenyWrite, echo::kOpenRead, echo::kDenyNone, true},       // reading is still allowed
      {echo::kOpenRead, echo::kDenyWrite, echo::kOpenReadWrite, echo::kDenyNone, false}, // writing is not
      {echo::kOpenRead, echo::kDenyRead, echo::kOpenRead, echo::kDenyNone, false},
      {echo::kOpenRead, echo::kDenyAll, echo::kOpenRead, echo::kDenyWrite, false},       // a reader denying all
      {echo::kOpenRead, echo::kDenyNone, echo::kOpenRead, echo::kDenyWrite, true},
  };
  TempDir dir;
  fs::path file = dir.path() / "5.msg";
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.held_mode << "/" << c.held_sharing << " then " << c.mode
                                    << "/" << c.sharing);
    // The bytes are written anew for each case, because the cases that open with kOpenWriteNew
    // empty the file.
    write_file(file, "held");
    {
      // Two open file descriptions of one process conflict like two processes do.
      echo::SharedFile held = echo::open_shared_once(file, c.held_mode, c.held_sharing);
      // Without this first hold the second open would succeed whatever its modes, and the case
      // would prove nothing about sharing.
      ASSERT_TRUE(held);
      // Cleared so that the EACCES expected below comes from the second open and not from an
      // earlier case.
      errno = 0;
      echo::SharedFile second = echo::open_shared_once(file, c.mode, c.sharing);
      EXPECT_EQ(bool(second), c.opens);
      if (!c.opens) {
        EXPECT_EQ(errno, EACCES);
      }
    }
    // Both handles went out of scope with the block, so even a refused pair of modes must open
    // now. The handle made here is a temporary that closes at the end of the statement and does
    // not hold the file into the next case.
    EXPECT_TRUE(echo::open_shared_once(file, c.mode, c.sharing)) << "once the first is closed";
  }
}

TEST(SharedModes, AWriterThatMustWaitLeavesTheFileAsItIs) {
  TempDir dir;
  fs::path file = dir.path() / "zelvic.msg";
  write_file(file, "the reader's bytes");
  echo::SharedFile reader = echo::open_shared_once(file, echo::kOpenRead, echo::kDenyWrite);
  ASSERT_TRUE(reader);
  // Both of these modes empty an existing file, so the sharing check has to come before the
  // truncation. In the other order a refused writer would already have destroyed what the reader
  // is reading.
  EXPECT_FALSE(echo::open_shared_once(file, echo::kOpenWriteNew, echo::kDenyAll));
  EXPECT_FALSE(echo::open_shared_once(file, echo::kOpenReadWriteNew, echo::kDenyAll));
  EXPECT_EQ(read_file(file), "the reader's bytes");
  char buf[32] = {};
  // The buffer has room for 32 bytes, so a count of 18 is the whole text, read through the handle
  // that was open during both refusals.
  EXPECT_EQ(std::fread(buf, 1, sizeof buf, reader.get()), 18u);
}

TEST(SharedModes, OpenModes) {
  TempDir dir;
  fs::path file = dir.path() / "7.msg";
  errno = 0;
  EXPECT_FALSE(echo::open_shared_once(file, echo::kOpenRead, echo::kDenyWrite));
  EXPECT_EQ(errno, ENOENT);
  EXPECT_FALSE(echo::open_shared_once(file, echo::kOpenReadWrite, echo::kDenyAll)) << "must exist";
  EXPECT_EQ(errno, ENOENT);
  // The file is still missing here, so EINVAL instead of ENOENT shows that an unknown mode is
  // refused for itself.
  EXPECT_FALSE(echo::open_shared_once(file, 1, echo::kDenyAll));
  EXPECT_EQ(errno, EINVAL);
  // None of the three refused opens may leave an empty file behind.
  EXPECT_FALSE(fs::exists(file));

  {
    echo::SharedFile f = echo::open_shared_once(file, echo::kOpenReadWriteNew, echo::kDenyAll);
    ASSERT_TRUE(f);
    ASSERT_EQ(std::fwrite("abcdef", 1, 6, f.get()), 6u);
    // C requires a flush or a repositioning between writing and reading on one stream; the rewind
    // does both. The read then asks for 8 bytes and gets the 6 written.
    std::rewind(f.get());
    char buf[8] = {};
    EXPECT_EQ(std::fread(buf, 1, 8, f.get()), 6u);
  }
  {
    echo::SharedFile f = echo::open_shared_once(file, echo::kOpenReadWrite, echo::kDenyAll);
    ASSERT_TRUE(f);
    ASSERT_EQ(std::fwrite("X", 1, 1, f.get()), 1u);
  }
  // Read only after the block has closed the handle, since the one byte may sit in the stream's
  // buffer until then. kOpenReadWrite keeps the old contents and starts at offset 0, so only the
  // first letter changes.
  EXPECT_EQ(read_file(file), "Xbcdef");
  {
    echo::SharedFile f = echo::open_shared_once(file, echo::kOpenWriteNew, echo::kDenyAll);
    ASSERT_TRUE(f);
    // Measured while the handle is still open: the file is emptied by the open itself, not at the
    // close.
    EXPECT_EQ(fs::file_size(file), 0u) << "truncated";
  }
  errno = 0;
  // Linux lets a directory be opened for reading, so this refusal needs more than the result of a
  // plain open.
  EXPECT_FALSE(echo::open_shared_once(dir.path(), echo::kOpenRead, echo::kDenyWrite));
  EXPECT_EQ(errno, EISDIR);
}

// The door's waits, under the in-process host's clock, for a file another process holds.
class SharedOpen : public ::testing::Test {
 protected:
  void SetUp() override {
    // The tests reach this directory as C:\ECHO\FOO, so settings.dir plays the root of drive C.
    area = h.options().settings.dir / "echo" / "foo";
    fs::create_directories(area);
    write_file(area / "5.msg", "message five");
    d = &h.start();
    // Both baselines are taken after the start, so that the door's start-up output and start-up
    // time do not count as waiting.
    screen_before = h.host().screen().size();
    started_ms = h.host().elapsed_ms();
  }
  // The other program lets go once the door's waits have moved the clock this far on.
  void release_after(OtherProgram& other, int64_t ms) {
    int64_t at = started_ms + ms;
    // The hook stays installed after the release, so release() may be called again each time the
    // clock moves on.
    h.host().on_clock_moved = [this, &other, at] {
      if (h.host().elapsed_ms() >= at) other.release();
    };
  }
  size_t waits() {
    return count(h.host().screen().substr(screen_before), "Waiting for data file to unlock.");
  }
  int64_t waited_ms() { return h.host().elapsed_ms() - started_ms; }

  DoorHarness h{host::kBuild70};
  fs::path area;
  run::Door* d = nullptr;
  size_t screen_before = 0;
  int64_t started_ms = 0;
};

TEST_F(SharedOpen, AFileLockedTwelveSecondsCostsSixWaitsAndIsNotOpened) {
  OtherProgram tosser(area / "5.msg", echo::kOpenWriteNew, echo::kDenyAll);
  ASSERT_TRUE(tosser.holds());
  // Six pauses of 2000 ms end at 12000 ms, before this release at 12500 ms, so the file is held
  // for the whole call.
  release_after(tosser, 12500);
  errno = 0;
  echo::SharedFile f = echo::open_shared(*d, "C:\\ECHO\\FOO\\5.MSG", echo::kOpenRead, echo::kDenyWrite);
  EXPECT_FALSE(f);
  EXPECT_EQ(errno, EACCES);
  EXPECT_EQ(waits(), 6u);
  EXPECT_EQ(waited_ms(), 12000) << "six pauses of two seconds through the host";
}

TEST_F(SharedOpen, AFileLockedFiveSecondsOpensAtTheFourthAttempt) {
  write_file(area / "zelvic.msg", "mark");
  OtherProgram node2(area / "zelvic.msg", echo::kOpenWriteNew, echo::kDenyAll);
  ASSERT_TRUE(node2.holds());
  // The pauses end at 2000, 4000 and 6000 ms. The release at 5000 ms falls into the third, so the
  // attempt after it is the first that can succeed.
  release_after(node2, 5000);
  echo::SharedFile f = echo::open_shared(*d, "C:\\ECHO\\FOO\\zelvic.msg", echo::kOpenRead, echo::kDenyWrite);
  ASSERT_TRUE(f);
  EXPECT_EQ(waits(), 3u);
  EXPECT_EQ(waited_ms(), 6000);
  EXPECT_EQ(fs::file_size(area / "zelvic.msg"), 0u) << "the other program had truncated it";
}

TEST_F(SharedOpen, AReaderOfThisProcessKeepsAWriterWaiting) {
  echo::SharedFile reader = echo::open_shared_once(area / "5.msg", echo::kOpenRead, echo::kDenyWrite);
  ASSERT_TRUE(reader);
  // The release at 3000 ms falls into the second pause, which ends at 4000 ms, hence two waits.
  // Resetting the handle closes it, and the same process may then open the file for writing.
  h.host().on_clock_moved = [&] {
    if (h.host().elapsed_ms() - started_ms >= 3000) reader.reset();
  };
  echo::SharedFile f = echo::open_shared(*d, "C:\\ECHO\\FOO\\5.msg", echo::kOpenWriteNew, echo::kDenyAll);
  ASSERT_TRUE(f);
  EXPECT_EQ(waits(), 2u);
}

TEST_F(SharedOpen, AMissingFileIsNoneAtOnceWithoutAMessage) {
  errno = 0;
  EXPECT_FALSE(echo::open_shared(*d, "C:\\ECHO\\FOO\\6.msg", echo::kOpenRead, echo::kDenyWrite));
  EXPECT_EQ(errno, ENOENT);
  EXPECT_FALSE(echo::open_shared(*d, "C:\\ECHO\\BAR\\6.msg", echo::kOpenWriteNew, echo::kDenyAll));
  EXPECT_EQ(errno, ENOENT) << "a missing directory";
  EXPECT_EQ(waits(), 0u);
  EXPECT_EQ(waited_ms(), 0);
  // An unchanged screen length rules out other messages too, not just the waiting text counted
  // above.
  EXPECT_EQ(h.host().screen().size(), screen_before);
}

TEST_F(SharedOpen, ANewFileGetsItsNameInLowerCase) {
  echo::SharedFile f = echo::open_shared(*d, "C:\\ECHO\\FOO\\126.MSG", echo::kOpenWriteNew, echo::kDenyAll);
  ASSERT_TRUE(f);
  // The path was given as 126.MSG; on a file system that respects case this finds the file only if
  // the name was lowered when it was created.
  EXPECT_TRUE(fs::exists(area / "126.msg"));
}

}  // namespace
