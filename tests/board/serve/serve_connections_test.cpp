// What the board does with many calls at once and with callers who stay silent or guess
// passwords: every call in a burst is greeted, one address holds only a few logins, and failed
// logins make the next ones from that address and under that name wait longer each time.
#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <cstring>
#include <sstream>
#include <sys/resource.h>
#include <regex>
#include <thread>

#include "board/base/log.h"
#include "board/net/call_log_limit.h"
#include "board/front/login_guard.h"
#include "board/net/login_seats.h"
#include "tests/support/serve_fixture.h"

namespace {

using namespace serve_test;
namespace fs = std::filesystem;

// A call from the loopback address `from` that hangs up at once; false when it did not connect.
bool call_and_hang_up(int port, const char* from) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_in local{};
  local.sin_family = AF_INET;
  inet_pton(AF_INET, from, &local.sin_addr);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(uint16_t(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bool ok = bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) == 0 &&
            connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  close(fd);
  return ok;
}

size_t count_of(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

TEST(LoginSeats, CallsAtTheLoginHoldTheirShareAndTheBusiestAddressGivesWay) {
  using board::NodeHolder;
  using Kind = board::Seat::Kind;
  auto at = [](const char* a, uint64_t order) { return std::optional<NodeHolder>(NodeHolder{true, a, order}); };
  auto in = [](const char* a, uint64_t order) { return std::optional<NodeHolder>(NodeHolder{false, a, order}); };
  const std::optional<NodeHolder> free;
  struct Case {
    const char* what;
    std::vector<std::optional<NodeHolder>> nodes;
    const char* address;
    int login_nodes, per_address;
    Kind kind;
    uint16_t node;
  };
  const Case cases[] = {
      {"a free node within the share", {in("a", 1), free, free, free}, "x", 3, 3, Kind::free_node, 1},
      {"the share held: the busiest address's oldest gives way though a node is free",
       {at("a", 5), at("b", 2), at("a", 7), free}, "x", 3, 3, Kind::takes_place, 0},
      {"every node taken below the share", {in("a", 1), in("b", 2), at("c", 4), at("c", 3)}, "x", 4, 3,
       Kind::takes_place, 3},
      {"the caller's address among the busiest: its own oldest, not an older call of another",
       {at("r", 1), at("x", 2), at("y", 3), free}, "x", 3, 3, Kind::takes_place, 1},
      {"an address that holds fewer pushes out the busiest", {at("r", 1), at("x", 2), at("x", 3), free}, "y", 3, 3,
       Kind::takes_place, 1},
      {"the address at its limit", {at("x", 1), at("x", 2), free, free}, "x", 4, 2, Kind::address_at_limit, 0},
      {"every node a logged-in caller's", {in("a", 1), in("b", 2)}, "x", 1, 3, Kind::every_node_busy, 0},
      {"a one-node board held at the login", {at("a", 1)}, "b", 1, 3, Kind::takes_place, 0},
  };
  for (const Case& c : cases) {
    board::Seat seat = board::choose_seat(c.nodes, c.address, c.login_nodes, c.per_address);
    EXPECT_EQ(seat.kind, c.kind) << c.what;
    if (c.kind == Kind::free_node || c.kind == Kind::takes_place) {
      EXPECT_EQ(seat.node, c.node) << c.what;
    }
  }
}

TEST(CallLogLimit, FirstCallsOfAnAddressAreLoggedTheRestSummedUpAtTheIntervalsEnd) {
  using board::CallLogLimit;
  CallLogLimit limit;
  const int64_t t = 1000;
  int logged = 0;
  for (int i = 0; i < 50; ++i) logged += limit.call("10.0.0.1", t + i);
  EXPECT_EQ(logged, CallLogLimit::kCallsLogged);
  for (int i = 0; i < 40; ++i) limit.ended("10.0.0.1", "hung up at the login", t + 100);
  for (int i = 0; i < 5; ++i) limit.ended("10.0.0.1", "timed out at the login", t + 100);
  EXPECT_TRUE(limit.call("10.0.0.2", t + 200));  // another address is logged all the same
  EXPECT_TRUE(limit.due(t + CallLogLimit::kIntervalMs - 1).empty());
  EXPECT_EQ(limit.due(t + CallLogLimit::kIntervalMs),
            std::vector<std::string>{"45 more calls from 10.0.0.1 in the last 60 s, not logged one by one "
                                     "(40 hung up at the login, 5 timed out at the login)"});
  // The next interval logs the address's first calls again; an address with nothing counted has
  // no summary.
  EXPECT_TRUE(limit.call("10.0.0.1", t + CallLogLimit::kIntervalMs + 1));
  EXPECT_TRUE(limit.due(t + 3 * CallLogLimit::kIntervalMs).empty());

  // Past kAddresses addresses in an interval calls are counted together; the board going down
  // writes what is counted.
  CallLogLimit many;
  for (size_t i = 0; i < CallLogLimit::kAddresses; ++i) EXPECT_TRUE(many.call("10.1.0." + std::to_string(i), 0));
  EXPECT_FALSE(many.call("10.2.0.1", 0));
  EXPECT_FALSE(many.call("10.2.0.2", 0));
  many.ended("10.2.0.1", "hung up at the login", 5);
  EXPECT_EQ(many.due(29500, true), std::vector<std::string>{"2 more calls from other addresses in the last 30 s, "
                                                              "not logged one by one (1 hung up at the login)"});
}

// The log moves to host.log.1 at its cap and goes on afresh: neither file is past the cap, and
// the two hold the newest lines without a gap.
TEST(HostLog, FileMovesToDotOneAtItsCap) {
  testing_support::TempDir dir;
  const fs::path path = dir.path() / "host.log", old = dir.path() / "host.log.1";
  std::string error;
  {
    board::HostLog log;
    ASSERT_TRUE(log.to_file(path, 2000, error)) << error;
    for (int i = 0; i < 100; ++i) log.log("line " + std::to_string(i) + " " + std::string(40, '.'));
  }
  EXPECT_LE(fs::file_size(path), 2000u);
  EXPECT_LE(fs::file_size(old), 2000u);
  EXPECT_GT(fs::file_size(old), 1900u);
  std::string both = read_file(old) + read_file(path);
  std::regex number(" line ([0-9]+) ");
  int expected = -1;
  for (auto it = std::sregex_iterator(both.begin(), both.end(), number); it != std::sregex_iterator(); ++it) {
    int n = std::stoi((*it)[1]);
    if (expected >= 0) {
      EXPECT_EQ(n, expected);
    }
    expected = n + 1;
  }
  EXPECT_EQ(expected, 100);
  EXPECT_EQ(fs::status(path).permissions() & (fs::perms::group_all | fs::perms::others_all), fs::perms::none);
}

// A log whose file can no longer be written (here: past the largest file the process may write,
// as on a full disk) says so once where it falls back to, and every line after is there: none is
// lost.  Lines echoed beside a caller's raw terminal end with CR LF.
TEST(HostLog, LinesTheFileCannotTakeGoWhereItFallsBackWithTheReason) {
  testing_support::TempDir dir;
  const fs::path path = dir.path() / "host.log";
  rlimit before{};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &before), 0);
  auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
  std::ostringstream fallback;
  {
    board::HostLog log;
    std::string error;
    ASSERT_TRUE(log.to_file(path, 0, error)) << error;
    log.fall_back_to(&fallback);
    log.end_echoed_lines_with("\r\n");
    rlimit small = before;
    small.rlim_cur = 300;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    for (int i = 0; i < 20; ++i) log.log("line " + std::to_string(i) + " " + std::string(30, '.'));
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &before), 0);
  }
  std::signal(SIGXFSZ, old_handler);
  const std::string echoed = fallback.str(), file = read_file(path);
  const std::string why = "zelvic-host: cannot write " + path.string() + ": " + std::strerror(EFBIG) +
                          "; the host's log goes to standard error instead\r\n";
  ASSERT_NE(echoed.find(why), std::string::npos) << echoed;
  EXPECT_EQ(echoed.find(why), echoed.rfind(why)) << "told more than once";
  for (int i = 0; i < 20; ++i) {
    const std::string line = " line " + std::to_string(i) + " " + std::string(30, '.');
    EXPECT_TRUE(file.find(line + "\n") != std::string::npos || echoed.find(line + "\r\n") != std::string::npos)
        << "line " << i << " was lost";
  }
  EXPECT_NE(echoed.find(" line 19 "), std::string::npos);
  EXPECT_EQ(file.find(" line 19 "), std::string::npos);
}

