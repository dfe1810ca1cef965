// The sysop's command line: one wording per fault, one line and status 1 for each; what the
// commands list and remove; one host per board; where serve listens.
#include <gtest/gtest.h>
#include <algorithm>

#include <cstdio>
#include <fcntl.h>
#include <sqlite3.h>
#include <fstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "board/core/node_folder.h"
#include "board/base/settings.h"
#include "board/front/listen_address.h"
#include "tests/support/serve_fixture.h"

namespace {

using serve_test::quoted;
using serve_test::read_file;

// What one run of the host gave back. The two streams are kept apart so that a test can demand an
// exact fault line on one while the other holds the listing.
struct HostRun {
  // Stays -1 until the shell has run, so a result that was never filled in cannot pass for
  // success.
  int status = -1;
  std::string out;  // standard output
  std::string err;  // standard error
};

// Runs zelvic-host with ARGS (shell words) and INPUT on standard input.
HostRun host(const std::string& args, const std::string& input = "", const std::string& before = "") {
  // ARGS goes to the shell as it stands: a caller quotes each path itself, and may use shell
  // syntax such as $(printf ...) to build an odd name. BEFORE is put straight in front of the
  // program's path, so it must end with a blank, as "env -u NAME " does.
  testing_support::TempDir scratch;
  std::filesystem::path in = scratch.path() / "in", err = scratch.path() / "err";
  // The stream is a temporary, so it is flushed and closed at the end of this statement, before
  // the shell opens the file for reading. Empty INPUT still makes a file, so the host meets end of
  // file at once rather than the terminal of the test run.
  std::ofstream(in) << input;
  testing_support::ShellRun run =
      testing_support::shell(before + ZELVIC_HOST + " " + args + " <" + quoted(in) + " 2>" + quoted(err));
  HostRun r;
  r.status = run.status;
  r.out = std::move(run.out);
  // Read here because the scratch directory goes out of scope when this function returns.
  r.err = read_file(err);
  return r;
}

// Counts line ends, not pieces of text: "a\nb" gives 1 and "a" gives 0. A result of 1 for a fault
// therefore also means that its message ends in a line feed, unless more text follows.
size_t lines(const std::string& s) { return size_t(std::count(s.begin(), s.end(), '\n')); }

// Tests of this fixture share one board, made once for the suite. What a test leaves there is seen
// by those that run after it, so each works with names, folders or libraries that the others do
// not count on.
class Cli : public ::testing::Test {
 protected:
  // Runs once before the first test of the suite. The words with blanks are quoted for the shell,
  // and the identity given here is what later tests look for in control.dat, the log and the user
  // list.
  static void SetUpTestSuite() {
    dir_ = new testing_support::TempDir;
    HostRun r = host("init " + quoted(board()) + " --sysop 'Ann Sysop' --name 'Night Owl BBS' --city Ashby"
                 " --phone 555-0199 --bbs-id OWL");
    ASSERT_EQ(r.status, 0) << r.err;
  }
  static void TearDownTestSuite() { delete dir_; }
  static std::filesystem::path board() { return dir_->path() / "board"; }
  // The board's path as one shell word, for building commands; board() is the plain path, for
  // looking at the files directly.
  static std::string b() { return quoted(board()); }
  static testing_support::TempDir* dir_;
};
testing_support::TempDir* Cli::dir_ = nullptr;

TEST_F(Cli, EachFaultIsOneLineWithStatusOneAndTheSameWordsEverywhere) {
  // Never created by the test, so that the commands below meet a path that does not exist; the
  // checks after the loop make sure that none of them made it.
  std::string nowhere = quoted(dir_->path() / "nowhere");
  // The message holds the path bare, without the shell quotes that the command line needs.
  std::string not_a_board = "zelvic-host: " + (dir_->path() / "nowhere").string() + " is not a board (no board.toml there)";
  // One string shared by several cases: that is how the test holds different commands to the same
  // wording for the same fault.
  std::string no_nobody = "zelvic-host: no user named \"Nobody\" on this board";
  // A directory with something in it (here: a board whose board.toml is gone) is no place for init.
  std::filesystem::create_directories(dir_->path() / "used" / "door");
  testing_support::write_file(dir_->path() / "used" / "door" / "hello.txt", "The sysop's own.\r\n");
  // One faulty command and the beginning of its message. A case may give a short beginning where
  // the rest is left open: for init on the existing board it is just the program's name.
  struct Case {
    std::string args, input;
    std::string line;  // the start of the one line on standard error
  } cases[] = {
      {"user show " + b() + " Nobody", "", no_nobody},
      {"user remove " + b() + " Nobody", "", no_nobody},
      {"user password " + b() + " Nobody", "x\n", no_nobody},
      {"areas " + b() + " 1 --user Nobody", "", no_nobody},
      {"local " + b() + " --user Nobody", "", no_nobody},
      {"mail add " + b() + " --to Nobody --from Ann --subject Hi", "text\n", no_nobody + " (--force"},
      {"user add " + b() + " 'ann sysop'", "pw\n", "zelvic-host: a user named \"ann sysop\" exists already"},
      {"post add " + b() + " 9 --from Ann --subject Hi", "text\n", "zelvic-host: no folder 9 on this board"},
      {"post list " + b() + " 9", "", "zelvic-host: no folder 9 on this board"},
      {"post remove " + b() + " 9 1", "", "zelvic-host: no folder 9 on this board"},
      {"post remove " + b() + " 0 99", "", "zelvic-host: no thread 99 in folder 0"},
      {"file add " + b() + " 64 " + quoted(board() / "board.toml"), "", "zelvic-host: no library 64 on this board"},
      {"file list " + b() + " --library 64", "", "zelvic-host: no library 64 on this board"},
      {"file remove " + b() + " 999", "", "zelvic-host: no file 999 in the catalogue"},
      {"mail remove " + b() + " 999", "", "zelvic-host: no e-mail 999 on this board"},
      {"mail add " + b() + " --to 'Ann Sysop' --from Ann --subject Hi", "", "zelvic-host: no text on standard input"},
      {"post add " + b() + " 0 --from Ann --subject Hi", " \n\n", "zelvic-host: no text on standard input"},
      {"user list " + nowhere, "", not_a_board},
      {"mail list " + nowhere, "", not_a_board},
      {"folder list " + nowhere, "", not_a_board},
      {"who " + nowhere, "", not_a_board},
      {"local " + nowhere, "", not_a_board},
      {"serve " + nowhere, "", not_a_board},
      {"areas " + nowhere + " 1 --user Ann", "", not_a_board},
      {"folder add " + b() + " x General", "", "zelvic-host: NUMBER"},       // not a number
      {"folder add " + b() + " 64 General", "", "zelvic-host: NUMBER"},      // out of range
      {"mail remove " + b() + " 1x", "", "zelvic-host: Could not convert: ID"},
      // A mistyped command is named with the ones there are.
      {"user", "", "zelvic-host: \"user\" needs a sub-command: add, password, list, show, remove, lock, unlock or set"},
      {"user lst " + b(), "", "zelvic-host: no command \"user lst\" (the sub-commands of user are add, password, list, "
                              "show, remove, lock, unlock and set); did you mean \"user list\"?"},
      {"frobnicate", "", "zelvic-host: no command \"frobnicate\" (the commands are init, local, serve"},
      {"sevre " + b(), "", "zelvic-host: no command \"sevre\" (the commands are"},
      {"init " + quoted(dir_->path() / "b3") + " --host-version 6.9", "", "zelvic-host: --host-version: 6.9 not in"},
      {"serve " + b() + " --listen 127.0.0.1:70000", "", "zelvic-host: listen address \"127.0.0.1:70000\": the port"},
      {"serve " + b() + " --listen 127.0.0.1:0", "", "zelvic-host: listen address \"127.0.0.1:0\": the port"},
      {"init " + quoted(dir_->path() / "b2") + " --bbs-id 'OWL BBS'", "", "zelvic-host: the BBS ID has 1 to 8"},
      {"init " + b(), "", "zelvic-host: "},  // a board is there already
      {"init " + quoted(dir_->path() / "used"), "",
       "zelvic-host: " + (dir_->path() / "used").string() + " is not empty (it holds door); init makes a board"},
      // A name a login cannot take: blanks at its ends are not typed, a name holds no line end.
      {"user add " + b() + " ' Jo Caller'", "pw\n", "zelvic-host: a name has no blank at its start or end"},
      {"user add " + b() + " 'Jo Caller '", "pw\n", "zelvic-host: a name has no blank at its start or end"},
      {"user add " + b() + " \"$(printf 'Jo\\nCaller')\"", "pw\n", "zelvic-host: a name has 1 to 31 characters on one line"},
      {"user add " + b() + " ''", "pw\n", "zelvic-host: a name has 1 to 31 characters on one line"},
      {"init " + quoted(dir_->path() / "b2") + " --sysop 'Ann '", "", "zelvic-host: the sysop's name: a name has no blank"},
  };
  // The cases run in order against the same board. Each is expected to be refused, so a later case
  // does not depend on an earlier one having changed anything.
  for (const Case& c : cases) {
    HostRun r = host(c.args, c.input);
    EXPECT_EQ(r.status, 1) << c.args << "\n" << r.err;
    // A usage text or a second message after the fault would raise the count above 1.
    EXPECT_EQ(lines(r.err), 1u) << c.args << "\n" << r.err;
    // rfind with position 0 can match at the very start and nowhere else, so this is a test for
    // "begins with". The arguments are printed on failure because the line number is the same for
    // all cases.
    EXPECT_EQ(r.err.rfind(c.line, 0), 0u) << c.args << "\n" << r.err;
  }
  // Refusal must come before anything is written: neither a mistyped path nor an init with a bad
  // BBS ID or sysop name may leave a directory behind.
  EXPECT_FALSE(std::filesystem::exists(dir_->path() / "nowhere"));
  EXPECT_FALSE(std::filesystem::exists(dir_->path() / "b2"));
  // The directory that was in use keeps its file byte for byte and gets no settings file, so the
  // refused init did not start its work there.
  EXPECT_EQ(read_file(dir_->path() / "used" / "door" / "hello.txt"), "The sysop's own.\r\n");
  EXPECT_FALSE(std::filesystem::exists(dir_->path() / "used" / "board.toml"));
}

// The command init prints to call in works as printed, from a shell, for a name with a blank.
TEST(CliBoard, InitsHintWorksAsPrinted) {
  testing_support::TempDir dir;
  HostRun r = host("init " + quoted(dir.path() / "my board"));
  ASSERT_EQ(r.status, 0) << r.err;
  // The hint is the first line of the output that is indented by two blanks.
  size_t at = r.out.find("\n  ");
  ASSERT_NE(at, std::string::npos) << r.out;
  // The match is three characters long, a line feed and two blanks, so the command starts at at +
  // 3. With at = 10 and the next line feed at 50, the length is 50 - 10 - 3 = 37, which leaves
  // that line feed out.
  std::string line = r.out.substr(at + 3, r.out.find('\n', at + 3) - at - 3);
  // The quote after "local" is the point: without it the shell would split "my board" into two
  // arguments.
  EXPECT_EQ(line.rfind(std::string(ZELVIC_HOST) + " local '", 0), 0u) << line;
  testing_support::TempDir scratch;
  std::ofstream(scratch.path() / "in") << "q\r";
  // The printed line is run unchanged, with nothing but redirections added. The output is dropped,
  // since the exit status alone tells whether the call went through.
  EXPECT_EQ(testing_support::shell(line + " <" + quoted(scratch.path() / "in") + " >/dev/null 2>&1").status, 0) << line;
}

TEST(CliBoard, HostVersionIsTakenInEitherLetterCase) {
  testing_support::TempDir dir;
  ASSERT_EQ(host("init " + quoted(dir.path() / "b") + " --host-version 6.69b").status, 0);
  // Given in lower case, stored in upper case: the settings file holds one spelling whichever was
  // typed.
  EXPECT_NE(read_file(dir.path() / "b" / "board.toml").find("host_version = '6.69B'"), std::string::npos);
}

TEST_F(Cli, VersionAndHelpAreStatusZero) {
  HostRun v = host("--version");
  EXPECT_EQ(v.status, 0);
  // Just the start is compared, so the digits after the first point may change without touching
  // this test.
  EXPECT_EQ(v.out.rfind("zelvic-host 1.", 0), 0u) << v.out;
  EXPECT_EQ(host("--help").status, 0);
}

TEST_F(Cli, InitWritesTheBoardsIdentityAndLocalCallsInItsSysop) {
  std::string control = read_file(board() / "door" / "control.dat");
  // The search for "OWL" respects letter case, so it passes over "Night Owl BBS" and lands on the
  // BBS ID in the fifth line. The cut is made before the line feed that follows, which is why the
  // expected text ends in a bare carriage return.
  EXPECT_EQ(control.substr(0, control.find("\n", control.find("OWL"))),
            "Night Owl BBS\r\nAshby\r\n555-0199\r\nAnn Sysop,Sysop\r\n00000,OWL\r");
  // No --user is given, so the caller must come from the board's settings; the name in the log
  // below shows who it was.
  HostRun r = host("local " + b(), "q\r");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("Version 2.17n"), std::string::npos) << r.out;
  EXPECT_NE(read_file(board() / "host.log").find("Ann Sysop"), std::string::npos);
}

