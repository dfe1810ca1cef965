// Deflating ahead: slices of a growing file deflated while it is written are taken by the zip
// writer's deflate only where the bytes it reads are the ones deflated; the stream is right
// either way.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <chrono>
#include <fstream>
#include <random>
#include <thread>

#include "board/archive/pack_ahead.h"
#include "board/archive/parallel_deflate.h"
#include "tests/support/door_harness.h"

using testing_support::TempDir;
namespace fs = std::filesystem;

namespace {

constexpr size_t kSlice = 64 * 1024;

std::string text(size_t bytes, unsigned seed) {
  static const char* kWords[] = {"offline ", "mail ", "packet ", "reader ", "the ", "of ", "message ", "reply\r\n"};
  std::mt19937 rng(seed);
  std::string s;
  while (s.size() < bytes) s += kWords[rng() % std::size(kWords)];
  s.resize(bytes);
  return s;
}

// Raw inflate of a whole stream.
std::string inflate_all(const std::string& deflated) {
  z_stream z{};
  inflateInit2(&z, -15);
  std::string out(1 << 16, '\0');
  size_t used = 0;
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(deflated.data()));
  z.avail_in = uInt(deflated.size());
  int rc;
  do {
    if (used == out.size()) out.resize(out.size() * 2);
    z.next_out = reinterpret_cast<Bytef*>(out.data() + used);
    z.avail_out = uInt(out.size() - used);
    rc = inflate(&z, Z_NO_FLUSH);
    used = out.size() - z.avail_out;
  } while (rc == Z_OK);
  inflateEnd(&z);
  EXPECT_EQ(rc, Z_STREAM_END);
  out.resize(used);
  return out;
}

struct Deflated {
  std::string stream;
  board::DeflateResult result;
};

Deflated deflate_file(const fs::path& p, const board::DeflatedBefore* before) {
  board::DeflateOptions options;
  options.slice_bytes = kSlice;
  options.before = before;
  int fd = open(p.c_str(), O_RDONLY);
  struct stat st {};
  fstat(fd, &st);
  Deflated d;
  d.result = board::deflate_parallel(fd, uint64_t(st.st_size), [&](const uint8_t* b, size_t n) {
    d.stream.append(reinterpret_cast<const char*>(b), n);
    return true;
  }, options);
  close(fd);
  return d;
}