// Calls that connect and wait never keep a caller out.  Four of them from two addresses hold no
// more than their share of the nodes; a caller's call takes the place of one; and a caller keeps
// his place through his login while they call again and again, each of their calls asked for a
// name, never told the board is busy.
TEST_F(Serve, CallsThatWaitAtTheLoginGiveWayToCallers) {
  make_board(4);
  set("node_folders", "true");  // both callers stay in the door
  start();
  std::vector<std::unique_ptr<Caller>> holders;
  for (const char* from : {"127.0.0.2", "127.0.0.2", "127.0.0.3", "127.0.0.3"}) {
    holders.push_back(call(from));
    ASSERT_TRUE(holders.back()->wait_for("Name: ")) << holders.back()->screen;
  }
  // Three nodes are their share: the fourth took the place of the busier address's oldest.
  EXPECT_TRUE(holders[0]->wait_for("\r\nAnother call needs this node. Please call again later.\r\n"))
      << holders[0]->screen;
  EXPECT_TRUE(holders[0]->wait_closed());

  auto jo = call("127.0.0.4");
  ASSERT_TRUE(log_in(*jo, "Jo Caller", "pass word 2", false)) << jo->screen;

  int round = 0;
  auto hold = [&](int calls) {
    for (int i = 0; i < calls; ++i, ++round) {
      auto c = call(round % 2 ? "127.0.0.2" : "127.0.0.3");
      EXPECT_TRUE(c->wait_for("Name: ")) << c->screen;
      holders.push_back(std::move(c));
    }
  };
  auto sysop = call("127.0.0.5");
  ASSERT_TRUE(sysop->wait_for("Name: "));
  hold(8);
  sysop->type("Sysop");
  ASSERT_TRUE(sysop->wait_for("Password: ")) << sysop->screen;
  hold(8);
  sysop->type("sysop");
  hold(8);  // while the password is checked
  ASSERT_TRUE(sysop->wait_for("ANSI graphics (y/N)? ")) << sysop->screen;
  sysop->type("n");
  EXPECT_TRUE(sysop->wait_for("[Q]uit\r\n: ")) << sysop->screen;
  EXPECT_EQ(sysop->screen.find("Another call needs this node"), std::string::npos) << sysop->screen;

  // With both callers in the door the holders have the other two nodes; a further call of theirs
  // still takes the place of one.
  hold(2);
  EXPECT_TRUE(holders[holders.size() - 3]->wait_for("Another call needs this node.")) << holders[holders.size() - 3]->screen;
  jo->type("q");
  sysop->type("q");
  EXPECT_TRUE(jo->wait_closed());
  EXPECT_TRUE(sysop->wait_closed());
  EXPECT_EQ(stop(), 0);
  std::string l = log();
  EXPECT_NE(l.find(": the call from 127.0.0.2:"), std::string::npos) << l;
  EXPECT_NE(l.find(" at the login gave way to a call from 127.0.0.3:"), std::string::npos) << l;
  EXPECT_NE(l.find("Sysop logged in from 127.0.0.5"), std::string::npos) << l;
}