TEST_F(Cli, ListsWhatWasAdded) {
  // Nothing is added in this test: the user, the two folders and the file are what init itself put
  // on the board.
  HostRun users = host("user list " + b());
  EXPECT_EQ(users.status, 0);
  EXPECT_NE(users.out.find("Ann Sysop"), std::string::npos) << users.out;
  // Asked for in lower case, while the line checked below has the name as it was stored: lookup
  // ignores case and output keeps the original spelling.
  HostRun show = host("user show " + b() + " 'ann sysop'");
  EXPECT_NE(show.out.find("Name:        Ann Sysop\n"), std::string::npos) << show.out;
  EXPECT_NE(show.out.find("Password:    set\n"), std::string::npos) << show.out;
  HostRun folders = host("folder list " + b());
  EXPECT_NE(folders.out.find("0       General"), std::string::npos) << folders.out;
  EXPECT_NE(folders.out.find("1       Linux Corner"), std::string::npos) << folders.out;
  HostRun files = host("file list " + b());
  EXPECT_NE(files.out.find("readme.txt"), std::string::npos) << files.out;
}

TEST_F(Cli, RemovingAUserTakesHisMailAndPointersAndSaysWhatStays) {
  // The set-up gives him one of each thing that removal must decide about: mail to him, mail from
  // him, a folder post and echo-area slots. The pointer file follows further down.
  ASSERT_EQ(host("user add " + b() + " 'Jo Caller'", "pw\n").status, 0);
  ASSERT_EQ(host("mail add " + b() + " --to 'jo caller' --from Ann --subject Hi", "hello\n").status, 0);
  ASSERT_EQ(host("mail add " + b() + " --to 'Ann Sysop' --from 'Jo Caller' --subject Re", "back\n").status, 0);
  ASSERT_EQ(host("post add " + b() + " 0 --from 'Jo Caller' --subject Mine", "a post\n").status, 0);
  ASSERT_EQ(host("areas " + b() + " 1 --user 'Jo Caller' --subscribe ZELVIC_CHAT").status, 0);
  HostRun shown = host("user show " + b() + " 'Jo Caller'");
  // 13 is the length of the label with its blanks: "File tag:" is 9 characters and 4 blanks
  // follow. The next line cuts the value at the end of its line.
  std::string tag = shown.out.substr(shown.out.find("File tag:    ") + 13);
  tag = tag.substr(0, tag.find('\n'));
  // The value rests on the sysop being the first user of the shared board and this caller the
  // second. A test that added another user before this one could shift it.
  EXPECT_EQ(tag, "u2");  // every caller has pointer files of his own
  // A stand-alone file written by hand, without a call to the door. Its name is what ties it to
  // the caller, and its contents are not looked at here.
  std::ofstream(board() / "door" / "qhigh" / (tag + ".q")) << "pointers";

  HostRun r = host("user remove " + b() + " 'jo caller'");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("Removed Jo Caller.\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("e-mail to Jo Caller: 1 deleted"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("folder posts by Jo Caller: 1 stay"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("pointer file door/qhigh/u2.q: deleted"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("echo-area slots in"), std::string::npos) << r.out;
  EXPECT_FALSE(std::filesystem::exists(board() / "door" / "qhigh" / "u2.q"));
  // Mail addressed to him is gone, while the two checks that follow show that what he wrote to
  // others stays: his e-mail to the sysop and his post in folder 0.
  EXPECT_EQ(host("mail list " + b() + " --to 'Jo Caller'").out, "");
  EXPECT_NE(host("mail list " + b()).out.find("From: Jo Caller"), std::string::npos);
  EXPECT_NE(host("post list " + b() + " 0").out.find("Mine"), std::string::npos);

  // Added again, he starts afresh: no echo slots of the one before.
  ASSERT_EQ(host("user add " + b() + " 'Jo Caller'", "pw\n").status, 0);
  EXPECT_NE(host("areas " + b() + " 1 --user 'Jo Caller'").out.find("no slots"), std::string::npos);
  // Takes the user off the shared board again, though his post and his e-mail to the sysop remain
  // there for the tests that follow.
  ASSERT_EQ(host("user remove " + b() + " 'Jo Caller'").status, 0);
}

TEST_F(Cli, RemovesPostsMailAndCatalogueEntries) {
  // Folder 1 and the subject "Gone" are this test's own, so the final search for that subject is
  // not disturbed by posts that other tests left in folder 0.
  HostRun posted = host("post add " + b() + " 1 --from Ann --subject Gone", "first\n");
  ASSERT_EQ(posted.status, 0);
  // "Message " is 8 characters long, so the number runs from there to the next blank. In "Message
  // 12 in folder 1" that blank is at 10, and 10 - 8 = 2 characters give "12".
  std::string number = posted.out.substr(8, posted.out.find(' ', 8) - 8);  // "Message N in folder 1"
  ASSERT_EQ(host("post add " + b() + " 1 --from Bo --subject Gone --thread " + number, "second\n").status, 0);
  ASSERT_EQ(host("post add " + b() + " 1 --from Cy --subject Gone --thread " + number, "third\n").status, 0);
  HostRun one = host("post remove " + b() + " 1 " + number + " --response 1");
  EXPECT_EQ(one.status, 0) << one.err;
  std::string listed = host("post list " + b() + " 1").out;
  EXPECT_EQ(listed.find("second"), std::string::npos) << listed;
  // Responses are counted anew after a removal: with the first one gone, Cy's, which was the
  // second, is listed as 1. A script that removes several must therefore not go on using the
  // numbers it read before.
  EXPECT_NE(listed.find("Response 1 by Cy"), std::string::npos) << listed;
  // Follows from that renumbering: one response is left, so there is no number 2 any more.
  EXPECT_EQ(host("post remove " + b() + " 1 " + number + " --response 2").status, 1);
  // Without --response the whole thread goes, the opening message and the response that was left.
  EXPECT_EQ(host("post remove " + b() + " 1 " + number).status, 0);
  EXPECT_EQ(host("post list " + b() + " 1").out.find("Gone"), std::string::npos);

  // Stranger is no user of this board, and mail to an unknown name needs --force. Without it this
  // command would fail as the one to Nobody does.
  HostRun sent = host("mail add " + b() + " --to Stranger --from Ann --subject Hi --force", "x\n");
  ASSERT_EQ(sent.status, 0) << sent.err;
  // The same cut as above with a label of 7 characters: "E-mail 5 to" has its next blank at 8, and
  // 8 - 7 = 1 character gives "5".
  std::string id = sent.out.substr(7, sent.out.find(' ', 7) - 7);  // "E-mail N to ..."
  EXPECT_EQ(host("mail remove " + b() + " " + id).status, 0);
  EXPECT_EQ(host("mail list " + b() + " --to Stranger").out, "");

  // The settings file serves as something to upload because it is sure to exist. Library 3 is
  // listed by itself afterwards, so files in other libraries do not matter.
  HostRun added = host("file add " + b() + " 3 " + quoted(board() / "board.toml") + " --description Settings");
  ASSERT_EQ(added.status, 0) << added.err;
  // Here the number ends at a colon: in "File 12: ..." it is at 7, and 7 - 5 = 2 characters give
  // "12".
  std::string file = added.out.substr(5, added.out.find(':') - 5);  // "File N: ..."
  EXPECT_NE(host("file list " + b() + " --library 3").out.find("board.toml"), std::string::npos);
  EXPECT_EQ(host("file remove " + b() + " " + file).status, 0);
  EXPECT_EQ(host("file list " + b() + " --library 3").out.find("board.toml"), std::string::npos);
}

TEST(CliBoard, ADeletedDatabaseIsNotMadeAnew) {
  testing_support::TempDir dir;
  std::string b = quoted(dir.path() / "b");
  ASSERT_EQ(host("init " + b).status, 0);
  // board.toml stays, so the directory still counts as a board and the commands get as far as
  // looking for the database.
  std::filesystem::remove(dir.path() / "b" / "board.db");
  // Each entry ends with a blank because the quoted path is appended directly.
  for (const char* args : {"user list ", "mail list ", "folder list ", "who ", "local "}) {
    HostRun r = host(args + b);
    EXPECT_EQ(r.status, 1) << args;
    EXPECT_NE(r.err.find("has no board.db"), std::string::npos) << args << r.err;
  }
  // Opening a missing file with SQLite's default flags creates an empty database. That would turn
  // a clear fault into a board that seems to have lost its users, so the file must still be absent
  // after all five commands.
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "b" / "board.db"));
}

