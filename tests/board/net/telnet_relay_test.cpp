// The relay of a transfer on a telnet line: the board's program on one side, the caller's socket
// on the other, and the line handed back to the host's loop when the program is done.
#include <gtest/gtest.h>

#include <chrono>
#include <fcntl.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>

#include "board/net/telnet_port.h"

namespace {

using Clock = std::chrono::steady_clock;

// What the caller's side reads until `text` has come (negotiation bytes and all); false when it
// did not come within a few seconds.
bool read_until(int fd, const std::string& text) {
  std::string got;
  auto until = Clock::now() + std::chrono::seconds(10);
  while (got.find(text) == std::string::npos && Clock::now() < until) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 100) <= 0) continue;
    char buf[4096];
    ssize_t r = read(fd, buf, sizeof buf);
    if (r <= 0) return false;
    got.append(buf, size_t(r));
  }
  return got.find(text) != std::string::npos;
}

// The board's sender ends with its last bytes (a Zmodem sender's "OO") while the caller's receiver
// has still to read them and exit.  The line goes back to the host only after a moment for that,
// and what the receiver sends meanwhile (a header it repeats) is no typing for the door.
TEST(TelnetRelay, LineIsHandedBackAMomentAfterTheProgramHasEnded) {
  int line[2], program[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, line), 0);
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, program), 0);
  ASSERT_EQ(fcntl(line[0], F_SETFL, O_NONBLOCK), 0);
  auto port = std::make_shared<board::TelnetPort>(line[0]);
  std::string typed;
  port->set_input([&](std::string_view bytes) { typed.append(bytes); });
  ASSERT_TRUE(port->begin_transfer());
  auto relay = port->relay_transfer(program[0], program[0], {});
  ASSERT_TRUE(relay);

  ASSERT_EQ(write(program[1], "OO", 2), 2);
  close(program[1]);
  const auto ended = Clock::now();
  ASSERT_TRUE(read_until(line[1], "OO"));
  const std::string zfin = "**\x18" "B0800000000022d\r\x8a";
  ASSERT_EQ(write(line[1], zfin.data(), zfin.size()), ssize_t(zfin.size()));

  for (auto until = Clock::now() + std::chrono::seconds(10); !relay->done() && Clock::now() < until;) {
    pollfd p{relay->notice_fd(), POLLIN, 0};
    poll(&p, 1, 100);
    relay->take_notices();
  }
  ASSERT_TRUE(relay->done());
  EXPECT_GE(Clock::now() - ended, std::chrono::milliseconds(200)) << "the line came back at once";
  relay.reset();
  EXPECT_FALSE(port->relaying());

  ASSERT_EQ(write(line[1], "n\r", 2), 2);
  for (auto until = Clock::now() + std::chrono::seconds(10); typed.empty() && Clock::now() < until;) {
    pollfd p{line[0], POLLIN, 0};
    if (poll(&p, 1, 100) > 0) port->on_readable();
  }
  EXPECT_EQ(typed, "n\r") << "only what was typed after the transfer reaches the line editor";
  port->close();
  close(line[1]);
  close(program[0]);
}

// An upload's sender that exits without its closing "OO" (ztelnet's sz) would hold the board's
// Zmodem receiver for three tries of ten seconds after it has everything: once the receiver has
// answered the caller's ZFIN and the caller stays silent, the relay gives it the "OO".  In a
// download (the board's sender says ZFIN first) nothing is added.
TEST(TelnetRelay, ReceiverGetsTheClosingOOThatTheCallerNeverSent) {
  const std::string zfin = "**\x18" "B0800000000022d\r\x8a";
  for (bool upload : {true, false}) {
    SCOPED_TRACE(upload ? "upload" : "download");
    int line[2], program[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, line), 0);
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, program), 0);
    ASSERT_EQ(fcntl(line[0], F_SETFL, O_NONBLOCK), 0);
    auto port = std::make_shared<board::TelnetPort>(line[0]);
    ASSERT_TRUE(port->begin_transfer());
    auto relay = port->relay_transfer(program[0], program[0], {});
    ASSERT_TRUE(relay);
    if (upload) {
      // The caller's ZFIN, split across two writes, reaches the board's receiver, which answers.
      ASSERT_EQ(write(line[1], zfin.data(), 3), 3);
      ASSERT_TRUE(read_until(program[1], "**\x18"));
      ASSERT_EQ(write(line[1], zfin.data() + 3, zfin.size() - 3), ssize_t(zfin.size() - 3));
      ASSERT_TRUE(read_until(program[1], "22d"));
      ASSERT_EQ(write(program[1], zfin.data(), zfin.size()), ssize_t(zfin.size()));
      ASSERT_TRUE(read_until(line[1], "B08"));
      EXPECT_TRUE(read_until(program[1], "OO")) << "the receiver was left waiting for the OO";
    } else {
      ASSERT_EQ(write(program[1], zfin.data(), zfin.size()), ssize_t(zfin.size()));
      ASSERT_TRUE(read_until(line[1], "B08"));
      ASSERT_EQ(write(line[1], zfin.data(), zfin.size()), ssize_t(zfin.size()));
      ASSERT_TRUE(read_until(program[1], "22d"));
      // Nothing more comes to the sender in the time the relay would have waited.
      pollfd p{program[1], POLLIN, 0};
      EXPECT_EQ(poll(&p, 1, 1500), 0) << "the board's sender was given bytes the caller never sent";
    }
    close(program[1]);
    relay.reset();
    port->close();
    close(line[1]);
    close(program[0]);
  }
}

}  // namespace
