// A door attached to the in-process host, with its run context (host link, DOS paths, system
// identity) set up as start-up leaves it, for the packet writers.
#pragma once

#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <sstream>

#include "run/door.h"
#include "door/identity.h"
#include "door_harness.h"
#include "host/attach.h"
#include "host/link.h"

namespace qwk_test {

class AttachedDoor : public ::testing::Test {
 protected:
  // Board settings go here, before start().
  testing_support::DoorHarness h{host::kBuild70};

  run::Door& start() {
    board::InProcessHost& host = h.host();
    fs_ = std::make_unique<util::DosFs>(h.workdir(), h.options().settings.drives);
    link_ = std::make_unique<host::HostLink>(h.build(), host, host.memory(), host.data_segment(), host.clock());
    host::host_attach(*link_);
    door_ = std::make_unique<run::Door>(*link_, *fs_, std::vector<std::string>{});
    EXPECT_TRUE(door::read_identity(*door_));
    screen_before_ = host.screen().size();
    return *door_;
  }
  // What reached the caller's screen since start().
  std::string new_screen() { return h.host().screen().substr(screen_before_); }

  static std::string read_bytes(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }

 private:
  std::unique_ptr<util::DosFs> fs_;
  std::unique_ptr<host::HostLink> link_;
  std::unique_ptr<run::Door> door_;
  size_t screen_before_ = 0;
};

}  // namespace qwk_test