// The sysop is the caller `local` takes: removing him is refused unless forced.
TEST(CliBoard, TheSysopIsRemovedOnlyWhenForced) {
  testing_support::TempDir dir;
  std::string b = quoted(dir.path() / "b");
  ASSERT_EQ(host("init " + b + " --sysop 'Ann Sysop'").status, 0);
  HostRun refused = host("user remove " + b + " 'ann sysop'");
  EXPECT_EQ(refused.status, 1);
  // The whole text is compared, not just its start. The name appears as stored, although the
  // command gave it in lower case.
  EXPECT_EQ(refused.err, "zelvic-host: Ann Sysop is the board's sysop (sysop in board.toml, the caller of local); "
                         "name another user there first, or pass --force\n");
  // Proves that the refusal came before any deletion: the sysop can still be called in.
  EXPECT_EQ(host("local " + b, "q\r").status, 0) << "the refused removal changed the board";
  HostRun forced = host("user remove " + b + " 'Ann Sysop' --force");
  EXPECT_EQ(forced.status, 0) << forced.err;
  EXPECT_NE(forced.out.find("board.toml still names Ann Sysop as the sysop"), std::string::npos) << forced.out;
  // The forced removal leaves board.toml alone, so `local` still looks for the old name and fails
  // until the settings name someone else.
  EXPECT_NE(host("local " + b, "q\r").err.find("no user named \"Ann Sysop\""), std::string::npos);
}

