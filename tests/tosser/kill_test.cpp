// Faults: a door killed at any moment of an echo post, the host killed during an upload, and the
// door's marker file held by another program longer than the door waits.  The area and the base
// stay readable by crashmail and squish-check, no other message changes, and a reply is there
// whole or not at all.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "crashmail.h"
#include "tests/support/door_harness.h"
#include "squish/kit.h"
#include "tests/support/posting_nodes.h"
#include "tests/support/network_board.h"
#include "tests/support/stored_message.h"
#include "host/build.h"
#include "rep/dispatch.h"
#include "echo/open_shared.h"
#include "run/door.h"
#include "tests/support/other_program.h"
#include "tests/support/post_packet.h"

namespace {

using namespace tosser_test;
using Clock = std::chrono::steady_clock;

constexpr int kKills = 24;
const std::string kText(2000, 't');  // long enough to be cut off halfway

// A door that posts one reply into the shared *.MSG area and one into the Squish base.
int post_one(const fs::path& shared, const std::string& subject) {
  testing_support::DoorHarness h(host::kBuild70);
  h.options().settings.drives['E'] = shared;
  const fs::path w = h.workdir();
  write_door_network(w);
  h.start({"/busy=E:\\CM\\CRASHMAIL.PREFS.BUSY", "cfg"});
  std::vector<upload_test::Reply> replies;
  for (uint16_t conference : {uint16_t(65), uint16_t(66)}) {
    upload_test::Reply r;
    r.conference = conference;
    r.subject = subject;
    r.text = kText + upload_test::kE;
    replies.push_back(r);
  }
  return upload_test::post_packet(h, replies) == rep::Dispatch::done ? 0 : 1;
}

pid_t start_post(const fs::path& shared, const std::string& subject) {
  return posting_nodes::fork_child([&] { return post_one(shared, subject); });
}

// The subjects of a packet of `count` replies: `subject` itself for one.
std::vector<std::string> packet_subjects(const std::string& subject, int count) {
  if (count == 1) return {subject};
  std::vector<std::string> out;
  for (int i = 1; i <= count; ++i) out.push_back(subject.substr(0, 22) + " " + std::to_string(i));
  return out;
}

// A door that posts `count` replies into `conference` and, when `kill_at` is given, is killed the
// moment the post of its last reply reaches it.
int post_killed(const fs::path& shared, uint16_t conference, const std::string& subject,
                std::optional<run::PostStep> kill_at, std::string* screen = nullptr, int count = 1) {
  testing_support::DoorHarness h(host::kBuild70);
  h.options().settings.drives['E'] = shared;
  write_door_network(h.workdir());
  // The caller's records of his replies are the board's, whichever door reads them.
  fs::create_directories(shared / "qhigh");
  fs::remove_all(h.workdir() / "qhigh");
  fs::create_directory_symlink(shared / "qhigh", h.workdir() / "qhigh");
  run::Door& d = h.start({"/busy=E:\\CM\\CRASHMAIL.PREFS.BUSY", "cfg"});
  if (kill_at) d.post_step = [step = *kill_at, left = count](run::PostStep s) mutable {
    if (s == step && --left == 0) ::raise(SIGKILL);
  };
  std::vector<upload_test::Reply> replies;
  for (const std::string& each : packet_subjects(subject, count)) {
    upload_test::Reply r;
    r.conference = conference;
    r.subject = each;
    r.text = kText + upload_test::kE;
    replies.push_back(r);
  }
  const bool posted = upload_test::post_packet(h, replies) == rep::Dispatch::done;
  if (screen) *screen = h.host().screen();
  return posted ? 0 : 1;
}

class Killed : public ::testing::Test {
 protected:
  void SetUp() override {
    REQUIRE_CRASHMAIL();
    fs::create_directories(msgs());
    fs::create_directories(shared.path() / "sq");
    for (int n = 2; n <= 4; ++n) {
      testing_support::Stored s;
      s.subject = "Before " + std::to_string(n);
      testing_support::put_stored(msgs(), std::to_string(n) + ".msg", s);
    }
    testing_support::put_mark(msgs(), "1.msg", 4);
    cm.configure(shared.path() / "cm", {{"SHARED", msgs()}});
    ASSERT_EQ(::waitpid(start_post(shared.path(), "first"), nullptr, 0) > 0, true);
    before = files();
  }
  fs::path msgs() { return shared.path() / "msgs"; }
  fs::path base() { return shared.path() / "sq" / "base"; }
  std::map<std::string, std::string> files() {
    std::map<std::string, std::string> out;
    for (const auto& e : fs::directory_iterator(msgs())) out[e.path().filename().string()] = read_file(e.path());
    return out;
  }
  // Every numbered message is whole and every earlier one unchanged; the subjects of the replies.
  std::multiset<std::string> check_area() {
    std::multiset<std::string> replies;
    for (const auto& [name, bytes] : files()) {
      if (name.rfind("zelvic", 0) == 0 || name == "1.msg") continue;
      if (before.count(name)) {
        EXPECT_EQ(bytes, before[name]) << name;
        continue;
      }
      EXPECT_TRUE(ends_with(bytes, kWholeEnd)) << name << " is not whole";
      EXPECT_NE(bytes.find(kText), std::string::npos) << name;
      replies.insert(stored_subject(bytes));
    }
    return replies;
  }
  std::multiset<std::string> check_base() {
    int status = -1;
    std::string out = shell(std::string(SQUISH_CHECK_TOOL) + " " + sh_quote(base()) + " 2>&1", &status);
    EXPECT_EQ(status, 0) << out;
    std::multiset<std::string> subjects;
    squish::Kit kit;
    squish::kit_start(kit, 1);
    squish::KitArea* a = squish::open_area(kit, base().string(), squish::kAreaOpenExisting, squish::kAreaTypeSquish);
    EXPECT_NE(a, nullptr);
    if (!a) return subjects;
    for (uint32_t n = 1; n <= squish::area_high_message(a); ++n) {
      squish::KitMessage* m = squish::open_message(a, squish::kMessageRead, n);
      EXPECT_NE(m, nullptr) << n;
      if (!m) continue;
      squish::MessageHeader x;
      std::string body(4096, '\0');
      uint32_t got = squish::read_message(m, &x, 0, uint32_t(body.size()), body.data(), 0, nullptr);
      EXPECT_NE(std::string(body.data(), std::min<size_t>(got, body.size())).find(kText), std::string::npos) << n;
      subjects.insert(x.subject);
      squish::close_message(m);
    }
    squish::close_area(a);
    return subjects;
  }

