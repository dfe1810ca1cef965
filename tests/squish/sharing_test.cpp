// Several processes on one base at once: writers exclude each other, readers never see a
// half-written message, and the base is valid afterwards.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <functional>

#include "squish/check.h"
#include "support.h"

using namespace kit_test;

namespace {

// Each message's text repeats its writer's letter, so a torn read shows.
std::string text_of(char letter, int i) { return std::string(200 + 37 * (i % 50), letter) + "\r"; }

bool whole(const std::string& text) {
  if (text.size() < 2 || text.back() != '\r') return false;
  return text.find_first_not_of(text[0], 0) == text.size() - 1;
}

pid_t spawn(const std::function<int()>& body) {
  pid_t pid = fork();
  if (pid == 0) _exit(body());
  return pid;
}

int wait_status(pid_t pid) {
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 100;
}

}  // namespace

TEST(Sharing, ConcurrentWritersAndReaders) {
  TempDir dir;
  std::string stem = dir.stem("shared");
  {
    squish::Kit kit;
    squish::kit_start(kit, 1);
    ASSERT_NE(squish::open_area(kit, stem, squish::kAreaOpenOrCreate, squish::kAreaTypeSquish), nullptr);
  }
  constexpr int kWriters = 3, kEach = 150;
  std::vector<pid_t> pids;
  for (int w = 0; w < kWriters; ++w)
    pids.push_back(spawn([&, w] {
      squish::Kit kit;
      squish::kit_start(kit, 1);
      for (int i = 0; i < kEach; ++i) {
        // A fresh open per message, as the door posts.
        squish::KitArea* a = squish::open_area(kit, stem, squish::kAreaOpenExisting, squish::kAreaTypeSquish);
        if (!a || post(a, header("w", "All", "s"), text_of(char('A' + w), i), 64) != 0) return 1;
        squish::close_area(a);
      }
      return 0;
    }));
  for (int r = 0; r < 2; ++r)
    pids.push_back(spawn([&] {
      squish::Kit kit;
      squish::kit_start(kit, 1);
      squish::KitArea* a = squish::open_area(kit, stem, squish::kAreaOpenExisting, squish::kAreaTypeSquish);
      if (!a) return 2;
      uint32_t seen = 0;
      for (int round = 0; seen < kWriters * kEach && round < 100000; ++round) {
        seen = squish::area_high_message(a);
        for (uint32_t n = seen > 20 ? seen - 20 : 1; n <= seen; ++n) {
          squish::KitMessage* m = squish::open_message(a, squish::kMessageRead, n);
          if (!m) return 3;  // a counted message must be readable
          if (!whole(read_text(m))) return 4;
          squish::close_message(m);
        }
      }
      return 0;
    }));
  for (pid_t p : pids) EXPECT_EQ(wait_status(p), 0);

  squish::CheckReport r = squish::check_base(stem);
  for (const auto& p : r.problems) ADD_FAILURE() << p;
  EXPECT_EQ(r.messages, uint32_t(kWriters * kEach));
  EXPECT_EQ(r.highest_uid, uint32_t(kWriters * kEach));
  // Every writer's messages are all there, in its own order.
  squish::Kit kit;
  squish::kit_start(kit, 1);
  squish::KitArea* a = squish::open_area(kit, stem, squish::kAreaOpenExisting, squish::kAreaTypeSquish);
  int next[kWriters] = {};
  for (uint32_t n = 1; n <= r.messages; ++n) {
    squish::KitMessage* m = squish::open_message(a, squish::kMessageRead, n);
    std::string t = read_text(m);
    int w = t[0] - 'A';
    ASSERT_TRUE(w >= 0 && w < kWriters);
    EXPECT_EQ(t, text_of(char('A' + w), next[w]++));
    squish::close_message(m);
  }
}

