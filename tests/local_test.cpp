// The host process with the real door programs as its tasks.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sys/wait.h>

#include "board/user_store.h"
#include "door_harness.h"

namespace {

// Outcome of one command run by shell(). The status is the exit code, or -1 when the command could
// not be started or a signal ended it.
struct ShellRun {
  int status;
  std::string out;
};

// Collects the standard output of the command alone, so callers that also want error text append
// 2>&1 themselves. The pipe is read to its end before pclose, so a long output cannot block the
// command while this side waits for it.
ShellRun shell(const std::string& command) {
  ShellRun r{-1, {}};
  FILE* p = popen(command.c_str(), "r");
  if (!p) return r;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) r.out.append(buf, n);
  int status = pclose(p);
  r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return r;
}

// Single quotes keep blanks in a path from splitting the argument. The path itself must hold no
// single quote.
std::string quoted(const std::filesystem::path& p) { return "'" + p.string() + "'"; }

// Each test gets its own temporary directory, and init() has to make the board in it before call()
// can use it.
class LocalNode : public ::testing::Test {
 protected:
  ShellRun init(const std::string& flags) {
    return shell(std::string(ZELVIC_HOST) + " init " + quoted(board()) + " " + flags + " 2>&1");
  }
  // The keys are printf's format inside single quotes: "\\r" here reaches printf as \r and becomes
  // a carriage return, while a % or a quote would be misread. Input ends after the last key, and
  // timeout stops a run that still waits after 60 seconds.
  ShellRun call(const std::string& typed) {
    return shell("printf '" + typed + "' | timeout 60 " + ZELVIC_HOST + " local " + quoted(board()) + " 2>&1");
  }
  std::filesystem::path board() const { return dir.path() / "board"; }
  testing_support::TempDir dir;
};

TEST_F(LocalNode, SysopReachesTheMenuAndQuits) {
  ASSERT_EQ(init("").status, 0);
  ShellRun r = call("x\\rq\\r");
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.out.find("Version 2.17n 7.0, Nov 27 1994\r\n"), std::string::npos) << r.out;
  // An x is no menu choice: it is echoed and the menu comes again, and the q after it then quits.
  EXPECT_NE(r.out.find("[Q]uit\r\n: x\r\n[S]et High pointers"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("Resetting...\r\n"), std::string::npos);
}

TEST_F(LocalNode, DownloadWithARelativeBoardPath) {
  ASSERT_EQ(init("").status, 0);
  // The command changes into the parent directory first, so that plain "board" names the board.
  ShellRun r = shell("cd " + quoted(dir.path()) + " && printf 'd\\ry\\ry\\rn\\rn\\rz\\rn\\ry\\rq\\r' | timeout 60 " +
                     ZELVIC_HOST + " local board 2>&1");
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.out.find("saved in the board's downloads folder"), std::string::npos) << r.out;
  ShellRun listing = shell("unzip -Z1 " + quoted(board() / "downloads" / "zelvic.qwk"));
  for (const char* name : {"messages.dat", "control.dat", "000.ndx", "001.ndx", "personal.ndx", "door.id"})
    EXPECT_NE(listing.out.find(name), std::string::npos) << name << "\n" << listing.out;
  // The pointers were set: the next download finds no new e-mail.
  ShellRun again = call("d\\ry\\rn\\rn\\rn\\rq\\rq\\r");
  EXPECT_NE(again.out.find("0 New Email Records retrieved."), std::string::npos) << again.out;
}

TEST_F(LocalNode, EndOfInputHangsUp) {
  ASSERT_EQ(init("--host-version 6.69B --user 'Jo Caller'").status, 0);
  // The name differs in case from the one given to init, and the input ends after d with no q to
  // leave the menu.
  ShellRun r = shell("printf 'd\\r' | timeout 60 " + std::string(ZELVIC_HOST) + " local " + quoted(board()) +
                " --user 'jo caller' 2>&1");
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.out.find("Version 2.17n 6.69B"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("Resetting"), std::string::npos);
}

TEST_F(LocalNode, OldBuildRefusesNewerHost) {
  ASSERT_EQ(init("--host-version 6.69B").status, 0);
  // The sysop set the version text the host answers.
  std::string toml;
  {
    std::ifstream in(board() / "board.toml");
    toml.assign(std::istreambuf_iterator<char>(in), {});
  }
  // 22 is the length of the text replaced: 15 characters up to the opening quote and 7 for '6.69B'
  // with its quotes. If init wrote the line differently, find gives npos and replace throws, so
  // the test cannot pass by accident.
  toml.replace(toml.find("version_text = '6.69B'"), 22, "version_text = '7.1'");
  // The temporary stream closes at the end of this statement, so the new text is on disk before
  // call() starts the host.
  std::ofstream(board() / "board.toml") << toml;
  ShellRun r = call("q\\r");
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.out.find("This QWK version requires Zelvic V6.69B or below\r\n"), std::string::npos) << r.out;
}

TEST_F(LocalNode, DoorsWithoutHost) {
  for (auto [door, text] : {std::pair{QWKDOOR_70, "Zelvic BBS 7.0 not running.\n"},
                            std::pair{QWKDOOR_669B, "Zelvic BBS not running.\n"}}) {
    // The variable is removed in case the tests themselves run where it is set.
    ShellRun r = shell(std::string("env -u ZELVIC_TASK ") + door);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, text);
  }
}

TEST_F(LocalNode, SysopRestrictsFoldersAndLibraries) {
  ASSERT_EQ(init("").status, 0);
  std::string set = std::string(ZELVIC_HOST) + " user set " + quoted(board()) + " Sysop ";
  EXPECT_EQ(shell(set + "--folders 0,2-4 --skip 3 --libraries '' 2>&1").status, 0);
  // One past the last bit of a 64-bit mask, a range without an end, a word for a number, and a
  // range running backwards.
  for (const char* bad : {"--folders 64", "--skip 1-", "--libraries x", "--folders 5-2"})
    EXPECT_NE(shell(set + bad + " 2>&1").status, 0) << bad;
  std::string error;
  auto store = board::UserStore::open(board(), error);
  ASSERT_TRUE(store) << error;
  auto u = store->find("sysop");
  ASSERT_TRUE(u);
  // Folders 0 and 2 to 4 set bits 0, 2, 3 and 4, which is 0b11101; skipping folder 3 sets 0b1000.
  // These are the values of the first command, so the refused ones changed nothing.
  EXPECT_EQ(u->folder_access, 0b11101u);
  EXPECT_EQ(u->folder_skip, 0b1000u);
  EXPECT_EQ(u->library_access, 0u);
}

TEST_F(LocalNode, UnknownUserIsRefused) {
  ASSERT_EQ(init("").status, 0);
  ShellRun r = shell(std::string(ZELVIC_HOST) + " local " + quoted(board()) + " --user Nobody </dev/null 2>&1");
  EXPECT_NE(r.status, 0);
  EXPECT_NE(r.out.find("no user named"), std::string::npos);
}

}  // namespace
