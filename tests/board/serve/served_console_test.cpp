// `zelvic-host local` on a board that `serve` runs: the console calls in through the running
// host's socket and gets a node of its own beside the telnet callers; nobody but the board's
// owner (and root) may use that socket.
#include <gtest/gtest.h>

#include <cstring>
#include <sys/stat.h>
#include <sys/un.h>

#include "tests/support/serve_fixture.h"

namespace {

using namespace serve_test;

struct HostRun {
  int status = -1;
  std::string out;
};

// zelvic-host ARGS with INPUT on standard input (a script, not a terminal); both outputs.
HostRun host(const std::string& args, const std::string& input, const std::filesystem::path& scratch) {
  std::ofstream(scratch / "in", std::ios::binary) << input;
  std::string command = std::string("timeout 60 ") + ZELVIC_HOST + " " + args + " <" + quoted(scratch / "in") + " >" +
                        quoted(scratch / "out") + " 2>&1";
  HostRun r;
  r.status = shell(command);
  r.out = read_file(scratch / "out");
  return r;
}

class ServedConsole : public Serve {
 protected:
  HostRun local(const std::string& flags, const std::string& typed) {
    return host("local " + quoted(board()) + flags, typed, dir_.path());
  }
  std::filesystem::path socket_path() const { return board() / "console.sock"; }
};

// While a telnet caller is in his door, the sysop calls in from the console: his own node (after
// the telnet nodes), his round in the door, his hang-up at the end of his input; the telnet call
// goes on, and the board's lock still keeps a second host off.
TEST_F(ServedConsole, LocalCallsInThroughTheRunningHost) {
  make_board(2);
  set("node_folders", "true");  // the door runs on two nodes at once
  start();
  auto jo = call();
  ASSERT_TRUE(log_in(*jo, "Jo Caller", "pass word 2", false));

  struct stat st{};
  ASSERT_EQ(lstat(socket_path().c_str(), &st), 0);
  EXPECT_TRUE(S_ISSOCK(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  HostRun round = local("", "x\rq\r");
  EXPECT_EQ(round.status, 0) << round.out;
  EXPECT_NE(round.out.find("[Q]uit\r\n: x\r\n[S]et High pointers"), std::string::npos) << round.out;
  EXPECT_NE(round.out.find("Resetting...\r\n"), std::string::npos) << round.out;
  std::string l = log();
  EXPECT_NE(l.find("node 2: Sysop calls in from the console"), std::string::npos) << l;
  EXPECT_NE(l.find("node 2: the door has ended for Sysop"), std::string::npos) << l;

  // Input that ends before the door has asked for anything: a hang-up, the door's exit path.
  HostRun gone = local(" --user 'Jo Caller'", "");
  EXPECT_EQ(gone.status, 0) << gone.out;
  EXPECT_NE(log().find("node 2: the door has ended for Jo Caller"), std::string::npos);

  // Who is no user, or is locked out, is refused with the reason; a second host is still refused.
  HostRun nobody = local(" --user 'No Body'", "q\r");
  EXPECT_EQ(nobody.status, 1);
  EXPECT_NE(nobody.out.find("zelvic-host: no user named \"No Body\" on this board"), std::string::npos) << nobody.out;
  ASSERT_EQ(shell(std::string(ZELVIC_HOST) + " user lock " + quoted(board()) + " 'Jo Caller' >/dev/null"), 0);
  HostRun locked = local(" --user 'Jo Caller'", "q\r");
  EXPECT_EQ(locked.status, 1);
  EXPECT_NE(locked.out.find("Jo Caller is locked out of the board"), std::string::npos) << locked.out;
  // What is no console's hello is refused, and the console is free again for the next.
  {
    int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    std::strncpy(a.sun_path, socket_path().c_str(), sizeof a.sun_path - 1);
    ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    const std::string junk = "GET / HTTP/1.0\n\n";
    ASSERT_EQ(write(fd, junk.data(), junk.size()), ssize_t(junk.size()));
    std::string said;
    char buf[256];
    for (ssize_t got; (got = read(fd, buf, sizeof buf)) > 0;) said.append(buf, size_t(got));
    close(fd);
    EXPECT_EQ(said, "refused that was no console's hello\n");
  }
  HostRun second = host("serve " + quoted(board()) + " --listen 127.0.0.1:" + std::to_string(free_port()), "", dir_.path());
  EXPECT_EQ(second.status, 1);
  EXPECT_NE(second.out.find("one host runs a board"), std::string::npos) << second.out;

  // The telnet caller was not disturbed.
  jo->type("q");
  EXPECT_TRUE(jo->wait_for("Thank you for calling. Goodbye!")) << jo->screen;
  EXPECT_EQ(stop(), 0);
  EXPECT_FALSE(std::filesystem::exists(socket_path())) << "the host leaves no console socket behind";
}

// Another user than the board's owner is refused by the host even when the socket's mode lets
// him connect (someone opened it up); the mode alone keeps him off otherwise.
TEST_F(ServedConsole, AnotherUserIsRefused) {
  // A second user is needed to call in: only root can become one (the suite runs as root, as
  // scripts/test and CI do).
  ASSERT_EQ(geteuid(), 0u) << "this test calls in as another user, which needs root: run the suite as root";
  make_board(1);
  start();
  // The way to the socket is open to him; the socket itself, as someone opened it up.
  for (const auto& d : {dir_.path(), board()})
    std::filesystem::permissions(d, std::filesystem::perms::others_exec, std::filesystem::perm_options::add);
  ASSERT_EQ(chmod(socket_path().c_str(), 0666), 0);
  int answer[2];
  ASSERT_EQ(pipe(answer), 0);
  pid_t child = fork();
  if (child == 0) {
    close(answer[0]);
    if (setgid(65534) != 0 || setuid(65534) != 0) _exit(2);
    int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    std::strncpy(a.sun_path, socket_path().c_str(), sizeof a.sun_path - 1);
    if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) _exit(3);
    // The host may refuse him before the hello is out (at the connection): the answer is read
    // either way.
    const std::string hello = "zelvic-console 1\nuser Sysop\nterminal 0\ntext cp437\n\nq\r";
    [[maybe_unused]] ssize_t sent = send(fd, hello.data(), hello.size(), MSG_NOSIGNAL);
    char buf[512];
    ssize_t got;
    while ((got = read(fd, buf, sizeof buf)) > 0)
      if (write(answer[1], buf, size_t(got)) != got) _exit(5);
    _exit(0);
  }
  close(answer[1]);
  std::string said;
  char buf[512];
  for (ssize_t got; (got = read(answer[0], buf, sizeof buf)) > 0;) said.append(buf, size_t(got));
  close(answer[0]);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(said, "refused the console of this board is its owner's\n");
  EXPECT_NE(log().find("a console call from user id 65534 was refused"), std::string::npos) << log();
  EXPECT_EQ(log().find("calls in from the console"), std::string::npos);
  EXPECT_EQ(stop(), 0);
}

// zelvic-host kick ends the console's call as it ends a telnet caller's.
TEST_F(ServedConsole, KickEndsTheConsoleCall) {
  make_board(1);
  start();
  // A console whose input stays open: the call lasts until the sysop ends it.
  pid_t console = fork();
  if (console == 0) {
    int null = open("/dev/null", O_WRONLY);
    dup2(null, 1);
    dup2(null, 2);
    int pipe_fds[2];
    if (pipe(pipe_fds) != 0) _exit(2);
    dup2(pipe_fds[0], 0);  // the write end stays open in this process: no end of input
    execl(ZELVIC_HOST, ZELVIC_HOST, "local", board().c_str(), nullptr);
    _exit(127);
  }
  auto until = Clock::now() + kWait;
  while (log().find("node 1: Sysop is in the door") == std::string::npos && Clock::now() < until) usleep(20000);
  ASSERT_NE(log().find("node 1: Sysop is in the door"), std::string::npos) << log();
  HostRun kick = host("kick " + quoted(board()) + " 1", "", dir_.path());
  EXPECT_EQ(kick.status, 0) << kick.out;
  EXPECT_NE(kick.out.find("Node 1: the call of Sysop (console) has ended."), std::string::npos) << kick.out;
  int status = -1;
  EXPECT_EQ(waitpid(console, &status, 0), console);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_NE(log().find("node 1: the sysop ends the call of Sysop (zelvic-host kick)"), std::string::npos) << log();
  EXPECT_EQ(stop(), 0);
}

// A host that goes while the console is in the door (here: killed) ends the console's call, and
// the console says so with status 1 instead of ending as a call the host ended.
TEST_F(ServedConsole, AHostThatGoesIsToldOnTheConsole) {
  make_board(1);
  start();
  const std::filesystem::path err = dir_.path() / "console.err";
  pid_t console = fork();
  if (console == 0) {
    int null = open("/dev/null", O_WRONLY);
    int to = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(null, 1);
    dup2(to, 2);
    int pipe_fds[2];
    if (pipe(pipe_fds) != 0) _exit(2);
    dup2(pipe_fds[0], 0);  // no end of input: only the host ends this call
    execl(ZELVIC_HOST, ZELVIC_HOST, "local", board().c_str(), nullptr);
    _exit(127);
  }
  auto until = Clock::now() + kWait;
  while (log().find("node 1: Sysop is in the door") == std::string::npos && Clock::now() < until) usleep(20000);
  ASSERT_NE(log().find("node 1: Sysop is in the door"), std::string::npos) << log();
  kill(pid_, SIGKILL);
  waitpid(pid_, nullptr, 0);
  pid_ = -1;
  int status = -1;
  EXPECT_EQ(waitpid(console, &status, 0), console);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status;
  EXPECT_NE(read_file(err).find("has gone, ending the call (host.log says why)"), std::string::npos) << read_file(err);
}

}  // namespace
