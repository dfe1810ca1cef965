// What the board does with many calls at once and with callers who stay silent or guess
// passwords: every call in a burst is greeted, one address holds only a few logins, and failed
// logins make the next ones from that address and under that name wait longer each time.
#include <gtest/gtest.h>

#include "board/net/login_guard.h"
#include "serve_fixture.h"

namespace {

using namespace serve_test;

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

// 200 calls opened at once are all greeted without sending a byte: the nodes ask for a name,
// the rest are told the board is busy.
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
  int asked = 0, busy = 0;
  for (int i = 0; i < kCalls; ++i) {
    EXPECT_TRUE(greeted(got[size_t(i)])) << "call " << i << " saw: " << got[size_t(i)];
    asked += got[size_t(i)].find("Name: ") != std::string::npos;
    busy += got[size_t(i)].find("All nodes of this board are busy.") != std::string::npos;
  }
  EXPECT_EQ(asked, 64);
  EXPECT_EQ(busy, kCalls - 64);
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
