// Several nodes posting into one *.MSG area and one Squish base at the same moment: every reply
// is there exactly once, under a number of its own, and the base stays valid.
#include <gtest/gtest.h>

#include <unistd.h>

#include <map>

#include "tests/support/door_harness.h"
#include "tests/support/network_board.h"
#include "tests/support/echo_board.h"
#include "host/build.h"
#include "tests/support/posting_nodes.h"
#include "tests/support/squish_subjects.h"
#include "tests/support/post_packet.h"

namespace {

using namespace echo_post_test;
using namespace posting_nodes;

constexpr int kNodes = 6;
constexpr int kReplies = 12;  // per node and area

// One node's door: posts its replies into both shared areas, interleaved.
int run_node(const fs::path& shared, int node) {
  testing_support::DoorHarness h(host::kBuild70);
  make_node(h, shared, node, kNodes);
  const fs::path w = h.workdir();
  testing_support::write_network(w, {.areas = "E:\\MSGS SHARED\r\n$E:\\SQ\\BASE SQSHARED\r\n"});
  // The board's folder of pointers and counters is every node's, as the host links it into the
  // node folders.
  fs::remove_all(w / "qhigh");
  fs::create_directory_symlink(shared / "qhigh", w / "qhigh");
  run::Door& d = h.start({"cfg"});
  if (d.networks.slots[0].net_area_count != 2) return 2;
  // The nodes are real processes that keep the base locked for real time: the kit waits for
  // them in real time, as on a board, not on the test host's clock, which a yield moves a tick.
  d.kit.pause = [](uint32_t ms) {
    ::usleep(useconds_t(ms) * 1000);
    return ms;
  };
  return upload_test::post_packet(h, node_replies(node, kReplies)) == rep::Dispatch::done ? 0 : 1;
}

TEST(ConcurrentPost, EveryReplyOnceWithNumbersOfTheirOwn) {
  testing_support::TempDir shared;
  fs::create_directories(shared.path() / "msgs");
  fs::create_directories(shared.path() / "sq");
  fs::create_directories(shared.path() / "qhigh");
  Nodes nodes;
  ASSERT_NO_FATAL_FAILURE(nodes.start(kNodes, [&](int node) { return run_node(shared.path(), node); }));
  ASSERT_NO_FATAL_FAILURE(nodes.expect_all_succeeded());

  // *.MSG: numbers 2 to 73, each reply in one of them, nothing half-written, no temporary file.
  std::map<std::string, int> seen;
  std::set<std::string> msgids;
  std::set<std::string> names = listing(shared.path() / "msgs");
  names.erase("zelvic.msg");
  EXPECT_EQ(names.size(), size_t(kNodes * kReplies));
  for (int n = 2; n < 2 + kNodes * kReplies; ++n) {
    const fs::path p = shared.path() / "msgs" / (std::to_string(n) + ".msg");
    ASSERT_TRUE(fs::exists(p)) << n;
    std::string bytes = read_file(p);
    ASSERT_GT(bytes.size(), 190u + 300u);
    std::string subject = util::get_text(reinterpret_cast<const uint8_t*>(bytes.data()) + 72, 72);
    ++seen[subject];
    const StoredText t = stored_text(bytes);
    EXPECT_EQ(t.body.substr(0, 300), std::string(300, letter_of(subject[1] - '0')));
    msgids.insert(kludge_value(t.kludges, "MSGID"));
  }
  expect_each_once(seen, kNodes, kReplies);

  // Squish: every reply once, and the base passes the check.
  std::map<std::string, int> in_base;
  ASSERT_NO_FATAL_FAILURE(
      testing_support::squish_subjects(shared.path() / "sq" / "base", uint32_t(kNodes * kReplies), in_base));
  expect_each_once(in_base, kNodes, kReplies);
  // Nodes posting at the same moment take serials of their own, in both kinds of area: the
  // Squish replies' MSGIDs are counted from the base's bytes.
  const std::string sqd = read_file(shared.path() / "sq" / "base.sqd");
  for (size_t at = sqd.find("\x01MSGID: "); at != std::string::npos; at = sqd.find("\x01MSGID: ", at + 1))
    msgids.insert(sqd.substr(at + 8, 17));
  msgids.erase("");
  EXPECT_EQ(msgids.size(), size_t(2 * kNodes * kReplies));
  const std::string cmd = std::string(SQUISH_CHECK_TOOL) + " " + (shared.path() / "sq" / "base").string() +
                          " > " + (shared.path() / "check.txt").string();
  EXPECT_EQ(std::system(cmd.c_str()), 0) << read_file(shared.path() / "check.txt");
}

}  // namespace