// Another process holding the exclusive lock on the .sqd keeps the kit out until it lets go; the
// kit waits in pauses that go through its hook.
TEST(Sharing, KitWaitsForAnotherProcessesLock) {
  TempDir dir;
  std::string stem = dir.stem("locked");
  squish::Kit kit;
  int pauses = 0;
  kit.pause = [&](uint32_t ms) {
    ++pauses;
    usleep(ms * 1000);
    return ms;
  };
  squish::kit_start(kit, 1);
  squish::KitArea* a = squish::open_area(kit, stem, squish::kAreaOpenOrCreate, squish::kAreaTypeSquish);
  ASSERT_NE(a, nullptr);
  int to_child[2], to_parent[2];
  ASSERT_EQ(pipe(to_child), 0);
  ASSERT_EQ(pipe(to_parent), 0);
  pid_t pid = spawn([&] {
    int fd = ::open((stem + ".sqd").c_str(), O_RDWR);
    struct flock fl {};
    fl.l_type = F_WRLCK;
    fl.l_whence = SEEK_SET;
    if (fcntl(fd, F_OFD_SETLKW, &fl) != 0) return 1;
    char c = 'L';
    if (write(to_parent[1], &c, 1) != 1) return 2;
    if (read(to_child[0], &c, 1) != 1) return 3;  // hold until told
    // While we hold it, the parent's post must not have happened.
    struct stat st;
    fstat(fd, &st);
    if (st.st_size != 256) return 4;
    return 0;
  });
  char c;
  ASSERT_EQ(read(to_parent[0], &c, 1), 1);
  pid_t releaser = spawn([&] {
    usleep(200000);
    char go = 'G';
    return write(to_child[1], &go, 1) == 1 ? 0 : 1;
  });
  EXPECT_EQ(post(a, header("a", "All", "s"), "after the lock\r"), 0);  // waits until the child lets go
  EXPECT_EQ(kit.last_error, squish::KitError::none);
  EXPECT_GT(pauses, 0);
  EXPECT_EQ(wait_status(pid), 0);
  EXPECT_EQ(wait_status(releaser), 0);
  EXPECT_EQ(squish::area_high_message(a), 1u);
}

namespace {

// A second open file description of the .sqd holding a lock: it conflicts with the kit's own
// descriptions as another process would.
class Holder {
 public:
  Holder(const std::string& path, short type) : fd_(::open(path.c_str(), O_RDWR)) {
    struct flock fl {};
    fl.l_type = type;
    fl.l_whence = SEEK_SET;
    held_ = fd_ >= 0 && fcntl(fd_, F_OFD_SETLK, &fl) == 0;
  }
  ~Holder() { release(); }
  bool held() const { return held_; }
  void release() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    held_ = false;
  }

 private:
  int fd_;
  bool held_ = false;
};

}  // namespace

// A base kept locked for good: each operation gives up once its pauses reach lock_wait_ms, with
// KitError::busy, and leaves the base as it was; once the lock goes, the kit works again.
TEST(Sharing, KitGivesUpOnABaseLockedForGood) {
  TempDir dir;
  std::string stem = dir.stem("stuck");
  squish::Kit kit;
  std::vector<uint32_t> pauses;
  kit.pause = [&](uint32_t ms) {  // no real waiting needed
    pauses.push_back(ms);
    return ms;
  };
  kit.lock_wait_ms = 480;
  squish::kit_start(kit, 1);
  squish::KitArea* a = squish::open_area(kit, stem, squish::kAreaOpenOrCreate, squish::kAreaTypeSquish);
  ASSERT_NE(a, nullptr);
  ASSERT_EQ(post(a, header("a", "All", "first"), "one\r"), 0);
  const std::vector<uint8_t> sqd_before = read_bytes(stem + ".sqd");

  auto waited = [&] {
    uint64_t sum = 0;
    for (uint32_t ms : pauses) sum += ms;
    pauses.clear();
    return sum;
  };
  auto expect_busy = [&](const char* what) {
    SCOPED_TRACE(what);
    EXPECT_EQ(kit.last_error, squish::KitError::busy);
    EXPECT_EQ(kit.last_error_text, "another program kept the base locked");
    EXPECT_EQ(waited(), 480u);
  };

  {
    Holder other(stem + ".sqd", F_WRLCK);
    ASSERT_TRUE(other.held());
    EXPECT_EQ(post(a, header("a", "All", "second"), "two\r"), -1);
    expect_busy("storing a message");
    EXPECT_EQ(squish::area_high_message(a), 0u);
    expect_busy("the message count");
    EXPECT_EQ(squish::open_message(a, squish::kMessageRead, 1), nullptr);
    expect_busy("reading a message");
    EXPECT_EQ(squish::number_to_uid(a, 1), 0u);
    expect_busy("number to uid");
    EXPECT_EQ(squish::open_area(kit, stem, squish::kAreaOpenExisting, squish::kAreaTypeSquish), nullptr);
    expect_busy("opening the area");
  }
  {
    // A reader's shared lock lets other readers in and keeps writers out.
    Holder reader(stem + ".sqd", F_RDLCK);
    ASSERT_TRUE(reader.held());
    EXPECT_EQ(squish::area_high_message(a), 1u);
    EXPECT_EQ(kit.last_error, squish::KitError::none);
    EXPECT_EQ(waited(), 0u);
    // So does opening it in the mode that makes a missing base: a base that is there is not
    // made again, so nothing needs the exclusive lock.
    squish::KitArea* beside = squish::open_area(kit, stem, squish::kAreaOpenOrCreate, squish::kAreaTypeSquish);
    EXPECT_NE(beside, nullptr);
    EXPECT_EQ(waited(), 0u);
    squish::close_area(beside);
    EXPECT_EQ(post(a, header("a", "All", "second"), "two\r"), -1);
    expect_busy("storing beside a reader");
  }
  EXPECT_EQ(read_bytes(stem + ".sqd"), sqd_before);

  // The wait is counted in what the hook says it paused: a host tick of 55 ms per yield, or a
  // clock that stands still (each pause then counts 1 ms).
  for (uint32_t answer : {55u, 0u}) {
    SCOPED_TRACE(answer);
    size_t calls = 0;
    kit.pause = [&](uint32_t) {
      ++calls;
      return answer;
    };
    squish::KitArea* c = squish::open_area(kit, stem, squish::kAreaOpenExisting, squish::kAreaTypeSquish);
    ASSERT_NE(c, nullptr);
    Holder other(stem + ".sqd", F_WRLCK);
    EXPECT_EQ(post(c, header("a", "All", "second"), "two\r"), -1);
    EXPECT_EQ(kit.last_error, squish::KitError::busy);
    EXPECT_EQ(calls, answer ? 9u : 480u);
    squish::close_area(c);
  }

  // A lock that goes during the wait lets the operation through.
  Holder other(stem + ".sqd", F_WRLCK);
  ASSERT_TRUE(other.held());
  kit.pause = [&](uint32_t ms) {
    pauses.push_back(ms);
    if (pauses.size() == 3) other.release();
    return ms;
  };
  squish::KitArea* b = squish::open_area(kit, stem, squish::kAreaOpenExisting, squish::kAreaTypeSquish);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(pauses.size(), 3u);
  EXPECT_EQ(post(b, header("a", "All", "second"), "two\r"), 0);
  EXPECT_EQ(kit.last_error, squish::KitError::none);
  EXPECT_EQ(squish::area_high_message(b), 2u);
  EXPECT_TRUE(squish::check_base(stem).valid());
}

