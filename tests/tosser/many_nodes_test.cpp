// Sixteen callers post echo replies into one *.MSG area and one Squish base at once, while
// crashmail tosses the uplink's packets into the same *.MSG area: every reply is there once under
// a number of its own, every tossed message too, crashmail exports each reply once, and the base
// passes squish-check.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <set>

#include "crashmail.h"
#include "tests/support/door_harness.h"
#include "tests/support/posting_nodes.h"
#include "host/build.h"
#include "tests/support/squish_subjects.h"
#include "rep/dispatch.h"
#include "tests/support/post_packet.h"

namespace {

using namespace tosser_test;
using namespace posting_nodes;

constexpr int kNodes = 16;
constexpr int kReplies = 5;  // per node and area
constexpr int kMostTosses = 8;

// One node's door: its replies into both shared areas, interleaved, honouring crashmail's busy
// file.  Each wait of the door takes a little real time, so that a toss can end meanwhile, from
// the start-up on: there the door opens (or makes) the Squish base that the other doors are
// making or writing, and a wait for its lock that took no real time gave up at once.
int run_node(const fs::path& shared, int node) {
  testing_support::DoorHarness h(host::kBuild70);
  make_node(h, shared, node, kNodes);
  const fs::path w = h.workdir();
  write_door_network(w);
  int64_t last_ms = h.host().clock().now_ms();
  h.host().on_clock_moved = [&h, &last_ms] {
    const int64_t now_ms = h.host().clock().now_ms();
    ::usleep(useconds_t(std::clamp<int64_t>(now_ms - last_ms, 0, 2000) * 100));  // a tenth of it
    last_ms = now_ms;
  };
  run::Door& d = h.start({"/busy=E:\\CM\\CRASHMAIL.PREFS.BUSY", "cfg"});
  if (d.networks.slots[0].net_area_count != 2) {
    std::fprintf(stderr, "node %d: the areas did not load\n%s\n", node, h.host().screen().c_str());
    return 2;
  }
  if (upload_test::post_packet(h, node_replies(node, kReplies)) == rep::Dispatch::done) return 0;
  std::fprintf(stderr, "node %d:\n%s\n", node, h.host().screen().c_str());
  return 1;
}

TEST(ManyNodes, SixteenCallersAndATossAtOnceLoseNothing) {
  REQUIRE_CRASHMAIL();
  testing_support::TempDir shared;
  const fs::path msgs = shared.path() / "msgs";
  fs::create_directories(msgs);
  fs::create_directories(shared.path() / "sq");
  Crashmail cm;
  cm.configure(shared.path() / "cm", {{"SHARED", msgs}});

  Nodes nodes;
  ASSERT_NO_FATAL_FAILURE(nodes.start(kNodes, [&](int node) { return run_node(shared.path(), node); }));
  // crashmail tosses while the doors post, a packet a run.
  std::set<std::string> tossed;
  int tosses = 0;
  for (; tosses < kMostTosses && (tosses < 2 || nodes.running()); ++tosses) {
    const std::string subject = "Tossed " + std::to_string(tosses);
    cm.uplink_message("SHARED", subject, "From the uplink");
    tossed.insert(subject);
    int status = -1;
    std::string out = cm.run("TOSS", &status);
    ASSERT_EQ(status, 0) << out;
  }
  // A node that ended while crashmail tossed counts too: running() kept its status.
  ASSERT_NO_FATAL_FAILURE(nodes.expect_all_succeeded());

  // The area: every reply and every tossed message once, nothing half-written, no leftovers.
  std::map<std::string, int> in_area;
  std::set<int> numbers;
  for (const auto& e : fs::directory_iterator(msgs)) {
    const std::string name = e.path().filename().string();
    if (name == "zelvic.msg" || name == "1.msg") continue;
    ASSERT_TRUE(std::isdigit(static_cast<unsigned char>(name[0]))) << name;
    numbers.insert(std::stoi(name));
    const std::string bytes = read_file(e.path());
    const std::string subject = stored_subject(bytes);
    ++in_area[subject];
    if (subject[0] == 'n') {
      ASSERT_GT(bytes.size(), 190u + 300u);
      // The door's control lines, then the text.
      EXPECT_NE(bytes.find("\x01" "CHRS: CP437 2\r" + std::string(300, letter_of(std::stoi(subject.substr(1))))),
                std::string::npos)
          << name;
      EXPECT_TRUE(ends_with(bytes, kWholeEnd)) << name;
    }
  }
  EXPECT_EQ(numbers.size(), size_t(kNodes * kReplies) + tossed.size());
  expect_each_once(in_area, kNodes, kReplies);
  for (const auto& s : tossed) EXPECT_EQ(in_area[s], 1) << s;
  EXPECT_FALSE(fs::exists(shared.path() / "cm" / "crashmail.prefs.busy"));

  // crashmail exports each reply once, and nothing it tossed.
  std::map<std::string, int> exported;
  std::string out;
  ASSERT_NO_FATAL_FAILURE(cm.scan(exported, out));
  EXPECT_EQ(exported.size(), size_t(kNodes * kReplies)) << out;
  expect_each_once(exported, kNodes, kReplies);

  // Squish: every reply once, and the base passes the check.
  std::map<std::string, int> in_base;
  ASSERT_NO_FATAL_FAILURE(
      testing_support::squish_subjects(shared.path() / "sq" / "base", uint32_t(kNodes * kReplies), in_base));
  expect_each_once(in_base, kNodes, kReplies);
  int status = -1;
  out = shell(std::string(SQUISH_CHECK_TOOL) + " " + sh_quote(shared.path() / "sq" / "base") + " 2>&1", &status);
  EXPECT_EQ(status, 0) << out;
}

}  // namespace
