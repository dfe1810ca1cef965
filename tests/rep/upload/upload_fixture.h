// A door on the local node with the caller's upload at hand: what the reader sent goes into the
// node's uploads folder, and the screen is read from where the door started.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/door_harness.h"

namespace upload_test {

class UploadFixture : public ::testing::Test {
 protected:
  run::Door& start(std::vector<std::string> args = {}) {
    h.host().core().publish_folders(mail().folders());
    run::Door& d = h.start(std::move(args));
    screen_before = h.host().screen().size();
    return d;
  }
  // What the caller's reader sent: the local node takes the newest reply packet of uploads/.
  void upload(const std::string& archive_bytes) {
    std::filesystem::create_directories(uploads());
    testing_support::write_file(uploads() / "TESTBBS.REP", archive_bytes);
  }
  std::filesystem::path uploads() { return h.options().settings.dir / "uploads"; }
  std::filesystem::path mail_dir() { return h.workdir() / "mail"; }
  std::string screen() { return h.host().screen().substr(screen_before); }
  bool shown(const std::string& text) { return screen().find(text) != std::string::npos; }
  board::MailStore& mail() { return *h.host().mail(); }

  testing_support::DoorHarness h{host::kBuild70};
  size_t screen_before = 0;
};

}  // namespace upload_test