// A run of reads keeps the base's shared lock from begin_reads to end_reads: a writer of another
// handle waits meanwhile and gets in once it ends; a change through the run's own handle, or
// closing the area, ends the run; a base locked for writing refuses the run as busy.
TEST(Sharing, RunOfReadsHoldsTheSharedLockUntilItEnds) {
  TempDir dir;
  std::string stem = dir.stem("run");
  squish::Kit kit;
  kit.pause = [](uint32_t ms) { return ms; };  // no real waiting needed
  kit.lock_wait_ms = 100;
  squish::kit_start(kit, 1);
  squish::KitArea* a = squish::open_area(kit, stem, squish::kAreaOpenOrCreate, squish::kAreaTypeSquish);
  squish::KitArea* w = squish::open_area(kit, stem, squish::kAreaOpenExisting, squish::kAreaTypeSquish);
  ASSERT_NE(a, nullptr);
  ASSERT_NE(w, nullptr);
  ASSERT_EQ(post(a, header("a", "All", "first"), "one\r"), 0);
  ASSERT_EQ(post(a, header("a", "All", "second"), "two\r"), 0);

  ASSERT_TRUE(squish::begin_reads(a));
  squish::KitMessage* m = squish::open_message(a, squish::kMessageRead, 2);
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(read_text(m), "two\r");
  squish::close_message(m);
  EXPECT_EQ(squish::uid_to_number(a, 1, squish::kUidExact), 1u);
  EXPECT_EQ(post(w, header("w", "All", "kept out"), "three\r"), -1);
  EXPECT_EQ(kit.last_error, squish::KitError::busy);
  squish::end_reads(a);
  EXPECT_EQ(post(w, header("w", "All", "let in"), "three\r"), 0);
  // The run's handle sees what came meanwhile.
  ASSERT_TRUE(squish::begin_reads(a));
  EXPECT_EQ(squish::area_high_message(a), 3u);
  EXPECT_EQ(squish::uid_to_number(a, 3, squish::kUidExact), 3u);

  ASSERT_EQ(post(a, header("a", "All", "own change"), "four\r"), 0);
  EXPECT_EQ(post(w, header("w", "All", "after the change"), "five\r"), 0) << "the change ended the run";
  ASSERT_TRUE(squish::begin_reads(a));
  squish::close_area(a);
  EXPECT_EQ(post(w, header("w", "All", "after the close"), "six\r"), 0) << "closing ended the run";
  EXPECT_EQ(squish::area_high_message(w), 6u);

  Holder other(stem + ".sqd", F_WRLCK);
  ASSERT_TRUE(other.held());
  EXPECT_FALSE(squish::begin_reads(w));
  EXPECT_EQ(kit.last_error, squish::KitError::busy);
}
