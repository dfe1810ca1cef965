// The real zelvic-host serve with the real door, called over loopback telnet by a scripted caller
// built on the same protocol library: logins, several nodes, hang-ups and the shut-down.
#include <gtest/gtest.h>

#include <sqlite3.h>

#include <regex>

#include "board/data/user_store.h"
#include "tests/support/serve_fixture.h"

namespace {

using namespace serve_test;

TEST_F(Serve, CallerLogsInReachesTheMenuAndQuits) {
  make_board(4);
  start();
  auto c = call();
  ASSERT_TRUE(c->connected());
  ASSERT_TRUE(log_in(*c, "sysop", "sysop", true)) << c->screen;
  EXPECT_TRUE(c->board_echoes);
  // The name is echoed, the password is not; the standard menu follows the answer "n".
  EXPECT_NE(c->screen.find("Name: sysop\r\nPassword: \r\nANSI graphics (y/N)? n\r\n"), std::string::npos) << c->screen;
  EXPECT_EQ(c->screen.find("\x1b[2J"), std::string::npos);
  c->type("q");
  EXPECT_TRUE(c->wait_for("Resetting...\r\n"));
  EXPECT_TRUE(c->wait_for("Goodbye"));
  EXPECT_TRUE(c->wait_closed());

  // A user whose screen is set is not asked and gets the ANSI menu.
  auto jo = call();
  ASSERT_TRUE(log_in(*jo, "jo caller", "pass word 2", false)) << jo->screen;
  EXPECT_EQ(jo->screen.find("ANSI graphics"), std::string::npos);
  jo->type("q");
  EXPECT_TRUE(jo->wait_closed());

  EXPECT_EQ(stop(), 0);
  std::string l = log();
  EXPECT_NE(l.find("node 0: Sysop logged in from 127.0.0.1"), std::string::npos) << l;
  EXPECT_NE(l.find(": Jo Caller is in the door (qwkdoor"), std::string::npos) << l;
  EXPECT_NE(l.find("node 0: the door (task 1) ended: the caller quit"), std::string::npos) << l;
  EXPECT_EQ(l.find("pass word"), std::string::npos);
}

// door_command is read for each door the host starts: a change made while the board runs
// (crashmail-setup adds /busy=) holds from the next caller on, without a restart.
TEST_F(Serve, AChangedDoorCommandHoldsFromTheNextCaller) {
  make_board(2);
  start();
  auto before = call();
  ASSERT_TRUE(log_in(*before, "jo caller", "pass word 2", false)) << before->screen;
  before->type("q");
  ASSERT_TRUE(before->wait_closed());

  std::string toml = read_file(board() / "board.toml");
  const std::string plain = "door_command = 'qwkdoor C:\\DOOR'";
  ASSERT_NE(toml.find(plain), std::string::npos) << toml;
  set("door_command", "'qwkdoor /posted=9 C:\\DOOR'");
  auto after = call();
  ASSERT_TRUE(log_in(*after, "jo caller", "pass word 2", false)) << after->screen;
  after->type("q");
  ASSERT_TRUE(after->wait_closed());
  EXPECT_EQ(stop(), 0);
  std::string l = log();
  EXPECT_NE(l.find("door_command in board.toml is now: qwkdoor /posted=9 C:\\DOOR\n"), std::string::npos) << l;
  EXPECT_NE(l.find("Jo Caller is in the door (qwkdoor /posted=9 C:\\DOOR, task 2)"), std::string::npos) << l;
}

// The sysop's console for a running board: a locked user is refused at login with one line, the
// calls are counted, kick ends a call in the door through the door's exit path, and SIGHUP has
// the host open host.log anew after a rotation moved it away.
TEST_F(Serve, LockKickAndTheLogOpenedAnew) {
  make_board(2);
  const std::string b = quoted(board());
  const std::string host = ZELVIC_HOST;
  start();
  ASSERT_EQ(shell(host + " user lock " + b + " 'jo caller' >/dev/null"), 0);
  auto locked = call();
  ASSERT_TRUE(locked->wait_for("Name: "));
  locked->type("Jo Caller");
  ASSERT_TRUE(locked->wait_for("Password: "));
  locked->type("pass word 2");
  EXPECT_TRUE(locked->wait_for("Your account is locked. Please contact the sysop.\r\n")) << locked->screen;
  EXPECT_TRUE(locked->wait_closed());
  ASSERT_EQ(shell(host + " user unlock " + b + " 'jo caller' >/dev/null"), 0);

  auto jo = call();
  ASSERT_TRUE(log_in(*jo, "jo caller", "pass word 2", false)) << jo->screen;
  testing_support::TempDir scratch;
  const auto out = scratch.path() / "out";
  ASSERT_EQ(shell(host + " kick " + b + " 0 >" + quoted(out) + " 2>&1"), 0) << read_file(out);
  EXPECT_EQ(read_file(out), "Node 0: the call of Jo Caller has ended.\n");
  EXPECT_TRUE(jo->wait_for("The sysop has ended your call.")) << jo->screen;
  EXPECT_TRUE(jo->wait_for("Goodbye")) << jo->screen;
  EXPECT_TRUE(jo->wait_closed());
  EXPECT_NE(shell(host + " kick " + b + " 0 2>/dev/null"), 0) << "a free node";

  std::filesystem::rename(board() / "host.log", board() / "host.log.1");
  kill(pid_, SIGHUP);
  for (int i = 0; i < 200 && log().find("host.log opened anew") == std::string::npos; ++i) usleep(20000);
  EXPECT_EQ(stop(), 0);
  const std::string before = read_file(board() / "host.log.1"), after = log();
  EXPECT_NE(before.find("node 0: Jo Caller is locked (zelvic-host user unlock); the login from"), std::string::npos)
      << before;
  EXPECT_NE(before.find("node 0: the sysop ends the call of Jo Caller (zelvic-host kick)"), std::string::npos) << before;
  EXPECT_NE(before.find("node 0: the door (task 1) ended: the caller hung up"), std::string::npos) << before;
  EXPECT_NE(after.find("host.log opened anew (SIGHUP)"), std::string::npos) << after;
  EXPECT_NE(after.find("the board is down"), std::string::npos) << after;

  // One call was counted (the refused one is not).
  ASSERT_EQ(shell(host + " user show " + b + " 'jo caller' >" + quoted(out)), 0);
  EXPECT_NE(read_file(out).find("Calls:       1\n"), std::string::npos) << read_file(out);
  EXPECT_EQ(read_file(out).find("Last call:   never"), std::string::npos) << read_file(out);
}

TEST_F(Serve, WrongPasswordsAndUnknownNamesGetOneAnswerAndThreeEndTheCall) {
  make_board(1);
  set("login_delay_ms", "50");  // the waits after failed logins are tested on their own
  start();
  auto c = call();
  const std::pair<const char*, const char*> tries[] = {
      {"Sysop", "not it"}, {"Nobody Here", "sysop"}, {"Jo Caller", "sysop"}};
  for (auto [name, password] : tries) {
    ASSERT_TRUE(c->wait_for("Name: ")) << name;
    c->type(name);
    ASSERT_TRUE(c->wait_for("Password: ")) << name;
    c->type(password);
    ASSERT_TRUE(c->wait_for("\r\nWrong name or password.\r\n")) << name << "\n" << c->screen;
  }
  EXPECT_TRUE(c->wait_for("Too many tries. Goodbye.\r\n"));
  EXPECT_TRUE(c->wait_closed());
  EXPECT_EQ(c->screen.find("Resetting"), std::string::npos);

  // The node is free again for the right password.
  auto next = call();
  EXPECT_TRUE(log_in(*next, "Sysop", "sysop", true)) << next->screen;
  EXPECT_EQ(stop(), 0);
  std::string l = log();
  // Each refusal names the user tried; no password, and no name that is no user's (it may be a
  // password typed a line early), reaches the log.
  for (const char* refused : {R"(login refused for "Sysop" from 127\.0\.0\.1:[0-9]+ \(try 1\)\n)",
                              R"(login refused for a name that is no user's from 127\.0\.0\.1:[0-9]+ \(try 2\): no such user\n)",
                              R"(login refused for "Jo Caller" from 127\.0\.0\.1:[0-9]+ \(try 3\)\n)"})
    EXPECT_TRUE(std::regex_search(l, std::regex(refused))) << refused << "\n" << l;
  EXPECT_EQ(l.find("not it"), std::string::npos);
  EXPECT_EQ(l.find("Nobody Here"), std::string::npos);
  EXPECT_EQ(l.find("pass word"), std::string::npos);
}

TEST_F(Serve, SecondCallerFindsTheDoorInUseAndAFullBoardTurnsCallersAway) {
  make_board(2);
  start();
  auto first = call();
  ASSERT_TRUE(log_in(*first, "Sysop", "sysop", true)) << first->screen;

  auto second = call();
  ASSERT_TRUE(second->wait_for("Zelvic BBS, node 1\r\n"));
  ASSERT_TRUE(second->wait_for("Name: "));
  second->type("Jo Caller");
  ASSERT_TRUE(second->wait_for("Password: "));
  second->type("pass word 2");
  EXPECT_TRUE(second->wait_for("The Zelvic QWK door is currently in use.\r\n")) << second->screen;
  EXPECT_TRUE(second->wait_for("Goodbye"));
  EXPECT_TRUE(second->wait_closed());

  // Both nodes taken (one in the door, one at the login): a third call takes the place of the one
  // at the login.
  auto waiting = call();
  ASSERT_TRUE(waiting->wait_for("node 1\r\n\r\nName: "));
  auto third = call();
  ASSERT_TRUE(third->wait_for("node 1\r\n\r\nName: ")) << third->screen;
  EXPECT_TRUE(waiting->wait_for("Another call needs this node. Please call again later.\r\n")) << waiting->screen;
  EXPECT_TRUE(waiting->wait_closed());
  // Once both nodes are logged-in callers', a further call is told the board is busy and let go.
  third->type("Sysop");
  ASSERT_TRUE(third->wait_for("Password: "));
  third->type("sysop");
  ASSERT_TRUE(third->wait_for("ANSI graphics (y/N)? "));
  auto fourth = call();
  EXPECT_TRUE(fourth->wait_for("All nodes of this board are busy.")) << fourth->screen;
  EXPECT_TRUE(fourth->wait_closed());

  // The first caller was not disturbed.
  first->type("x");
  EXPECT_TRUE(first->wait_for("[Q]uit\r\n: ")) << first->screen;
  first->type("q");
  EXPECT_TRUE(first->wait_for("Resetting...\r\n"));
  EXPECT_EQ(stop(), 0);
  std::string l = log();
  EXPECT_NE(l.find("node 1: the door (task 2) ended: the door was in use on another node"), std::string::npos) << l;
}

TEST_F(Serve, CallerWhoDropsTheLineMidMenuLeavesTheNodeFree) {
  make_board(1);
  start();
  auto gone = call();
  ASSERT_TRUE(log_in(*gone, "Sysop", "sysop", true)) << gone->screen;
  gone->hang_up();

  // The door gets reply 8 and ends; until then the one node is busy.
  bool in = false;
  for (int attempt = 0; attempt < 40 && !in; ++attempt) {
    auto next = call();
    // A busy board hangs up without asking for a name.
    if (!next->wait_for("Name: ")) {
      EXPECT_NE(next->screen.find("All nodes of this board are busy."), std::string::npos) << next->screen;
      usleep(250000);
      continue;
    }
    in = log_in(*next, "Jo Caller", "pass word 2", false, true);
    // The lock of the door that lost its caller is gone with it.
    EXPECT_EQ(next->screen.find("currently in use"), std::string::npos) << next->screen;
  }
  EXPECT_TRUE(in);
  EXPECT_EQ(stop(), 0);
  std::string l = log();
  EXPECT_NE(l.find("node 0: Sysop dropped the connection"), std::string::npos) << l;
  EXPECT_NE(l.find("node 0: the door (task 1) ended: the caller hung up"), std::string::npos) << l;
}

TEST_F(Serve, SigtermTellsEveryCallerAndEndsEveryDoor) {
  make_board(3);
  start();
  auto in_door = call();
  ASSERT_TRUE(log_in(*in_door, "Sysop", "sysop", true)) << in_door->screen;
  auto at_login = call();
  ASSERT_TRUE(at_login->wait_for("Name: "));

  EXPECT_EQ(stop(), 0);
  for (Caller* c : {in_door.get(), at_login.get()}) {
    EXPECT_TRUE(c->wait_for("The board is going down.")) << c->screen;
    EXPECT_TRUE(c->wait_closed());
  }
  std::string l = log();
  EXPECT_NE(l.find("node 0: the door (task 1) ended: "), std::string::npos) << l;
  EXPECT_NE(l.find("the board is down"), std::string::npos) << l;
  std::string error;
  auto store = board::UserStore::open(board(), error);
  ASSERT_TRUE(store) << error;
  EXPECT_EQ(store->names(), (std::vector<std::string>{"Sysop", "Jo Caller"}));
}

// A board.db made before passwords existed opens, keeps its users and takes a password.
TEST(UserStoreMigration, OldDatabaseGainsTheNewColumns) {
  testing_support::TempDir dir;
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open((dir.path() / "board.db").c_str(), &db), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(db,
                         "CREATE TABLE users (name TEXT NOT NULL UNIQUE COLLATE NOCASE, alias TEXT NOT NULL DEFAULT '', "
                         "screen_mode INTEGER NOT NULL DEFAULT 0, msgbase_date INTEGER NOT NULL DEFAULT 0, "
                         "msgbase_time INTEGER NOT NULL DEFAULT 0, bulletin_time INTEGER NOT NULL DEFAULT 0, "
                         "files_date INTEGER NOT NULL DEFAULT 0, folder_access INTEGER NOT NULL DEFAULT -1, "
                         "folder_skip INTEGER NOT NULL DEFAULT 0, library_access INTEGER NOT NULL DEFAULT -1, "
                         "user_flags INTEGER NOT NULL DEFAULT 0, file_tag TEXT NOT NULL DEFAULT '');"
                         "INSERT INTO users (name, screen_mode, msgbase_date) VALUES ('Old Timer', 1, 40000);",
                         nullptr, nullptr, nullptr),
            SQLITE_OK);
  sqlite3_close(db);