// A loop that calls and hangs up, from one address, runs while a caller logs in: he gets in, and
// the host logs the loop's first calls one by one and sums up the rest in a line, instead of two
// lines a call.
TEST_F(Serve, CallAndHangUpLoopKeepsTheLogSmallAndLetsACallerIn) {
  make_board(4);
  start();
  ASSERT_FALSE(HasFailure());
  const auto began = Clock::now();
  std::atomic<bool> done{false}, ended{false};
  std::atomic<int> made{0};
  std::thread loop([&] {
    for (int i = 0; i < 20000 && !done; ++i)
      if (call_and_hang_up(port_, "127.0.0.2")) ++made;
      else usleep(1000);
    ended = true;
  });
  while (made < 200 && !ended) usleep(1000);  // the loop is under way (it ends by itself)
  auto jo = call("127.0.0.3");
  bool in = log_in(*jo, "Jo Caller", "pass word 2", false);
  done = true;
  loop.join();
  ASSERT_TRUE(in) << jo->screen;
  jo->type("q");
  EXPECT_TRUE(jo->wait_closed());
  // A last call from the loop's address: the host has taken every call of the loop before it.
  EXPECT_TRUE(call("127.0.0.2")->wait_for("Name: "));
  EXPECT_EQ(stop(), 0);
  const int minutes = int(std::chrono::duration_cast<std::chrono::minutes>(Clock::now() - began).count()) + 1;

  std::string l = log();
  // A few lines for each minute the loop ran, a few hundred bytes each, and the rest of the call.
  EXPECT_LT(l.size(), size_t(4096 + minutes * 2048)) << made << " calls\n" << l;
  size_t one_by_one = count_of(l, ": a call from 127.0.0.2:");
  EXPECT_LE(one_by_one, size_t(minutes * board::CallLogLimit::kCallsLogged));
  uint64_t summed = 0;
  std::regex summary("([0-9]+) more calls from 127\\.0\\.0\\.2 in the last [0-9]+ s, not logged one by one \\(");
  for (auto it = std::sregex_iterator(l.begin(), l.end(), summary); it != std::sregex_iterator(); ++it)
    summed += std::stoull((*it)[1]);
  EXPECT_GT(summed, 0u) << l;
  EXPECT_LE(one_by_one + summed, size_t(made) + 1) << l;
  EXPECT_NE(l.find("hung up at the login"), std::string::npos) << l;
  EXPECT_NE(l.find(": Jo Caller logged in from 127.0.0.3:"), std::string::npos) << l;
}

