// The production channel's posted calls: the door goes on without the answer, and every later
// call still gets its own answer, in order.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <thread>
#include <vector>

#include "host/task_channel.h"
#include "wire/channel.h"

namespace {

bool read_exactly(int fd, uint8_t* p, size_t n) {
  while (n > 0) {
    const ssize_t r = ::read(fd, p, n);
    if (r <= 0) return false;
    p += r;
    n -= size_t(r);
  }
  return true;
}

TEST(Channel, PostedCallsAreServedInOrderAndLeaveEachLaterAnswerToItsCall) {
  int pair[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
  // The host: serves each request in turn and answers BX * 10 in AX.
  std::vector<uint16_t> served;
  std::thread host([&] {
    uint8_t request[wire::kChannelRequestSize];
    while (read_exactly(pair[1], request, sizeof request)) {
      uint8_t number = 0;
      wire::Registers r;
      wire::decode_request(request, number, r);
      served.push_back(r.bx);
      r.ax = uint16_t(r.bx * 10);
      const auto answer = wire::encode_answer(r);
      if (::write(pair[1], answer.data(), answer.size()) != ssize_t(answer.size())) break;
    }
  });
  {
    host::ChannelInterrupts channel(pair[0]);
    wire::Registers r;
    r.bx = 1;
    channel.post(wire::kHostInterrupt, r);
    r.bx = 2;
    channel.post(wire::kHostInterrupt, r);  // takes the first one's answer before it goes
    r.bx = 3;
    channel.int86(wire::kHostInterrupt, r);
    EXPECT_EQ(r.ax, 30) << "the call's own answer, not a posted one's";
    r.bx = 4;
    channel.post(wire::kHostInterrupt, r);
    channel.settle();
    channel.settle();  // nothing left to settle: returns at once
    r.bx = 5;
    channel.int86(wire::kHostInterrupt, r);
    EXPECT_EQ(r.ax, 50);
  }
  ::close(pair[0]);
  host.join();
  ::close(pair[1]);
  EXPECT_EQ(served, (std::vector<uint16_t>{1, 2, 3, 4, 5}));
}

}  // namespace
