// Posting a reply packet the way the upload driver does: the packet is written into the door's
// mail folder and handed to the dispatcher, which reads it block by block.
#pragma once

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/door_harness.h"
#include "rep/dispatch.h"
#include "tests/support/rep_packet.h"

namespace upload_test {

// The door of `h` must be started.
inline rep::Dispatch post_packet(testing_support::DoorHarness& h, const std::vector<Reply>& replies,
                                 const std::string& bbs_id = "TESTBBS") {
  const auto path = h.workdir() / "mail" / "test.msg";
  testing_support::write_file(path, rep_bytes(bbs_id, replies));
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> f(std::fopen(path.c_str(), "rb"), std::fclose);
  return rep::rep_post_replies(*h.door(), f.get());
}

}  // namespace upload_test
