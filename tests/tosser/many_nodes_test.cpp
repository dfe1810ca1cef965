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
#include "door_harness.h"
#include "host/build.h"
#include "squish_subjects.h"
#include "rep/dispatch.h"
#include "upload/rep_packet.h"

namespace {

using namespace tosser_test;

constexpr int kNodes = 16;
constexpr int kReplies = 5;  // per node and area
constexpr int kMostTosses = 8;

std::string subject_of(int node, int j) { return "n" + std::to_string(node) + "r" + std::to_string(j); }

// One node's door: its replies into both shared areas, interleaved, honouring crashmail's busy
// file.  Each wait of the door takes a little real time, so that a toss can end meanwhile, from
// the start-up on: there the door opens (or makes) the Squish base that the other doors are
// making or writing, and a wait for its lock that took no real time gave up at once.
int run_node(const fs::path& shared, int node) {
  testing_support::DoorHarness h(host::kBuild70);
  h.options().settings.drives['E'] = shared;
  h.options().settings.nodes = kNodes + 1;
  h.options().node = uint16_t(node);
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
  std::vector<upload_test::Reply> replies;
  for (int j = 0; j < kReplies; ++j)
    for (uint16_t conference : {uint16_t(65), uint16_t(66)}) {
      upload_test::Reply r;
      r.conference = conference;
      r.subject = subject_of(node, j);
      r.text = std::string(300, char('a' + node)) + upload_test::kE;
      replies.push_back(r);
    }
  auto path = w / "mail" / "test.msg";
  testing_support::write_file(path, upload_test::rep_bytes("TESTBBS", replies));
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> f(std::fopen(path.c_str(), "rb"), std::fclose);
  if (rep::rep_post_replies(d, f.get()) == rep::Dispatch::done) return 0;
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

  std::vector<pid_t> children;
  for (int node = 1; node <= kNodes; ++node) {
    pid_t pid = ::fork();
    if (pid == 0) {
      int status = 5;
      try {
        status = run_node(shared.path(), node);
      } catch (const std::exception& e) {
        std::fprintf(stderr, "node %d: %s\n", node, e.what());
      }
      ::_exit(status);
    }
    ASSERT_GT(pid, 0);
    children.push_back(pid);
  }
  // crashmail tosses while the doors post, a packet a run.  A door's status is kept when it is
  // reaped here, to be looked at with the others'.
  std::set<std::string> tossed;
  int tosses = 0;
  std::map<pid_t, int> ended;
  auto running = [&] {
    bool any = false;
    for (pid_t pid : children) {
      if (ended.count(pid)) continue;
      int status = -1;
      pid_t r = ::waitpid(pid, &status, WNOHANG);
      if (r == pid) ended[pid] = status;
      else any = true;
    }
    return any;
  };
  for (; tosses < kMostTosses && (tosses < 2 || running()); ++tosses) {
    const std::string subject = "Tossed " + std::to_string(tosses);
    cm.uplink_message("SHARED", subject, "From the uplink");
    tossed.insert(subject);
    int status = -1;
    std::string out = cm.run("TOSS", &status);
    ASSERT_EQ(status, 0) << out;
  }
  for (pid_t pid : children) {
    if (!ended.count(pid)) {
      int status = -1;
      ASSERT_EQ(::waitpid(pid, &status, 0), pid);
      ended[pid] = status;
    }
    EXPECT_TRUE(WIFEXITED(ended[pid]) && WEXITSTATUS(ended[pid]) == 0) << ended[pid];
  }

  // The area: every reply and every tossed message once, nothing half-written, no leftovers.
  std::map<std::string, int> in_area;
  std::set<int> numbers;
  for (const auto& e : fs::directory_iterator(msgs)) {
    const std::string name = e.path().filename().string();
    if (name == "zelvic.msg" || name == "1.msg") continue;
    ASSERT_TRUE(std::isdigit(static_cast<unsigned char>(name[0]))) << name;
    numbers.insert(std::stoi(name));
    const std::string bytes = slurp(e.path());
    const std::string subject = stored_subject(bytes);
    ++in_area[subject];
    if (subject[0] == 'n') {
      ASSERT_GT(bytes.size(), 190u + 300u);
      EXPECT_EQ(bytes.substr(190, 300), std::string(300, char('a' + std::stoi(subject.substr(1)))));
      EXPECT_NE(bytes.find(" * Origin: Origin - (1:234/56)\r\n"), std::string::npos) << name;
    }
  }
  EXPECT_EQ(numbers.size(), size_t(kNodes * kReplies) + tossed.size());
  for (int node = 1; node <= kNodes; ++node)
    for (int j = 0; j < kReplies; ++j) EXPECT_EQ(in_area[subject_of(node, j)], 1) << subject_of(node, j);
  for (const auto& s : tossed) EXPECT_EQ(in_area[s], 1) << s;
  EXPECT_FALSE(fs::exists(shared.path() / "cm" / "crashmail.prefs.busy"));

  // crashmail exports each reply once, and nothing it tossed.
  std::map<std::string, int> exported;
  std::string out;
  ASSERT_NO_FATAL_FAILURE(cm.scan(exported, out));
  EXPECT_EQ(exported.size(), size_t(kNodes * kReplies)) << out;
  for (int node = 1; node <= kNodes; ++node)
    for (int j = 0; j < kReplies; ++j) EXPECT_EQ(exported[subject_of(node, j)], 1) << subject_of(node, j);

  // Squish: every reply once, and the base passes the check.
  std::map<std::string, int> in_base;
  ASSERT_NO_FATAL_FAILURE(
      testing_support::squish_subjects(shared.path() / "sq" / "base", uint32_t(kNodes * kReplies), in_base));
  for (int node = 1; node <= kNodes; ++node)
    for (int j = 0; j < kReplies; ++j) EXPECT_EQ(in_base[subject_of(node, j)], 1) << subject_of(node, j);
  int status = -1;
  out = shell(std::string(SQUISH_CHECK_TOOL) + " " + sh_quote(shared.path() / "sq" / "base") + " 2>&1", &status);
  EXPECT_EQ(status, 0) << out;
}

}  // namespace
