// The real zelvic-host serve with the real door, called over loopback telnet by a scripted caller
// built on the same protocol library.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <fstream>
#include <libtelnet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sqlite3.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include "board/user_store.h"
#include "door_harness.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr auto kWait = std::chrono::seconds(20);  // the longest any single step may take

int shell(const std::string& command) {
  int status = std::system(command.c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string quoted(const std::filesystem::path& p) { return "'" + p.string() + "'"; }

std::string read_file(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// A loopback port nobody listens on just now.
int free_port() {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  close(fd);
  return ntohs(a.sin_port);
}

// A caller with a telnet client: what the board shows collects in `screen`.
class Caller {
 public:
  explicit Caller(int port) {
    static const telnet_telopt_t options[] = {
        {TELNET_TELOPT_ECHO, TELNET_WONT, TELNET_DO},
        {TELNET_TELOPT_SGA, TELNET_WILL, TELNET_DO},
        {TELNET_TELOPT_BINARY, TELNET_WILL, TELNET_DO},
        {-1, 0, 0},
    };
    telnet_ = telnet_init(options, &Caller::on_event, 0, this);
    for (int attempt = 0; attempt < 100 && fd_ < 0; ++attempt) {
      int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      sockaddr_in a{};
      a.sin_family = AF_INET;
      a.sin_port = htons(uint16_t(port));
      a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
        fd_ = fd;
      } else {
        close(fd);
        usleep(50000);
      }
    }
  }
  ~Caller() {
    hang_up();
    telnet_free(telnet_);
  }

  bool connected() const { return fd_ >= 0; }

  // Waits until the screen shows `text` after what earlier waits consumed.
  bool wait_for(const std::string& text) {
    auto until = Clock::now() + kWait;
    while (true) {
      size_t at = screen.find(text, seen_);
      if (at != std::string::npos) {
        seen_ = at + text.size();
        return true;
      }
      if (closed_ || Clock::now() > until || !receive(until)) return false;
    }
  }
  // Waits until the board has hung up.
  bool wait_closed() {
    auto until = Clock::now() + kWait;
    while (!closed_ && Clock::now() < until) receive(until);
    return closed_;
  }
  void type(const std::string& line) {
    std::string bytes = line + "\r\n";
    telnet_send(telnet_, bytes.data(), bytes.size());
  }
  void hang_up() {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
  }

  std::string screen;
  bool board_echoes = false;  // the board said WILL ECHO

 private:
  bool receive(Clock::time_point until) {
    if (fd_ < 0) return false;
    pollfd p{fd_, POLLIN, 0};
    int ms = int(std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count());
    if (poll(&p, 1, std::max(ms, 0)) <= 0) return false;
    char buf[4096];
    ssize_t r = recv(fd_, buf, sizeof buf, 0);
    if (r <= 0) {
      closed_ = true;
      return false;
    }
    telnet_recv(telnet_, buf, size_t(r));
    return true;
  }
  static void on_event(telnet_t*, telnet_event_t* ev, void* self) {
    auto* c = static_cast<Caller*>(self);
    switch (ev->type) {
      case TELNET_EV_DATA: c->screen.append(ev->data.buffer, ev->data.size); break;
      case TELNET_EV_SEND:
        if (c->fd_ >= 0) send(c->fd_, ev->data.buffer, ev->data.size, MSG_NOSIGNAL);
        break;
      case TELNET_EV_WILL:
        if (ev->neg.telopt == TELNET_TELOPT_ECHO) c->board_echoes = true;
        break;
      default: break;
    }
  }

  telnet_t* telnet_ = nullptr;
  int fd_ = -1;
  bool closed_ = false;
  size_t seen_ = 0;
};

class Serve : public ::testing::Test {
 protected:
  // A sample board (sysop "Sysop", password "sysop") with `nodes` nodes and the caller
  // "Jo Caller" (password "pass word 2"), whose menu is set to ANSI.
  void make_board(int nodes) {
    ASSERT_EQ(shell(std::string(ZELVIC_HOST) + " init " + quoted(board()) + " >/dev/null"), 0);
    std::string toml = read_file(board() / "board.toml");
    toml.replace(toml.find("nodes = 4"), 9, "nodes = " + std::to_string(nodes));
    std::ofstream(board() / "board.toml") << toml;
    ASSERT_EQ(shell("printf 'pass word 2\\n' | " + std::string(ZELVIC_HOST) + " user add " + quoted(board()) +
                    " 'Jo Caller' --screen ansi >/dev/null"),
              0);
  }
  void start() {
    port_ = free_port();
    pid_ = fork();
    if (pid_ == 0) {
      std::string listen = "127.0.0.1:" + std::to_string(port_);
      int null = open("/dev/null", O_WRONLY);
      dup2(null, 1);
      execl(ZELVIC_HOST, ZELVIC_HOST, "serve", board().c_str(), "--listen", listen.c_str(), nullptr);
      _exit(127);
    }
  }
  // SIGTERM, then the exit status (-1: it did not end in time).
  int stop() {
    if (pid_ <= 0) return -1;
    kill(pid_, SIGTERM);
    int status = 0;
    for (int i = 0; i < 300; ++i) {
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      }
      usleep(50000);
    }
    return -1;
  }
  void TearDown() override {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }
  std::unique_ptr<Caller> call() { return std::make_unique<Caller>(port_); }
  // Logs in; a caller who is asked about ANSI says no and gets the standard menu, one who is not
  // asked gets the ANSI menu.  True when the menu is shown.
  bool log_in(Caller& c, const std::string& name, const std::string& password, bool asked_screen,
              bool prompt_seen = false) {
    if (!prompt_seen && !c.wait_for("Name: ")) return false;
    c.type(name);
    if (!c.wait_for("Password: ")) return false;
    c.type(password);
    if (asked_screen) {
      if (!c.wait_for("ANSI graphics (y/N)? ")) return false;
      c.type("n");
    }
    return c.wait_for(asked_screen ? "[Q]uit\r\n: " : "\x1b[2J");
  }
  std::filesystem::path board() const { return dir_.path() / "board"; }
  std::string log() const { return read_file(board() / "host.log"); }

  testing_support::TempDir dir_;
  int port_ = 0;
  pid_t pid_ = -1;
};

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
  EXPECT_NE(l.find("ended with status 0"), std::string::npos) << l;
  EXPECT_EQ(l.find("pass word"), std::string::npos);
}

TEST_F(Serve, WrongPasswordsAndUnknownNamesGetOneAnswerAndThreeEndTheCall) {
  make_board(1);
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
  EXPECT_NE(l.find("login refused from 127.0.0.1"), std::string::npos) << l;
  EXPECT_EQ(l.find("not it"), std::string::npos);
  EXPECT_EQ(l.find("Nobody"), std::string::npos);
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

  // Both nodes taken (one in the door, one at the login): a third caller is told and let go.
  auto waiting = call();
  ASSERT_TRUE(waiting->wait_for("node 1\r\n\r\nName: "));
  auto third = call();
  EXPECT_TRUE(third->wait_for("All nodes of this board are busy."));
  EXPECT_TRUE(third->wait_closed());

  // The first caller was not disturbed.
  first->type("x");
  EXPECT_TRUE(first->wait_for("[Q]uit\r\n: ")) << first->screen;
  first->type("q");
  EXPECT_TRUE(first->wait_for("Resetting...\r\n"));
  EXPECT_EQ(stop(), 0);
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
  EXPECT_NE(l.find("task 1 ended with status"), std::string::npos) << l;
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
  EXPECT_NE(l.find("task 1 ended with status"), std::string::npos) << l;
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