  testing_support::TempDir shared;
  Crashmail cm;
  std::map<std::string, std::string> before;
};

TEST_F(Killed, ADoorKilledAtAnyMomentOfAPostLeavesItWholeOrNotThere) {
  // How long a post takes here: the kills fall over that time and a little past it.
  auto t0 = Clock::now();
  ASSERT_EQ(::waitpid(start_post(shared.path(), "timed"), nullptr, 0) > 0, true);
  const auto span = std::max<int64_t>(
      std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - t0).count() * 5 / 4, 1000);
  before = files();

  std::mt19937 random(20261224);
  std::set<std::string> posted;
  for (int k = 0; k < kKills; ++k) {
    const std::string subject = "killed " + std::to_string(k);
    pid_t pid = start_post(shared.path(), subject);
    ASSERT_GT(pid, 0);
    std::this_thread::sleep_for(std::chrono::microseconds(std::uniform_int_distribution<int64_t>(0, span)(random)));
    ::kill(pid, SIGKILL);
    ASSERT_EQ(::waitpid(pid, nullptr, 0), pid);
    const auto area = check_area();
    EXPECT_LE(area.count(subject), 1u) << subject;
    EXPECT_LE(check_base().count(subject), 1u) << subject;
    before = files();
  }
  // The next door takes over what a killed one left (its busy file among it) and posts.
  int status = -1;
  ASSERT_EQ(::waitpid(start_post(shared.path(), "after the kills"), &status, 0) > 0, true);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_FALSE(fs::exists(shared.path() / "cm" / "crashmail.prefs.busy"));
  const auto area = check_area();
  EXPECT_EQ(area.count("after the kills"), 1u);
  for (const auto& s : area) EXPECT_EQ(area.count(s), 1u) << s;
  const auto in_base = check_base();
  EXPECT_EQ(in_base.count("after the kills"), 1u);
  for (const auto& s : in_base) EXPECT_EQ(in_base.count(s), 1u) << s;

  // crashmail reads the area: every whole reply goes out once.
  std::string out = cm.run("SCAN", &status);
  ASSERT_EQ(status, 0) << out;
  std::multiset<std::string> exported;
  for (const Packet& p : cm.take_packets())
    for (const PacketMessage& m : p.messages) exported.insert(m.subject);
  std::multiset<std::string> expected;
  for (const auto& [name, bytes] : files())
    if (std::isdigit(static_cast<unsigned char>(name[0])) && name != "1.msg" &&
        stored_subject(bytes).rfind("Before", 0) != 0)
      expected.insert(stored_subject(bytes));
  EXPECT_EQ(exported, expected) << out;
  EXPECT_GE(expected.size(), 3u);  // first, timed and after the kills at least
}

// A door killed at each moment of a post, and the same packet sent again: the reply is in its
// area once, whatever the moment, and nothing of the killed door keeps the tosser waiting.  A
// packet of three replies is killed in its third, whose note the upload wrote over the second's.
struct KillPoint {
  const char* name;
  run::PostStep step;
  bool squish;
  int replies = 1;
};

class KilledAt : public Killed, public ::testing::WithParamInterface<KillPoint> {};