// backup copies a board whose files are in use: it waits for a Squish base that another program
// holds locked and copies it whole, and board.db comes through SQLite's online backup while a
// writer holds it.  The copy is a board of its own; a DEST that is there is refused.
TEST(CliBoard, BackupOfABoardInUseIsWholeAndABoardOfItsOwn) {
  testing_support::TempDir dir;
  const auto board = dir.path() / "b", copy = dir.path() / "copy";
  ASSERT_EQ(host("init " + quoted(board)).status, 0);
  ASSERT_EQ(host("user add " + quoted(board) + " 'Jo Caller'", "pw\n").status, 0);
  // The child sends one byte through this pipe once it holds both locks, so the backup cannot
  // start before the board is really in use.
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  pid_t holder = fork();
  // The child leaves through _exit on each path. A plain return would carry on with the parent's
  // test and run its destructors, among them the one of the temporary directory that the parent
  // still needs.
  if (holder == 0) {
    // Holds the base's data file as the kit does while it stores a message, and board.db's
    // write lock, for a moment.
    int fd = open((board / "fidonet" / "linux.sqd").c_str(), O_RDWR);
    // Zeroed on purpose: a length of 0 means up to the end of the file, and locks of this kind
    // require the process field to be 0.
    struct flock fl{};
    fl.l_type = F_WRLCK;
    fl.l_whence = SEEK_SET;
    // A lock of the open file description does not wait here: if the file is taken already, the
    // child gives up and the parent notices.
    if (fd < 0 || fcntl(fd, F_OFD_SETLK, &fl) != 0) _exit(1);
    sqlite3* db = nullptr;
    // BEGIN IMMEDIATE takes the write lock at once, not at the first change. The alias 'held'
    // marks the uncommitted row, so the copy can be searched for it.
    if (sqlite3_open((board / "board.db").c_str(), &db) != SQLITE_OK ||
        sqlite3_exec(db, "BEGIN IMMEDIATE; UPDATE users SET alias='held' WHERE name='Jo Caller'", nullptr, nullptr,
                     nullptr) != SQLITE_OK)
      _exit(1);
    [[maybe_unused]] ssize_t w = write(ready[1], "x", 1);
    // Long enough, at 1.5 seconds, for the backup to start and run into both locks.
    usleep(1500000);
    sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
    sqlite3_close(db);
    _exit(0);
  }
  // The parent must give up its own writing end. Otherwise a child that failed early would leave
  // the read below waiting for ever, where now it returns 0 and the test fails.
  close(ready[1]);
  char c = 0;
  ASSERT_EQ(read(ready[0], &c, 1), 1);
  close(ready[0]);
  HostRun r = host("backup " + quoted(board) + " " + quoted(copy));
  int held = -1;
  // The child is collected before the assertion on the backup, so a failed backup does not leave
  // it behind. A raw status of 0 means that it ended normally with code 0, which it does after
  // holding and releasing both locks.
  waitpid(holder, &held, 0);
  EXPECT_EQ(held, 0);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find(": 2 databases, "), std::string::npos) << r.out;
  // A byte comparison is fair because the child locked the base but wrote nothing to it.
  EXPECT_EQ(read_file(copy / "fidonet" / "linux.sqd"), read_file(board / "fidonet" / "linux.sqd"));
  EXPECT_EQ(testing_support::shell(std::string(SQUISH_CHECK_TOOL) + " " + quoted(copy / "fidonet" / "linux")).status, 0);
  EXPECT_FALSE(std::filesystem::exists(copy / "host.lock"));
  HostRun users = host("user list " + quoted(copy));
  EXPECT_NE(users.out.find("Jo Caller"), std::string::npos) << users.out;
  EXPECT_EQ(users.out.find("held"), std::string::npos) << "a write that was never committed came along";
  // No --sysop was given to init, so this board's sysop goes by the default name, Sysop. Finding
  // the echo area shows that the copy can be used as a board by itself.
  EXPECT_NE(host("areas " + quoted(copy) + " 1 --user Sysop").out.find("ZELVIC_CHAT"), std::string::npos);
  struct stat st{};
  ASSERT_EQ(stat(copy.c_str(), &st), 0);
  // The mask drops the file type and keeps the permission bits. The copy holds the same private
  // data as the board, so the directory and its database must be open to the owner alone.
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  ASSERT_EQ(stat((copy / "board.db").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // The first copy now stands in the way, and the same command must fail rather than write over
  // it.
  HostRun again = host("backup " + quoted(board) + " " + quoted(copy));
  EXPECT_EQ(again.status, 1);
  EXPECT_NE(again.err.find("is there already"), std::string::npos) << again.err;
}

TEST(ListenAddress, PortsAndHosts) {
  // The accepted ports run from 1 to 65535, both ends tested. An IPv6 address needs brackets,
  // which are taken off the host: "[::1]:1" gives "::1", but "::1:2323" is refused because its
  // last colon could belong to the address. The eleven-digit port would not fit in a 32-bit int
  // and must be refused, not wrapped round.
  struct Case {
    const char* text;
    const char* host;  // nullptr: refused
    int port;
  } cases[] = {
      {"127.0.0.1:2323", "127.0.0.1", 2323}, {"localhost:2401", "localhost", 2401}, {"[::1]:1", "::1", 1},
      {"0.0.0.0:65535", "0.0.0.0", 65535},   {"127.0.0.1:65536", nullptr, 0},       {"127.0.0.1:0", nullptr, 0},
      {"127.0.0.1:-5", nullptr, 0},          {"127.0.0.1:23x", nullptr, 0},         {"127.0.0.1", nullptr, 0},
      {":2323", nullptr, 0},                 {"::1:2323", nullptr, 0},              {"127.0.0.1:99999999999", nullptr, 0},
  };
  for (const Case& c : cases) {
    std::string error;
    auto a = board::parse_listen(c.text, error);
    if (!c.host) {
      EXPECT_FALSE(a) << c.text;
      // A refusal must always come with a reason, since serve prints it as its fault line.
      EXPECT_FALSE(error.empty()) << c.text;
      continue;
    }
    ASSERT_TRUE(a) << c.text << ": " << error;
    EXPECT_EQ(a->host, c.host);
    EXPECT_EQ(a->port, c.port);
  }
}

// One host per board, and `who` reads the running one's nodes.
class OneHost : public serve_test::Serve {
 protected:
  // The fixture's start, listening on a host name.
  void start_listening_on(const std::string& name) {
    // Sets the fixture's own port_ and pid_, which is what lets the inherited call() and stop()
    // work with a host started here.
    port_ = serve_test::free_port();
    pid_ = fork();
    if (pid_ == 0) {
      std::string listen = name + ":" + std::to_string(port_);
      int null = open("/dev/null", O_WRONLY);
      // Silences the host's standard output. Its standard error is left as it is, so faults still
      // show in the test run.
      dup2(null, 1);
      execl(ZELVIC_HOST, ZELVIC_HOST, "serve", board().c_str(), "--listen", listen.c_str(), nullptr);
      // Reached just when execl fails, since a successful one does not return. 127 is the shell's
      // code for a command that could not be run.
      _exit(127);
    }
  }
};

TEST_F(OneHost, ASecondHostIsRefusedAndWhoShowsTheNodes) {
  make_board(2);
  std::string b = quoted(board());
  EXPECT_NE(host("who " + b).out.find("No host is running"), std::string::npos);
  start_listening_on("localhost");
  auto caller = call();
  // Waiting for the prompt makes sure that the host is up and a node is taken before the second
  // host and `who` are tried.
  ASSERT_TRUE(caller->wait_for("Name: ")) << caller->screen;

  // A free port of its own, so the refusal must come from the board being in use and not from an
  // address that is taken.
  HostRun r = host("serve " + b + " --listen 127.0.0.1:" + std::to_string(serve_test::free_port()), "q\r");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "zelvic-host: a host is already running " + board().string() +
                       " (serve or local); one host runs a board\n");
  HostRun who = host("who " + b);
  EXPECT_EQ(who.status, 0);
  // Node 0 has a caller who has not given a name yet, so the address stands in the name's place.
  EXPECT_NE(who.out.find("0     (127.0.0.1:"), std::string::npos) << who.out;
  EXPECT_NE(who.out.find("logging in"), std::string::npos) << who.out;

  ASSERT_TRUE(log_in(*caller, "Jo Caller", "pass word 2", false, true));
  // Asked again after the login: the same node must now show the name and the new activity, so
  // `who` reads the present state and not the one from the start of the call.
  who = host("who " + b);
  EXPECT_NE(who.out.find("Jo Caller"), std::string::npos) << who.out;
  EXPECT_NE(who.out.find("in the door"), std::string::npos) << who.out;
  // The caller hangs up before the host is told to stop.
  caller.reset();
  EXPECT_EQ(stop(), 0);
  EXPECT_NE(host("who " + b).out.find("No host is running"), std::string::npos);
  // With the host gone the board is free again.
  HostRun local = host("local " + b, "q\r");
  EXPECT_EQ(local.status, 0) << local.err;
}

}  // namespace

