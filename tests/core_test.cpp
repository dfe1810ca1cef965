// The host's logic on its own: the lock between tasks.
#include <gtest/gtest.h>

#include "board/core/core.h"

namespace {

TEST(HostCoreLock, OnlyAnotherLockWaitsWhileATaskHoldsIt) {
  board::BoardSettings settings;
  util::VirtualClock clock;
  board::HostLog log;
  std::vector<uint8_t> image(board::image::kSize);
  board::HostCore core(settings, image, clock, log);
  uint16_t a = *core.start_door_task(0), b = *core.start_door_task(1);
  auto call = [&](uint16_t task, uint8_t service) {
    host::Registers r;
    r.set_ah(service);
    r.dx = host::kAttachMailbox;
    return core.interrupt(task, host::kHostInterrupt, r);
  };
  using O = board::HostCore::Outcome;
  EXPECT_EQ(call(a, 13), O::done);
  EXPECT_EQ(call(b, 13), O::wait_lock);
  EXPECT_EQ(call(b, 10), O::done);  // b can still look at (and take) its attach information
  EXPECT_EQ(call(b, 12), O::done);
  EXPECT_EQ(call(a, 14), O::done);
  EXPECT_EQ(call(b, 13), O::done);
  // A task that ends holding the lock gives it up.
  core.end_task(b);
  EXPECT_EQ(call(a, 13), O::done);
}

}  // namespace