// Calls from many addresses fill the log past its cap: it moves to host.log.1, and neither file
// grows past the cap.
TEST_F(Serve, LogMovesToDotOneAtItsCap) {
  make_board(4);
  set("log_limit_kib", "16");
  start();
  int made = 0;
  for (int a = 0; a < 500; ++a) {
    std::string from = "127.0." + std::to_string(1 + a / 250) + "." + std::to_string(1 + a % 250);
    made += call_and_hang_up(port_, from.c_str());
  }
  EXPECT_GT(made, 400);
  EXPECT_TRUE(call("127.0.0.2")->wait_for("Name: "));
  EXPECT_EQ(stop(), 0);
  const fs::path path = board() / "host.log", old = board() / "host.log.1";
  EXPECT_LE(fs::file_size(path), 16u * 1024);
  ASSERT_TRUE(fs::exists(old));
  EXPECT_LE(fs::file_size(old), 16u * 1024);
  EXPECT_GT(fs::file_size(old), 15u * 1024);
  EXPECT_NE(log().find("the board is down"), std::string::npos);
  EXPECT_EQ(fs::status(old).permissions() & (fs::perms::group_all | fs::perms::others_all), fs::perms::none);
}

TEST(LoginGuard, WaitsDoublePerAddressAndPerNameAndClearWithTheNamesLogin) {
  board::LoginGuard g(100);
  EXPECT_EQ(g.allowed_at("10.0.0.1", "Sysop", 5000), 5000);
  int64_t now = 5000;
  for (int i = 1; i <= 3; ++i) {
    auto f = g.failed("10.0.0.1", "Sysop", now);
    EXPECT_EQ(f.address_failures, i);
    EXPECT_EQ(f.address_wait, 100 << (i - 1));
    EXPECT_EQ(f.name_wait, 100 << (i - 1));
  }
  // Another name from the guesser's address waits; the guessed name waits from anywhere, in
  // any letter case; another name from another address does not wait.
  EXPECT_EQ(g.allowed_at("10.0.0.1", "Jo Caller", now), now + 400);
  EXPECT_EQ(g.allowed_at("10.0.0.9", "SYSOP", now), now + 400);
  EXPECT_EQ(g.allowed_at("10.0.0.9", "Jo Caller", now), now);

  // Two logins held together: the first one checked moves the wait on for the second.
  now += 400;
  EXPECT_EQ(g.allowed_at("10.0.0.1", "Sysop", now), now);
  g.checking("10.0.0.1", "Sysop", now);
  EXPECT_EQ(g.allowed_at("10.0.0.1", "Sysop", now), now + 800);

  // The name's login clears its count, not the address's.
  g.succeeded("sysop");
  EXPECT_EQ(g.allowed_at("10.0.0.9", "Sysop", now), now);
  EXPECT_EQ(g.allowed_at("10.0.0.1", "Jo Caller", now), now + 800);

  // The wait stops growing at 4096 times the base, and a count is forgotten after a quiet day.
  for (int i = 0; i < 40; ++i) g.failed("10.0.0.2", "x", now);
  EXPECT_EQ(g.allowed_at("10.0.0.2", "y", now), now + 100 * 4096);
  EXPECT_EQ(g.wait_after(64), 100 * 4096);
  now += board::LoginGuard::kForgetMs + 100 * 4096 + 1;
  g.failed("10.0.0.3", "z", now + 60000);
  EXPECT_EQ(g.entries(), 2u);  // only the newest address and name
}

