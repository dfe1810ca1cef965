// scripts/crashmail-setup on a board that init made with an identity of its own, and its faults.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include "crashmail.h"
#include "tests/support/door_harness.h"

namespace {

using namespace tosser_test;

// What init is told reaches the echomail side: the origin line of areas.bbs and the tosser's
// SYSOP.
TEST(CrashmailSetup, TheBoardsIdentityReachesTheEchoSide) {
  REQUIRE_CRASHMAIL();
  testing_support::TempDir dir;
  const fs::path board = dir.path() / "board";
  int status = -1;
  // The single quotes keep a value with a space, such as Night Owl BBS, one argument for the
  // shell. Standard error is folded into out, so a failed assertion prints what init complained
  // of.
  std::string out = shell(std::string(ZELVIC_HOST) + " init " + sh_quote(board) +
                              " --name 'Night Owl BBS' --city Ashby --sysop 'Ann Sysop' 2>&1",
                          &status);
  ASSERT_EQ(status, 0) << out;
  std::string areas = read_file(board / "fidonet" / "areas.bbs");
  // The cut is made at the LF and leaves the CR in place, so the expected text ends in \r and the
  // CRLF line end is checked along with the names.
  EXPECT_EQ(areas.substr(0, areas.find('\n')), "Night Owl BBS, Ashby ! Ann Sysop\r") << areas;
  out = shell(std::string(CRASHMAIL_SETUP) + " " + sh_quote(board) + " 2>&1", &status);
  ASSERT_EQ(status, 0) << out;
  EXPECT_NE(out.find("no restart is needed"), std::string::npos) << out;
  std::string prefs = read_file(board / "crashmail" / "crashmail.prefs");
  // The newlines on both sides make this a match of the whole line, so a longer name or a
  // commented-out SYSOP line does not pass.
  EXPECT_NE(prefs.find("\nSYSOP \"Ann Sysop\"\n"), std::string::npos) << prefs;
}

// Each fault is one line on standard error and status 1, like zelvic-host's.
TEST(CrashmailSetup, EachFaultIsOneLineWithStatusOne) {
  REQUIRE_CRASHMAIL();
  testing_support::TempDir dir;
  const std::string board = sh_quote(dir.path() / "board");
  ASSERT_EQ(shell(std::string(ZELVIC_HOST) + " init " + board + " >/dev/null 2>&1"), "");
  struct Case {
    std::string args, says;
  } cases[] = {
      {"", "crashmail-setup: no board given (crashmail-setup --help)"},
      {sh_quote(dir.path() / "nowhere"), "crashmail-setup: " + (dir.path() / "nowhere").string() +
                                             " is not a board (no board.toml there)"},
      {board + " --keep", "crashmail-setup: --keep needs a value (crashmail-setup --help)"},
      {board + " --keep many", "crashmail-setup: --keep takes a number of messages, not \"many\""},
      {board + " --frobnicate", "crashmail-setup: unknown option --frobnicate (crashmail-setup --help)"},
      {board + " --network " + sh_quote(dir.path() / "none"),
       "crashmail-setup: the network directory " + (dir.path() / "none").string() + " is not there"},
  };
  for (const Case& c : cases) {
    int status = -1;
    // The order of the redirections matters: standard error is first pointed at the captured pipe,
    // and only then is standard output sent to /dev/null. The other way round both would be
    // discarded and err would be empty.
    std::string err = shell(std::string(CRASHMAIL_SETUP) + " " + c.args + " 2>&1 >/dev/null", &status);
    EXPECT_EQ(status, 1) << c.args;
    // Comparing the whole text with one newline at its end also fails on a second line.
    EXPECT_EQ(err, c.says + "\n") << c.args;
  }
}

}  // namespace
