// A door attached to the in-process host, with its run context (host link, DOS paths, system
// identity) set up as start-up leaves it, for the packet writers.
#pragma once

#include <gtest/gtest.h>

#include "run/door.h"
#include "tests/support/door_harness.h"

namespace qwk_test {

class AttachedDoor : public ::testing::Test {
 protected:
  // Board settings go here, before start().
  testing_support::DoorHarness h{host::kBuild70};

  run::Door& start() {
    bool identity_read = false;
    run::Door& door = h.attach(&identity_read);
    EXPECT_TRUE(identity_read);
    screen_before_ = h.host().screen().size();
    return door;
  }
  // What reached the caller's screen since start().
  std::string new_screen() { return h.host().screen().substr(screen_before_); }

 private:
  size_t screen_before_ = 0;
};

}  // namespace qwk_test