// 200 calls opened at once are all greeted without sending a byte: each asks for a name, every
// call past the nodes at the login taking the place of the oldest of them (none of them has
// logged in, so the board is never busy for them).
TEST_F(Serve, BurstOfCallsIsGreetedEveryOne) {
  make_board(64);
  set("logins_per_address", "64");
  start();
  ASSERT_TRUE(call()->wait_for("Name: "));  // the board is up (that call has gone again)
  usleep(300000);

  constexpr int kCalls = 200;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(uint16_t(port_));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  std::vector<int> fds;
  std::vector<std::string> got(kCalls);
  for (int i = 0; i < kCalls; ++i) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    ASSERT_GE(fd, 0);
    connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    fds.push_back(fd);
  }
  auto greeted = [](const std::string& s) {
    return s.find("Name: ") != std::string::npos || s.find("Please call again later.\r\n") != std::string::npos;
  };
  auto until = Clock::now() + std::chrono::seconds(10);
  int done = 0;
  while (done < kCalls && Clock::now() < until) {
    std::vector<pollfd> p;
    std::vector<int> which;
    for (int i = 0; i < kCalls; ++i)
      if (fds[size_t(i)] >= 0 && !greeted(got[size_t(i)])) {
        p.push_back({fds[size_t(i)], POLLIN, 0});
        which.push_back(i);
      }
    if (poll(p.data(), p.size(), 200) < 0) break;
    for (size_t k = 0; k < p.size(); ++k) {
      if (!p[k].revents) continue;
      char buf[512];
      ssize_t r = read(p[k].fd, buf, sizeof buf);
      if (r > 0) got[size_t(which[k])].append(buf, size_t(r));
      if (greeted(got[size_t(which[k])])) ++done;
      else if (r == 0) {
        close(p[k].fd);
        fds[size_t(which[k])] = -1;
      }
    }
  }
  int asked = 0;
  for (int i = 0; i < kCalls; ++i) {
    EXPECT_TRUE(greeted(got[size_t(i)])) << "call " << i << " saw: " << got[size_t(i)];
    asked += got[size_t(i)].find("Name: ") != std::string::npos;
  }
  EXPECT_EQ(asked, kCalls);
  for (int fd : fds)
    if (fd >= 0) close(fd);
  EXPECT_EQ(stop(), 0);
}

// One address holds only a few calls at the login; a silent call is let go after the prompt's time.
TEST_F(Serve, SilentCallsAreFewPerAddressAndTimedOut) {
  make_board(6);
  set("login_time", "2");
  start();
  std::vector<std::unique_ptr<Caller>> silent;
  for (int i = 0; i < 3; ++i) {
    silent.push_back(call("127.0.0.2"));
    ASSERT_TRUE(silent.back()->wait_for("Name: ")) << i;
  }
  auto fourth = call("127.0.0.2");
  EXPECT_TRUE(fourth->wait_for("Too many calls from your address are logging in. Please call again later.\r\n"))
      << fourth->screen;
  EXPECT_TRUE(fourth->wait_closed());
  EXPECT_EQ(fourth->screen.find("Name: "), std::string::npos);

  // Another address gets a node and logs in meanwhile.
  auto other = call("127.0.0.3");
  ASSERT_TRUE(log_in(*other, "Sysop", "sysop", true)) << other->screen;
  auto start = Clock::now();
  for (auto& c : silent) {
    EXPECT_TRUE(c->wait_for("\r\nTime is up. Goodbye.\r\n")) << c->screen;
    EXPECT_TRUE(c->wait_closed());
  }
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(5));

  // The address has room again once its silent calls are gone.
  EXPECT_TRUE(call("127.0.0.2")->wait_for("Name: "));
  EXPECT_EQ(stop(), 0);
  std::string l = log();
  EXPECT_NE(l.find("was turned away: 3 calls from there are at the login"), std::string::npos) << l;
  EXPECT_NE(l.find("the login took too long"), std::string::npos) << l;
}