  for (int open = 0; open < 2; ++open) {  // the second open finds the columns there
    std::string error;
    auto store = board::UserStore::open(dir.path(), error);
    ASSERT_TRUE(store) << error;
    auto login = store->find_login("old timer");
    ASSERT_TRUE(login);
    EXPECT_EQ(login->user.msgbase_date, 40000);
    if (open == 0) {
      EXPECT_EQ(login->password_hash, "");
      EXPECT_FALSE(login->screen_mode_set);
      EXPECT_TRUE(store->set_password_hash("Old Timer", "$argon2id$stored"));
      EXPECT_TRUE(store->set_screen_mode("Old Timer", 1));
      EXPECT_FALSE(store->set_password_hash("Nobody", "x"));
    } else {
      EXPECT_EQ(login->password_hash, "$argon2id$stored");
      EXPECT_TRUE(login->screen_mode_set);
      EXPECT_EQ(login->user.screen_mode, 1);
    }
  }
}

}  // namespace

namespace {

// The screen text question comes once, at a caller's first login, and his answer is kept: a
// caller of a UTF-8 terminal sees the ANSI logo's blocks in UTF-8 from then on, and a caller who
// said no gets the door's bytes as they are.
TEST_F(Serve, TheScreenTextQuestionIsAskedOnceAndKept) {
  make_board(2);
  for (const char* name : {"Kim Modern", "Lou Classic"})
    ASSERT_EQ(shell("printf 'pw\\n' | " + std::string(ZELVIC_HOST) + " user add " + quoted(board()) + " '" + name +
                    "' --screen ansi >/dev/null"),
              0);
  start();
  const std::string question = "Screen text: does \xE2\x94\x8C\xE2\x94\x80\xE2\x94\x90 show the top of a box (y/N)? ";
  const std::string block_cp437 = "\xDB\xDB\xDB\xDB", block_utf8 = "\u2588\u2588\u2588\u2588";
  struct Caller {
    const char* name;
    const char* answer;
    const std::string& shown;
    const std::string& not_shown;
    const char* kept;
  } callers[] = {{"Kim Modern", "y", block_utf8, block_cp437, "utf8"}, {"Lou Classic", "n", block_cp437, block_utf8, "cp437"}};
  for (const Caller& who : callers) {
    SCOPED_TRACE(who.name);
    for (int round = 0; round < 2; ++round) {
      auto c = call();
      ASSERT_TRUE(c->wait_for("Name: "));
      c->type(who.name);
      ASSERT_TRUE(c->wait_for("Password: "));
      c->type("pw");
      if (round == 0) {
        ASSERT_TRUE(c->wait_for(question)) << c->screen;
        c->type(who.answer);
      }
      ASSERT_TRUE(c->wait_for("\x1b[2J")) << c->screen;
      ASSERT_TRUE(c->wait_for(who.shown)) << c->screen;
      EXPECT_EQ(c->screen.find(who.not_shown), std::string::npos);
      if (round == 1) EXPECT_EQ(c->screen.find("Screen text"), std::string::npos) << "asked a second time";
      c->type("q");
      EXPECT_TRUE(c->wait_closed());
    }
    std::string error;
    auto store = board::UserStore::open(board(), error);
    ASSERT_TRUE(store) << error;
    auto login = store->find_login(who.name);
    ASSERT_TRUE(login);
    EXPECT_TRUE(login->screen_text_set);
    EXPECT_EQ(login->user.utf8, std::string(who.kept) == "utf8");
  }
  EXPECT_EQ(stop(), 0);
}

}  // namespace