TEST_P(KilledAt, AndSentAgainTheReplyIsPostedOnce) {
  const KillPoint& k = GetParam();
  const std::string subject = std::string(k.name).substr(0, 25);  // as wide as a QWK subject
  const uint16_t conference = k.squish ? 66 : 65;
  int status = -1;
  const pid_t killed =
      posting_nodes::fork_child([&] { return post_killed(shared.path(), conference, subject, k.step, nullptr, k.replies); });
  ASSERT_EQ(::waitpid(killed, &status, 0), killed);
  ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "the post never reached the moment";
  // The killed door's busy file goes with it.
  const fs::path busy = shared.path() / "cm" / "crashmail.prefs.busy";
  const auto deadline = Clock::now() + std::chrono::seconds(20);
  while (fs::exists(busy) && Clock::now() < deadline) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_FALSE(fs::exists(busy));
  std::string out = cm.run("SCAN", &status);
  EXPECT_EQ(status, 0) << out;
  before = files();  // the scan marked the messages it sent

  std::string screen;
  EXPECT_EQ(post_killed(shared.path(), conference, subject, {}, &screen, k.replies), 0) << screen;
  // A post that got as far as its message is settled as posted: the record holds it now.
  for (const std::string& each : packet_subjects(subject, k.replies)) {
    SCOPED_TRACE(each);
    if (k.squish) {
      EXPECT_EQ(check_base().count(each), 1u) << screen;
    } else {
      check_area();  // every message whole, the others unchanged
      size_t posted = 0;
      for (const auto& [name, bytes] : files())
        if (std::isdigit(static_cast<unsigned char>(name[0])) && name != "1.msg" && stored_subject(bytes) == each)
          ++posted;
      EXPECT_EQ(posted, 1u) << screen;
    }
  }

  // Nothing stays pending once the packet went through.
  for (const auto& e : fs::directory_iterator(shared.path() / "qhigh"))
    EXPECT_EQ(e.path().filename().string().find(".p-"), std::string::npos) << e.path();
}

INSTANTIATE_TEST_SUITE_P(
    Moments, KilledAt,
    ::testing::Values(KillPoint{"BeforeTheTemporaryFile", run::PostStep::started, false},
                      KillPoint{"AfterTheTemporaryFile", run::PostStep::written, false},
                      KillPoint{"AfterTheNote", run::PostStep::noted, false},
                      KillPoint{"AfterTheLink", run::PostStep::linked, false},
                      KillPoint{"AfterTheRecord", run::PostStep::recorded, false},
                      KillPoint{"SquishBeforeTheNote", run::PostStep::started, true},
                      KillPoint{"SquishAfterTheNote", run::PostStep::noted, true},
                      KillPoint{"SquishAfterTheMessage", run::PostStep::linked, true},
                      KillPoint{"SquishAfterTheRecord", run::PostStep::recorded, true},
                      KillPoint{"ThirdReplyAfterTheNote", run::PostStep::noted, false, 3},
                      KillPoint{"ThirdReplyAfterTheLink", run::PostStep::linked, false, 3},
                      KillPoint{"SquishThirdReplyAfterTheNote", run::PostStep::noted, true, 3},
                      KillPoint{"SquishThirdReplyAfterTheMessage", run::PostStep::linked, true, 3}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Killed, TheDoorsMarkerFileHeldLongerThanTheWaitsStillLetsTheReplyInAboveEveryMark) {
  testing_support::DoorHarness h(host::kBuild70);
  h.options().settings.drives['E'] = shared.path();
  testing_support::write_network(h.workdir(), {.areas = "E:\\MSGS SHARED 1:234/1\r\n"});
  h.start({"/busy=E:\\CM\\CRASHMAIL.PREFS.BUSY", "cfg"});
  testing_support::put_mark(msgs(), "1.msg", 9);  // the tosser's mark above every file
  shared_files_test::OtherProgram other(msgs() / "zelvic.msg", echo::kOpenReadWrite, echo::kDenyAll);
  ASSERT_TRUE(other.holds());
  upload_test::Reply r;
  r.conference = 65;
  r.subject = "past a held mark";
  r.text = kText + upload_test::kE;
  const size_t mark = h.host().screen().size();
  EXPECT_EQ(upload_test::post_packet(h, {r}), rep::Dispatch::done);
  const std::string screen = h.host().screen().substr(mark);
  size_t waits = 0;
  for (size_t at = screen.find("Waiting for data file to unlock.\r\n"); at != std::string::npos;
       at = screen.find("Waiting for data file to unlock.\r\n", at + 1))
    ++waits;
  EXPECT_GE(waits, 6u) << screen;
  // Above the tosser's mark, the door's (the first post's number) and every file.
  EXPECT_TRUE(fs::exists(msgs() / "10.msg")) << screen;
  EXPECT_EQ(stored_subject(read_file(msgs() / "10.msg")), "past a held mark");
  EXPECT_NE(screen.find("New Msg 10\r\n"), std::string::npos) << screen;
}

}  // namespace