// A guesser's tries wait longer each time (the host's log says how long), while another caller
// under another name from another address logs in at once meanwhile.
TEST_F(Serve, FailedLoginsMakeTheGuesserWaitLongerEachTimeAndNobodyElse) {
  make_board(4);
  set("login_delay_ms", "400");
  start();
  auto guesser = call("127.0.0.2");
  auto guess = [&](Caller& c) {
    EXPECT_TRUE(c.wait_for("Name: ")) << c.screen;
    c.type("Sysop");
    EXPECT_TRUE(c.wait_for("Password: ")) << c.screen;
    c.type("guess");
  };
  for (int i = 0; i < 3; ++i) {
    auto typed = Clock::now();
    guess(*guesser);
    ASSERT_TRUE(guesser->wait_for("Wrong name or password.\r\n")) << guesser->screen;
    // The first try is checked at once, the second waits 0.4 s, the third 0.8 s.
    if (i > 0) {
      EXPECT_GE(Clock::now() - typed, std::chrono::milliseconds(400 << (i - 1)) - std::chrono::milliseconds(50));
    }
  }
  EXPECT_TRUE(guesser->wait_closed());

  // The next guess waits 1.6 s; meanwhile Jo Caller, from another address, is in at once.
  auto again = call("127.0.0.2");
  auto typed = Clock::now();
  guess(*again);
  auto jo = call("127.0.0.3");
  ASSERT_TRUE(log_in(*jo, "Jo Caller", "pass word 2", false)) << jo->screen;
  EXPECT_EQ(again->screen.find("Wrong name"), std::string::npos);
  EXPECT_TRUE(again->wait_for("Wrong name or password.\r\n")) << again->screen;
  auto fourth_failure = Clock::now();
  EXPECT_GE(fourth_failure - typed, std::chrono::milliseconds(1550));
  jo->type("q");  // the door takes one caller at a time
  EXPECT_TRUE(jo->wait_for("Thank you for calling."));

  // The guessed name waits 3.2 s from another address too; the right password gets in after it.
  auto owner = call("127.0.0.4");
  ASSERT_TRUE(log_in(*owner, "sysop", "sysop", true)) << owner->screen;
  EXPECT_GE(Clock::now() - fourth_failure, std::chrono::milliseconds(3100));

  std::string l = log();
  EXPECT_NE(l.find("after 1 failed logins from 127.0.0.2 the next one from there waits 0.4 s; after 1 under Sysop, 0.4 s"),
            std::string::npos)
      << l;
  EXPECT_NE(l.find("after 2 failed logins from 127.0.0.2 the next one from there waits 0.8 s"), std::string::npos);
  EXPECT_NE(l.find("after 3 failed logins from 127.0.0.2 the next one from there waits 1.6 s"), std::string::npos);
  EXPECT_NE(l.find("after 4 failed logins from 127.0.0.2 the next one from there waits 3.2 s"), std::string::npos);
  owner->type("q");
  EXPECT_TRUE(owner->wait_closed());
  EXPECT_EQ(stop(), 0);
}

// A wait longer than a login may last is told at once, and the call is let go.
TEST_F(Serve, WaitLongerThanTheLoginIsToldAtOnce) {
  make_board(2);
  set("login_delay_ms", "200000");
  start();
  auto c = call("127.0.0.2");
  ASSERT_TRUE(c->wait_for("Name: "));
  c->type("Jo Caller");
  ASSERT_TRUE(c->wait_for("Password: "));
  c->type("wrong");
  ASSERT_TRUE(c->wait_for("Wrong name or password.\r\n\r\nName: ")) << c->screen;
  c->type("Jo Caller");
  ASSERT_TRUE(c->wait_for("Password: "));
  c->type("pass word 2");
  EXPECT_TRUE(c->wait_for("Logins from your address or under this name are held back after failed tries. "
                          "Please call again later.\r\n"))
      << c->screen;
  EXPECT_TRUE(c->wait_closed());
  EXPECT_EQ(stop(), 0);
  EXPECT_NE(log().find("was turned away: after failed logins the next one from there or under that name waits another 2"),
            std::string::npos)
      << log();
}

}  // namespace
