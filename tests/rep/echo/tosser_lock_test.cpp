// The tosser's busy file: a *.MSG reply waits while the tosser runs, holds the file while it is
// numbered and written, and a file a killed door left does not stop the next post.
#include <gtest/gtest.h>

#include <thread>

#include <chrono>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include "tests/support/echo_board.h"
#include "echo/tosser_lock.h"

namespace {

using namespace echo_post_test;

class TosserBusy : public EchoBoard {
 protected:
  fs::path busy() { return w() / "cm" / "crashmail.prefs.busy"; }
  run::Door& start_with_busy_file() {
    make_board();
    fs::create_directories(w() / "cm");
    run::Door& d = h.start({"/busy=CM\\CRASHMAIL.PREFS.BUSY", "cfg"});
    EXPECT_EQ(d.tosser_busy, "CM\\CRASHMAIL.PREFS.BUSY");
    return d;
  }
};

TEST_F(TosserBusy, AReplyWaitsWhileTheTosserRunsAndIsKeptWhenItStaysBusy) {
  start_with_busy_file();
  write_file(busy(), "");  // the tosser's own: empty
  EXPECT_EQ(post({reply(65, "while tossing", "x" + kE), reply(69, "squish is not the tosser's", "y" + kE)}),
            rep::Dispatch::unposted);
  EXPECT_EQ(count("Waiting for data file to unlock.\r\n"), 6u) << screen();
  EXPECT_EQ(count("The mail tosser keeps ECHO\\MSGA busy; the reply was not posted.\r\n"), 1u) << screen();
  EXPECT_EQ(listing(area("msga")), std::set<std::string>{});
  EXPECT_TRUE(fs::exists(busy()));
  EXPECT_EQ(read_file(busy()), "");
  // A Squish base is none of the tosser's business.
  EXPECT_TRUE(fs::exists(area("sq") / "base.sqd"));

  fs::remove(busy());
  ASSERT_EQ(post({reply(65, "after the toss", "x" + kE)}), rep::Dispatch::done);
  EXPECT_EQ(count("Waiting for data file to unlock."), 0u);
  EXPECT_EQ(listing(area("msga")), (std::set<std::string>{"2.msg", "zelvic.msg"}));
  EXPECT_FALSE(fs::exists(busy()));
}

TEST_F(TosserBusy, AFileAKilledDoorLeftIsRemovedAndOneALiveDoorHoldsIsWaitedFor) {
  start_with_busy_file();
  write_file(busy(), "qwkdoor 99999\n");  // its door is gone: nobody locks it
  ASSERT_EQ(post({reply(65, "after a killed door", "x" + kE)}), rep::Dispatch::done);
  EXPECT_EQ(count("Waiting for data file to unlock."), 0u) << screen();
  EXPECT_FALSE(fs::exists(busy()));

  // A door killed while it made its busy file leaves only its draft, never an empty busy file
  // (which is the tosser's and would be waited for); the draft goes at the next post, one of a
  // door that still runs stays.
  pid_t dead = ::fork();
  if (dead == 0) ::_exit(0);
  ASSERT_EQ(::waitpid(dead, nullptr, 0), dead);
  const fs::path dead_draft = busy().string() + ".qwkdoor-" + std::to_string(dead);
  const fs::path live_draft = busy().string() + ".qwkdoor-" + std::to_string(::getppid());
  write_file(dead_draft, "");
  write_file(live_draft, "");
  ASSERT_EQ(post({reply(65, "after a door killed while it took the file", "x" + kE)}), rep::Dispatch::done);
  EXPECT_EQ(count("Waiting for data file to unlock."), 0u) << screen();
  EXPECT_FALSE(fs::exists(dead_draft));
  EXPECT_TRUE(fs::exists(live_draft));
  fs::remove(live_draft);
  EXPECT_FALSE(fs::exists(busy()));

  // Another door holds it.
  int ready[2], release[2];
  ASSERT_EQ(::pipe(ready), 0);
  ASSERT_EQ(::pipe(release), 0);
  pid_t other = ::fork();
  if (other == 0) {
    ::close(ready[0]);
    ::close(release[1]);
    echo::TosserLock lock;
    char c = lock.try_take(busy()) ? 'y' : 'n';
    (void)!::write(ready[1], &c, 1);
    (void)!::read(release[0], &c, 1);
    ::_exit(0);
  }
  ::close(ready[1]);
  ::close(release[0]);
  char c = 0;
  ASSERT_EQ(::read(ready[0], &c, 1), 1);
  ASSERT_EQ(c, 'y');
  EXPECT_NE(read_file(busy()).find("qwkdoor"), std::string::npos);
  EXPECT_EQ(post({reply(65, "while another door posts", "x" + kE)}), rep::Dispatch::unposted);
  EXPECT_EQ(count("Waiting for data file to unlock.\r\n"), 6u) << screen();
  ::close(release[1]);
  ASSERT_EQ(::waitpid(other, nullptr, 0), other);
  // It ended without letting go, as a killed door does: the process its hold started removes the
  // file at once, so that the tosser does not wait for it.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (fs::exists(busy()) && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_FALSE(fs::exists(busy()));
  ASSERT_EQ(post({reply(65, "after the other door", "x" + kE)}), rep::Dispatch::done);
  EXPECT_FALSE(fs::exists(busy()));
  EXPECT_EQ(listing(area("msga")), (std::set<std::string>{"2.msg", "3.msg", "4.msg", "zelvic.msg"}));
}

TEST_F(TosserBusy, ABusyFileThatCannotBeMadeKeepsTheReply) {
  start_with_busy_file();
  fs::remove_all(w() / "cm");
  EXPECT_EQ(post({reply(65, "no place for the busy file", "x" + kE)}), rep::Dispatch::unposted);
  EXPECT_EQ(count("Could not open CM\\CRASHMAIL.PREFS.BUSY\r\n"), 1u) << screen();
  EXPECT_EQ(count("Waiting for data file to unlock."), 0u);
  EXPECT_EQ(listing(area("msga")), std::set<std::string>{});
}

TEST(TosserLock, HeldUntilReleasedAndLockedWhileHeld) {
  testing_support::TempDir dir;
  const fs::path busy = dir.path() / "prefs.busy";
  echo::TosserLock a;
  ASSERT_TRUE(a.try_take(busy));
  echo::TosserLock b;
  EXPECT_FALSE(b.try_take(busy));
  EXPECT_EQ(errno, EEXIST);
  int fd = ::open(busy.c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  EXPECT_NE(::flock(fd, LOCK_EX | LOCK_NB), 0);  // what the sysop's `flock -n` sees
  ::close(fd);
  a.release();
  EXPECT_FALSE(fs::exists(busy));
  EXPECT_TRUE(b.try_take(busy));
}

// The tosser looks for its file and then creates it truncating: one that looked just before the
// door made the file takes it over a moment later, and runs.  The door sees its text gone, and
// the file stays the tosser's (removed when its run ends) for every door to wait for.
TEST(TosserLock, AFileTheTosserTookOverIsLeftToIt) {
  testing_support::TempDir dir;
  const fs::path busy = dir.path() / "prefs.busy";
  echo::TosserLock a;
  ASSERT_TRUE(a.try_take(busy));
  EXPECT_TRUE(a.still_held());
  int fd = ::open(busy.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
  ASSERT_GE(fd, 0);
  ::close(fd);
  EXPECT_FALSE(a.still_held());
  a.release();
  EXPECT_TRUE(fs::exists(busy)) << "the tosser's file went while the tosser runs";
  echo::TosserLock b;
  EXPECT_FALSE(b.try_take(busy));
  EXPECT_EQ(errno, EEXIST);
  fs::remove(busy);  // the tosser's run ends
  EXPECT_TRUE(b.try_take(busy));
  EXPECT_TRUE(b.still_held());
}

}  // namespace
