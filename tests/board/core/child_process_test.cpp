// The host's owners of its children and descriptors: nothing they own outlives them.
#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include "board/core/child_process.h"
#include "board/core/spawn.h"
#include "util/unique_fd.h"

namespace board {
namespace {

// A child that sleeps until it is killed.
pid_t sleeper() {
  pid_t pid = fork();
  if (pid == 0) {
    execlp("sleep", "sleep", "60", static_cast<char*>(nullptr));
    _exit(127);
  }
  return pid;
}

bool reaped(pid_t pid) { return waitpid(pid, nullptr, WNOHANG) == -1 && errno == ECHILD; }

TEST(ChildProcess, ARunningChildIsKilledAndReapedWithItsOwnerAndAMoveHandsItOn) {
  pid_t pid = sleeper();
  ASSERT_GT(pid, 0);
  {
    ChildProcess outer;
    {
      ChildProcess inner(pid, ChildProcess::Reach::process);
      outer = std::move(inner);
      EXPECT_FALSE(inner.running());
    }
    EXPECT_TRUE(outer.running());  // the moved-from owner let nothing go
    EXPECT_EQ(kill(pid, 0), 0);
  }
  EXPECT_TRUE(reaped(pid));
}

TEST(ChildProcess, PollAnswersTheStatusOnceAndKeepsThePid) {
  pid_t pid = fork();
  if (pid == 0) _exit(3);
  ASSERT_GT(pid, 0);
  ChildProcess child(pid, ChildProcess::Reach::process);
  std::optional<int> status;
  while (!(status = child.poll())) usleep(1000);
  ASSERT_TRUE(WIFEXITED(*status));
  EXPECT_EQ(WEXITSTATUS(*status), 3);
  EXPECT_FALSE(child.running());
  EXPECT_FALSE(child.poll());
  EXPECT_FALSE(child.wait());
  EXPECT_EQ(child.pid(), pid);
  child.signal(SIGKILL);  // nothing to reach any more
}

TEST(ChildProcess, AGroupsOwnerStopsWhatTheChildStartedToo) {
  // The test takes the orphans, so that it sees the grandchild's end.
  ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
  int pipe_fds[2];
  ASSERT_EQ(pipe(pipe_fds), 0);
  pid_t pid = fork();
  if (pid == 0) {
    setsid();
    pid_t grandchild = sleeper();
    [[maybe_unused]] ssize_t w = write(pipe_fds[1], &grandchild, sizeof grandchild);
    pause();
    _exit(0);
  }
  ASSERT_GT(pid, 0);
  pid_t grandchild = -1;
  ASSERT_EQ(read(pipe_fds[0], &grandchild, sizeof grandchild), ssize_t(sizeof grandchild));
  close(pipe_fds[0]);
  close(pipe_fds[1]);
  { ChildProcess child(pid, ChildProcess::Reach::group); }
  EXPECT_TRUE(reaped(pid));
  int status = 0;
  ASSERT_EQ(waitpid(grandchild, &status, 0), grandchild);
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
}

TEST(UniqueFd, TheDescriptorClosesWithItsLastOwner) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  close(fds[1]);
  {
    util::UniqueFd outer;
    {
      util::UniqueFd inner(fds[0]);
      outer = std::move(inner);
      EXPECT_FALSE(inner.open());
    }
    EXPECT_NE(fcntl(fds[0], F_GETFD), -1);
  }
  EXPECT_EQ(fcntl(fds[0], F_GETFD), -1);
  EXPECT_EQ(errno, EBADF);
}

}  // namespace
}  // namespace board

namespace board {
namespace {

// A program the host starts holds none of the host's descriptors but the three it is given,
// however high their numbers (a host serving many callers has numbers past 1024).
TEST(SpawnChild, TheChildHoldsNoneOfTheHostsDescriptors) {
  int low = open("/dev/null", O_RDONLY | O_CLOEXEC);
  ASSERT_GE(low, 0);
  const int high = 1500;
  ASSERT_EQ(dup2(low, high), high);  // no O_CLOEXEC: only the host's closing keeps it from the child
  int in = open("/dev/null", O_RDONLY);
  pid_t pid = spawn_child(
      [&] { return fcntl(low, F_GETFD) == -1 && fcntl(high, F_GETFD) == -1 && fcntl(0, F_GETFD) != -1 ? 0 : 1; },
      "/", in, 2, 2, 0);
  ASSERT_GT(pid, 0);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "a descriptor of the host reached the child";
  close(high);
  close(low);
  close(in);
}

}  // namespace
}  // namespace board