namespace {

// As root the host refuses a board that root owns unless told, and takes the identity of a
// board's own user.
TEST(CliRoot, TheHostDoesNotRunAsRootUnlessTold) {
  testing_support::TempDir dir;
  std::string b = quoted(dir.path() / "a board");
  ASSERT_EQ(host("init " + b).status, 0);
  // The ownership checks need root, to give files away and to be refused for being root. Any other
  // user tests just that a plain call works, and the rest is skipped.
  if (geteuid() != 0) {
    EXPECT_EQ(host("local " + b, "q\r").status, 0);
    return;
  }
  // The variable is taken out of the environment for this command, because a test run as root may
  // have it set, and then there would be no refusal to see.
  HostRun refused = host("local " + b, "q\r", "env -u ZELVIC_HOST_ALLOW_ROOT ");
  EXPECT_NE(refused.err.find("the host does not run as root"), std::string::npos) << refused.err;
  // The command it gives works when pasted: the board's path is one word to the shell.
  EXPECT_NE(refused.err.find("(chown -R USER: " + b + ")"), std::string::npos) << refused.err;
  EXPECT_EQ(host("local " + b + " --allow-root", "q\r").status, 0);

  // A board of its own user (nobody here): the host runs as that user.
  std::filesystem::permissions(dir.path(), std::filesystem::perms::owner_all | std::filesystem::perms::others_exec);
  ASSERT_EQ(std::system(("chown -R 65534:65534 " + b).c_str()), 0);
  HostRun owned = host("local " + b, "q\r", "env -u ZELVIC_HOST_ALLOW_ROOT ");
  EXPECT_EQ(owned.err, "");
  struct stat st{};
  ASSERT_EQ(stat((dir.path() / "a board" / "host.lock").c_str(), &st), 0);
  // The lock file belongs to the board's user, so the host had changed its identity before it made
  // the file.
  EXPECT_EQ(st.st_uid, 65534u);

  // The sysop's commands act as the board's owner too: nothing they make is root's.
  std::filesystem::remove(dir.path() / "a board" / "host.log");
  EXPECT_EQ(host("user add " + b + " 'Jo Caller'", "pw\n", "env -u ZELVIC_HOST_ALLOW_ROOT ").status, 0);
  EXPECT_EQ(host("mail add " + b + " --to 'Jo Caller' --from Sysop --subject Hi", "hello\n",
                 "env -u ZELVIC_HOST_ALLOW_ROOT ").status, 0);
  ASSERT_TRUE(std::filesystem::exists(dir.path() / "a board" / "host.log"));
  for (const auto& entry : std::filesystem::recursive_directory_iterator(dir.path() / "a board")) {
    // lstat looks at the entry itself, so a symbolic link would be judged by its own owner and not
    // by its target's.
    ASSERT_EQ(lstat(entry.path().c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 65534u) << entry.path();
  }

  // A log the host cannot write is told, not passed over.
  ASSERT_EQ(chown((dir.path() / "a board" / "host.log").c_str(), 0, 0), 0);
  HostRun unlogged = host("local " + b, "q\r", "env -u ZELVIC_HOST_ALLOW_ROOT ");
  EXPECT_NE(unlogged.err.find("zelvic-host: cannot open " + (dir.path() / "a board" / "host.log").string() +
                              ": Permission denied; the host's log goes to standard error instead\n"),
            std::string::npos)
      << unlogged.err;
  // The call goes on without the file, and the entries that would have been in it appear on
  // standard error.
  EXPECT_NE(unlogged.err.find("node 0: Sysop is online"), std::string::npos) << unlogged.err;
}

}  // namespace

namespace {

// Packet limits: board.toml's [limits] reach the door as switches, and `user show` and `user set`
// show and change a caller's own, within the board's ceilings.
TEST(CliLimits, TheBoardsLimitsAndACallersOwn) {
  testing_support::TempDir dir;
  const std::filesystem::path board = dir.path() / "board";
  ASSERT_EQ(host("init " + quoted(board)).status, 0);
  const std::string b = quoted(board);
  HostRun none = host("user show " + b + " Sysop");
  EXPECT_NE(none.out.find("Limits:      no limits\n"), std::string::npos) << none.out;
  std::string error;
  auto plain = board::load_settings(board, error);
  ASSERT_TRUE(plain) << error;
  // With no limits set the door gets its name and directory and no switches, which is the baseline
  // for the longer list below.
  EXPECT_EQ(board::door_argv(*plain), (std::vector<std::string>{"qwkdoor", "C:\\DOOR"}));

  // Appended as a new table at the end of the file, so the keys before it keep their own tables.
  std::ofstream(board / "board.toml", std::ios::app) << "\n[limits]\nconference = 500\npacket = 3000\n"
                                                        "ceiling_conference = 1000\nkeep = \"newest\"\n";
  auto settings = board::load_settings(board, error);
  ASSERT_TRUE(settings) << error;
  EXPECT_EQ(board::door_argv(*settings), (std::vector<std::string>{"qwkdoor", "C:\\DOOR", "/maxnumber=500",
                                                                   "/maxpacket=3000", "/ceilnumber=1000",
                                                                   "/keep=newest"}));
  HostRun shown = host("user show " + b + " Sysop");
  EXPECT_NE(shown.out.find("Limits:      500 messages per conference, 3000 messages per packet\n"
                           "  his own:   none (the board's)\n"
                           "  board:     500 messages per conference, 3000 messages per packet; ceilings 1000 "
                           "messages per conference; a cut keeps the newest\n"),
            std::string::npos)
      << shown.out;

  EXPECT_EQ(host("user set " + b + " Sysop --max-number 200 --max-size 512").status, 0);
  // A caller's own limits live in a file named after his tag, one per line, and u1 is the sysop.
  // The limits he did not set are not written.
  EXPECT_EQ(read_file(board / "door" / "qhigh" / "u1.l"), "MAXNUMBER 200\r\nMAXSIZE 512\r\n");
  shown = host("user show " + b + " Sysop");
  // The two sources are merged limit by limit: his 200 replaces the board's 500, the packet limit
  // of 3000 still comes from the board, and the size of 512 KB is his alone.
  EXPECT_NE(shown.out.find("Limits:      200 messages per conference, 3000 messages per packet, 512 KB per packet\n"
                           "  his own:   MAXNUMBER 200;MAXSIZE 512\n"),
            std::string::npos)
      << shown.out;

  // 2000 is above ceiling_conference = 1000. The value is refused outright, not cut down to 1000.
  HostRun over = host("user set " + b + " Sysop --max-number 2000");
  EXPECT_EQ(over.status, 1);
  EXPECT_EQ(over.err, "zelvic-host: --max-number: the board's ceiling is 1000 (board.toml, [limits])\n");
  HostRun word = host("user set " + b + " Sysop --max-packet many");
  EXPECT_EQ(word.status, 1);
  // Neither refused command may touch what was set before.
  EXPECT_EQ(read_file(board / "door" / "qhigh" / "u1.l"), "MAXNUMBER 200\r\nMAXSIZE 512\r\n");  // as it was

  // The word "board" in place of a number drops his own value. When none is left the file itself
  // goes, rather than staying behind empty.
  EXPECT_EQ(host("user set " + b + " Sysop --max-number board --max-size board").status, 0);
  EXPECT_FALSE(std::filesystem::exists(board / "door" / "qhigh" / "u1.l"));

  std::ofstream(board / "board.toml", std::ios::app) << "\n";
  std::string toml = read_file(board / "board.toml");
  // 15 is the length of the text replaced. The result is still valid TOML, so the fault must be
  // found by the check of the value and not by the parser.
  toml.replace(toml.find("keep = \"newest\""), 15, "keep = \"latest\"");
  std::ofstream(board / "board.toml") << toml;
  HostRun bad = host("user show " + b + " Sysop");
  EXPECT_EQ(bad.status, 1);
  EXPECT_EQ(bad.err, "zelvic-host: board.toml: limits.keep must be \"oldest\" or \"newest\"\n");
}

// A board.toml the sysop's edit broke is refused with the line and column where it broke.
TEST(CliSettings, ABrokenBoardTomlIsRefusedWithWhereItBroke) {
  testing_support::TempDir dir;
  const std::filesystem::path board = dir.path() / "board";
  ASSERT_EQ(host("init " + quoted(board)).status, 0);
  std::string toml = read_file(board / "board.toml");
  const size_t line = std::count(toml.begin(), toml.begin() + toml.find("nodes = 4"), '\n') + 1;
  // Taking away the digit leaves "nodes = ", 8 characters, so the value is missing at column 9,
  // the column expected below.
  toml.replace(toml.find("nodes = 4"), 9, "nodes = ");
  std::ofstream(board / "board.toml") << toml;
  HostRun bad = host("user list " + quoted(board));
  EXPECT_EQ(bad.status, 1);
  // The text after the position is left open; the test holds the host to the line and column.
  EXPECT_EQ(bad.err.rfind("zelvic-host: board.toml, line " + std::to_string(line) + " column 9: ", 0), 0u) << bad.err;
}

}  // namespace
