// Several nodes posting into one *.MSG area and one Squish base at the same moment: every reply
// is there exactly once, under a number of its own, and the base stays valid.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <map>

#include "door_harness.h"
#include "echo_board.h"
#include "host/build.h"
#include "squish_subjects.h"

namespace {

using namespace echo_post_test;

constexpr int kNodes = 6;
constexpr int kReplies = 12;  // per node and area

std::string subject_of(int node, int j) { return "n" + std::to_string(node) + "r" + std::to_string(j); }

// One node's door: posts its replies into both shared areas, interleaved.
int run_node(const fs::path& shared, int node) {
  testing_support::DoorHarness h(host::kBuild70);
  h.options().settings.drives['E'] = shared;
  h.options().settings.nodes = kNodes + 1;
  h.options().node = uint16_t(node);
  const fs::path w = h.workdir();
  for (const char* dir : {"cfg", "net1"}) fs::create_directories(w / dir);
  write_file(w / "cfg" / "qwk.cfg", "1\r\nFido Net\r\nnet1\r\n");
  write_file(w / "net1" / "CONFIG.DOG", "NODE 1:234/56\r\n");
  write_file(w / "net1" / "areas.bbs", "Origin\r\nE:\\MSGS SHARED\r\n$E:\\SQ\\BASE SQSHARED\r\n");
  run::Door& d = h.start({"cfg"});
  if (d.networks.slots[0].net_area_count != 2) return 2;
  // The nodes are real processes that keep the base locked for real time: the kit waits for
  // them in real time, as on a board, not on the test host's clock, which a yield moves a tick.
  d.kit.pause = [](uint32_t ms) {
    ::usleep(useconds_t(ms) * 1000);
    return ms;
  };
  std::vector<Reply> replies;
  for (int j = 0; j < kReplies; ++j)
    for (uint16_t conference : {uint16_t(65), uint16_t(66)}) {
      Reply r;
      r.conference = conference;
      r.subject = subject_of(node, j);
      r.text = std::string(300, char('a' + node)) + kE;
      replies.push_back(r);
    }
  auto path = w / "mail" / "test.msg";
  write_file(path, upload_test::rep_bytes("TESTBBS", replies));
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> f(std::fopen(path.c_str(), "rb"), std::fclose);
  return rep::rep_post_replies(d, f.get()) == rep::Dispatch::done ? 0 : 1;
}

TEST(ConcurrentPost, EveryReplyOnceWithNumbersOfTheirOwn) {
  testing_support::TempDir shared;
  fs::create_directories(shared.path() / "msgs");
  fs::create_directories(shared.path() / "sq");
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
  for (pid_t pid : children) {
    int status = -1;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  }

  // *.MSG: numbers 2 to 73, each reply in one of them, nothing half-written, no temporary file.
  std::map<std::string, int> seen;
  std::set<std::string> names = listing(shared.path() / "msgs");
  names.erase("zelvic.msg");
  EXPECT_EQ(names.size(), size_t(kNodes * kReplies));
  for (int n = 2; n < 2 + kNodes * kReplies; ++n) {
    const fs::path p = shared.path() / "msgs" / (std::to_string(n) + ".msg");
    ASSERT_TRUE(fs::exists(p)) << n;
    std::string bytes = read_bytes(p);
    ASSERT_GT(bytes.size(), 190u + 300u);
    std::string subject = util::get_text(reinterpret_cast<const uint8_t*>(bytes.data()) + 72, 72);
    ++seen[subject];
    EXPECT_EQ(bytes.substr(190, 300), std::string(300, char('a' + (subject[1] - '0'))));
  }
  for (int node = 1; node <= kNodes; ++node)
    for (int j = 0; j < kReplies; ++j) EXPECT_EQ(seen[subject_of(node, j)], 1) << subject_of(node, j);

  // Squish: every reply once, and the base passes the check.
  std::map<std::string, int> in_base;
  ASSERT_NO_FATAL_FAILURE(
      testing_support::squish_subjects(shared.path() / "sq" / "base", uint32_t(kNodes * kReplies), in_base));
  for (int node = 1; node <= kNodes; ++node)
    for (int j = 0; j < kReplies; ++j) EXPECT_EQ(in_base[subject_of(node, j)], 1) << subject_of(node, j);
  const std::string cmd = std::string(SQUISH_CHECK_TOOL) + " " + (shared.path() / "sq" / "base").string() +
                          " > " + (shared.path() / "check.txt").string();
  EXPECT_EQ(std::system(cmd.c_str()), 0) << read_bytes(shared.path() / "check.txt");
}

}  // namespace