class PackAheadTest : public ::testing::Test {
 protected:
  void SetUp() override { fs::create_directories(folder); }
  board::DeflateOptions options() const {
    board::DeflateOptions o;
    o.slice_bytes = kSlice;
    return o;
  }
  // Writes `bytes` to the file a piece at a time, as a door does, and keeps it open as the door
  // does until its collection ends (done_writing).
  void grow(const std::string& bytes) {
    if (!out.is_open()) out.open(file, std::ios::binary | std::ios::app);
    for (size_t at = 0; at < bytes.size(); at += 4096) out.write(bytes.data() + at, std::streamsize(std::min<size_t>(4096, bytes.size() - at))).flush();
  }
  // Writes `bytes` back at `at`, as the door writes a header block back: through a descriptor it
  // keeps open until done_writing, so that no close comes before the door's.
  void write_back(size_t at, std::string_view bytes) {
    if (back < 0) back = open(file.c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_EQ(pwrite(back, bytes.data(), bytes.size(), off_t(at)), ssize_t(bytes.size()));
  }
  void done_writing() {
    out.close();
    if (back >= 0) close(std::exchange(back, -1));
  }
  void TearDown() override { done_writing(); }
  // The slices deflated ahead once at least `count` are there (the watch takes its time); with
  // `not_of`, those of a file made anew since `not_of` was taken.
  std::shared_ptr<const board::AheadSlices> wait_for(board::PackAhead& ahead, size_t count,
                                                     const board::AheadSlices* not_of = nullptr) {
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    for (;;) {
      auto s = ahead.slices();
      bool anew = !not_of || s->key != not_of->key;
      if ((s->slices.size() >= count && anew) || std::chrono::steady_clock::now() > until) return s;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }
  const board::AheadSlices* fitting(const std::shared_ptr<const board::AheadSlices>& s) {
    struct stat st {};
    stat(file.c_str(), &st);
    return s->fits(st.st_dev, st.st_ino, options()) ? s.get() : nullptr;
  }
  TempDir dir;
  fs::path folder = dir.path() / "qwk";
  fs::path file = folder / "messages.dat";
  std::ofstream out;
  int back = -1;
};

TEST_F(PackAheadTest, SlicesWrittenAheadAreTakenAndTheStreamIsWhole) {
  board::PackAhead ahead(file, options(), 2, false);
  ASSERT_TRUE(ahead.watching());
  const std::string bytes = text(10 * kSlice + 1234, 1);
  grow(bytes);
  // Slices 0 to 8 lie a slice behind the end; the last two never go ahead.
  auto slices = wait_for(ahead, 9);
  ASSERT_EQ(slices->slices.size(), 9u);
  ASSERT_NE(fitting(slices), nullptr);
  Deflated d = deflate_file(file, fitting(slices));
  ASSERT_TRUE(d.result.ok) << d.result.error;
  EXPECT_EQ(d.result.reused, 9u);
  EXPECT_EQ(inflate_all(d.stream), bytes);
  EXPECT_EQ(d.result.crc, uint32_t(crc32(0, reinterpret_cast<const Bytef*>(bytes.data()), uInt(bytes.size()))));
  // The slices deflated here are taken first, out of the file's order, yet the stream is the one
  // a deflate of every slice in turn gives, whichever slices are missing.
  const std::string in_turn = deflate_file(file, nullptr).stream;
  EXPECT_EQ(d.stream, in_turn);
  board::AheadSlices holes = *fitting(slices);
  holes.slices.erase(0);
  holes.slices.erase(4);
  Deflated with_holes = deflate_file(file, &holes);
  ASSERT_TRUE(with_holes.result.ok) << with_holes.result.error;
  EXPECT_EQ(with_holes.result.reused, 7u);
  EXPECT_EQ(with_holes.stream, in_turn);
}

TEST_F(PackAheadTest, ChangedBytesAndFilesMadeAnewAreDeflatedAgain) {
  board::PackAhead ahead(file, options(), 2, false);
  std::string bytes = text(8 * kSlice, 2);
  grow(bytes);
  // Slices 0 to 6 lie a slice behind the end.
  auto slices = wait_for(ahead, 7);
  ASSERT_EQ(slices->slices.size(), 7u);

  // A header block written back into slice 2, after it went ahead: slice 2 is deflated again,
  // and slice 3 too when the change lies in its priming (the last 32 KiB of slice 2).
  const size_t at = 3 * kSlice - 100;
  bytes.replace(at, 5, "HEAD!");
  write_back(at, "HEAD!");
  Deflated d = deflate_file(file, fitting(slices));
  ASSERT_TRUE(d.result.ok) << d.result.error;
  EXPECT_EQ(d.result.reused, 5u);
  EXPECT_EQ(inflate_all(d.stream), bytes);

  // The same name made anew (it may even get the old file's inode number): nothing deflated for
  // the old file is taken for it.  The old file's close is seen first (its last slice goes ahead
  // as its end): seen together with the new file's making, it would be taken for the new one's.
  done_writing();
  ASSERT_EQ(wait_for(ahead, 8)->slices.size(), 8u);
  fs::remove(file);
  const std::string other = text(8 * kSlice, 3);
  grow(other);
  Deflated stale = deflate_file(file, slices.get());
  EXPECT_EQ(stale.result.reused, 0u);
  EXPECT_EQ(inflate_all(stale.stream), other);
  auto fresh = wait_for(ahead, 7, slices.get());
  ASSERT_NE(fitting(fresh), nullptr);
  Deflated again = deflate_file(file, fitting(fresh));
  EXPECT_EQ(again.result.reused, 7u);
  EXPECT_EQ(inflate_all(again.stream), other);
}

// A file closed after its last write: its last two slices go ahead too, the last one deflated as
// the file's end, which the writer takes only while it is the end.
TEST_F(PackAheadTest, AClosedFileHasItsLastSlicesDeflatedAheadAsItsEnd) {
  for (size_t size : {6 * kSlice + 5000, 6 * kSlice}) {
    SCOPED_TRACE(size);
    fs::remove(file);
    board::PackAhead ahead(file, options(), 2, false);
    std::string bytes = text(size, 6);
    grow(bytes);
    done_writing();
    const size_t count = (size + kSlice - 1) / kSlice;
    auto slices = wait_for(ahead, count);
    ASSERT_EQ(slices->slices.size(), count);
    ASSERT_NE(fitting(slices), nullptr);
    Deflated d = deflate_file(file, fitting(slices));
    ASSERT_TRUE(d.result.ok) << d.result.error;
    EXPECT_EQ(d.result.reused, count);
    EXPECT_EQ(d.stream, deflate_file(file, nullptr).stream);
    EXPECT_EQ(inflate_all(d.stream), bytes);

    // Written again after all: the old last slice is one that others follow now, even where its
    // bytes are the same (a slice's end exactly), and is deflated again with no final block.
    const std::string tail = text(3000, 7);
    {
      std::ofstream again(file, std::ios::binary | std::ios::app);
      again.write(tail.data(), std::streamsize(tail.size()));
    }
    Deflated grown = deflate_file(file, fitting(slices));
    ASSERT_TRUE(grown.result.ok) << grown.result.error;
    EXPECT_EQ(grown.result.reused, count - 1);
    EXPECT_EQ(grown.stream, deflate_file(file, nullptr).stream);
    EXPECT_EQ(inflate_all(grown.stream), bytes + tail);
  }
}

// A slice a worker was deflating when the zip writer started comes to the writer's process
// through shared memory: the writer waits for it and takes it when its input is the same, and
// deflates it itself when it differs, was given up or never comes.
TEST_F(PackAheadTest, SlicesStillRunningAtTheForkAreWaitedForInTheWriter) {
  board::PackAhead ahead(file, options(), 2, false);
  const std::string bytes = text(10 * kSlice + 99, 4);
  grow(bytes);
  auto slices = wait_for(ahead, 9);
  ASSERT_NE(fitting(slices), nullptr);
  const std::string in_turn = deflate_file(file, nullptr).stream;

  // Slices 1, 3, 5 and 7 were still running at the fork; the first two come right after it, 5
  // comes for other bytes, 7 is given up.
  board::AheadSlices handed = *fitting(slices);
  const uint64_t late[] = {1, 3, 5, 7};
  handed.late = board::LateSlices::make(std::size(late), handed.slice_bytes);
  ASSERT_NE(handed.late, nullptr);
  for (size_t slot = 0; slot < std::size(late); ++slot) {
    handed.slices.erase(late[slot]);
    handed.late_slots[late[slot]] = slot;
  }
  pid_t writer = fork();
  ASSERT_GE(writer, 0);
  if (writer == 0) {
    Deflated d = deflate_file(file, &handed);
    _exit(d.result.ok && d.result.reused == 7 && d.stream == in_turn ? 0 : 1);
  }
  int fd = open(file.c_str(), O_RDONLY);
  board::SliceDeflater deflater(6);
  for (size_t slot = 0; slot < 3; ++slot) {
    board::Slice slice;
    deflater.run(fd, (late[slot] + 1) * kSlice + 1, kSlice, late[slot], slice);
    ASSERT_FALSE(slice.failed);
    std::vector<uint8_t> input(deflater.input().begin(), deflater.input().end());
    if (slot == 2) input[input.size() / 2] ^= 1;
    EXPECT_TRUE(handed.late->put(slot, slice.out, board::AheadSlices::mac_of(input, late[slot], false, handed.key)));
  }
  handed.late->give_up(3);
  close(fd);
  int status = 0;
  ASSERT_EQ(waitpid(writer, &status, 0), writer);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the writer's stream or its count of slices taken";

  // A slot that never gets its result is deflated by the writer after a short wait.
  board::AheadSlices waiting = *fitting(slices);
  waiting.late = board::LateSlices::make(1, waiting.slice_bytes);
  waiting.slices.erase(2);
  waiting.late_slots[2] = 0;
  Deflated d = deflate_file(file, &waiting);
  ASSERT_TRUE(d.result.ok) << d.result.error;
  EXPECT_EQ(d.result.reused, 8u);
  EXPECT_EQ(d.stream, in_turn);
}

// What is handed over while the file grows: the finished slices and slots for those running; the
// stream is whole whichever of them arrive in time.
TEST_F(PackAheadTest, HandedOverWhileDeflatingGivesSlotsForTheRunningSlices) {
  board::PackAhead ahead(file, options(), 1, false);
  const std::string bytes = text(64 * kSlice + 7, 5);
  std::shared_ptr<const board::AheadSlices> handed;
  {
    std::ofstream out(file, std::ios::binary);
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    for (size_t at = 0; at < bytes.size(); at += 4096) {
      out.write(bytes.data() + at, std::streamsize(std::min<size_t>(4096, bytes.size() - at))).flush();
      if (!handed || handed->late_slots.empty()) handed = ahead.hand_over();
    }
    while (handed->late_slots.empty() && std::chrono::steady_clock::now() < until) {
      out.write("x", 1).flush();  // more for the watch to see, and so more slices to deflate
      handed = ahead.hand_over();
    }
  }
  ASSERT_FALSE(handed->late_slots.empty()) << "no slice was running at any hand-over";
  for (const auto& [index, slot] : handed->late_slots) EXPECT_EQ(handed->slices.count(index), 0u);
  std::string all = bytes;
  all.resize(fs::file_size(file), 'x');
  ASSERT_NE(fitting(handed), nullptr);
  Deflated d = deflate_file(file, fitting(handed));
  ASSERT_TRUE(d.result.ok) << d.result.error;
  EXPECT_GE(d.result.reused, handed->slices.size());
  EXPECT_EQ(inflate_all(d.stream), all);
}

}  // namespace

namespace {

// The check of a slice's input: its deflate data is taken only for the same bytes, at its own
// place in the file and with its own ending.  Repeating text gives the same input at two places.
TEST(AheadSliceCheck, TakesASliceOnlyForItsBytesItsPlaceAndItsEnding) {
  board::AheadSlices ahead;
  std::mt19937 rng(7);
  for (uint8_t& b : ahead.key) b = uint8_t(rng());
  const std::string bytes = text(board::kDeflateWindow + kSlice, 8);
  std::vector<uint8_t> input(bytes.begin(), bytes.end());
  auto done = std::make_shared<board::AheadSlices::Done>();
  done->mac = board::AheadSlices::mac_of(input, 3, false, ahead.key);
  done->out = {1, 2, 3};
  ahead.slices[3] = done;
  ahead.slices[4] = done;
  ASSERT_TRUE(ahead.find(3, input, false).has_value());
  EXPECT_EQ(ahead.find(3, input, false)->size(), 3u);
  EXPECT_FALSE(ahead.find(3, input, true)) << "deflated as one that others follow, taken as the file's end";
  EXPECT_FALSE(ahead.find(4, input, false)) << "the same bytes at another place";
  for (size_t at : {size_t(0), board::kDeflateWindow - 1, input.size() - 1}) {
    std::vector<uint8_t> changed = input;
    changed[at] ^= 0x20;
    EXPECT_FALSE(ahead.find(3, changed, false)) << "a byte changed at " << at;
  }
  std::vector<uint8_t> shorter(input.begin(), input.end() - 1);
  EXPECT_FALSE(ahead.find(3, shorter, false));
}

}  // namespace
