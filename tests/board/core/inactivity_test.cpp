// The host's inactivity limit: a caller who leaves the door waiting is told and disconnected,
// while a transfer that runs for long is never cut.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include "board/core/core.h"
#include "board/data/mail_store.h"
#include "tests/support/door_harness.h"

using testing_support::DoorHarness;

namespace {

constexpr int64_t kMinute = 60 * 1000;
const char* const kTold = "\r\n\r\nNothing typed for 10 minutes: the call is ended. Goodbye!\r\n";

bool logged(DoorHarness& h, const std::string& what) {
  for (const auto& line : h.host().log().lines())
    if (line.find(what) != std::string::npos) return true;
  return false;
}

class Inactivity : public ::testing::TestWithParam<const host::BuildTraits*> {};
INSTANTIATE_TEST_SUITE_P(Builds, Inactivity, ::testing::Values(&host::kBuild70, &host::kBuild669B),
                         [](const auto& info) { return info.param->host == wire::HostVersion::v7_0 ? "host70" : "host669B"; });

TEST_P(Inactivity, IdleCallerAtTheConfirmationIsDisconnectedAfterTenMinutes) {
  // The [S] confirmation waits without a time-out of its own; the host ends the call.
  DoorHarness h(*GetParam());
  h.host().type("s");
  auto r = h.run();
  EXPECT_EQ(r.status, wire::door_exit::hung_up);
  EXPECT_GE(r.elapsed_ms, 10 * kMinute);
  EXPECT_LT(r.elapsed_ms, 10 * kMinute + 2000);
  ASSERT_GE(r.screen.size(), std::string(kTold).size());
  EXPECT_EQ(r.screen.substr(r.screen.size() - std::string(kTold).size()), kTold) << r.screen;
  EXPECT_EQ(r.screen.find("Resetting"), std::string::npos);  // reply 8 ended the door, not its exit path
  EXPECT_FALSE(h.host().core().carrier(0));
  EXPECT_TRUE(logged(h, "node 0: Sysop is disconnected: nothing typed for 10 minutes (inactivity limit)"));
}

TEST_P(Inactivity, EveryByteTypedStartsTheLimitAfresh) {
  DoorHarness h(*GetParam());
  h.host().type("s");
  h.host().type_bytes("n", 9 * kMinute);  // typed, but no Enter yet
  h.host().type_bytes("o", 9 * kMinute);
  auto r = h.run();
  EXPECT_GE(r.elapsed_ms, 28 * kMinute);
  EXPECT_LT(r.elapsed_ms, 28 * kMinute + 5000);
  EXPECT_TRUE(logged(h, "(inactivity limit)"));
}

TEST_P(Inactivity, NoLimitWhenTheBoardSetsNone) {
  DoorHarness h(*GetParam());
  h.options().settings.idle_limit_ms = 0;
  h.host().type("s");
  h.host().type("n", 45 * kMinute);
  h.host().type("q");
  auto r = h.run();
  EXPECT_NE(r.screen.find("Resetting"), std::string::npos);
  EXPECT_FALSE(logged(h, "(inactivity limit)"));
}

TEST(InactivityTransfer, RunningTransferIsActivity) {
  // The caller's side of the line stays silent: the sender waits on it far beyond the limit,
  // until the caller hangs up.
  DoorHarness h(host::kBuild70);
  h.options().settings.idle_limit_ms = 2000;
  int pair[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
  h.host().caller().set_transfer_peer(pair[0]);
  testing_support::add_caller_email(h);
  for (const char* a : {"d", "y", "n", "n", "n", "z"}) h.host().type(a, 500);
  h.host().hangup(30000);
  auto r = h.run({"/zip"});
  EXPECT_EQ(r.status, wire::door_exit::hung_up);
  EXPECT_TRUE(logged(h, "transfer sz testbbs.qwk")) << "the transfer program ran";
  EXPECT_FALSE(logged(h, "(inactivity limit)"));
  EXPECT_TRUE(logged(h, "the caller has gone"));
  EXPECT_GE(r.elapsed_ms, 30000);
  close(pair[0]);
  close(pair[1]);
}

TEST(InactivitySetting, WholeMinutesInBoardToml) {
  struct Case {
    const char* line;
    int64_t limit_ms;  // -1: refused
  };
  for (Case c : {Case{"", 10 * kMinute}, Case{"idle_minutes = 3\n", 3 * kMinute}, Case{"idle_minutes = 0\n", 0},
                 Case{"idle_minutes = -1\n", -1}}) {
    testing_support::TempDir dir;
    testing_support::write_file(dir.path() / "board.toml", std::string("nodes = 2\n") + c.line);
    std::string error;
    auto s = board::load_settings(dir.path(), error);
    if (c.limit_ms < 0) {
      EXPECT_FALSE(s) << c.line;
      EXPECT_NE(error.find("idle_minutes"), std::string::npos);
      continue;
    }
    ASSERT_TRUE(s) << error;
    EXPECT_EQ(s->idle_limit_ms, c.limit_ms) << c.line;
    // What is saved reads back the same.
    ASSERT_TRUE(board::save_settings(*s, error)) << error;
    EXPECT_EQ(board::load_settings(dir.path(), error)->idle_limit_ms, c.limit_ms);
  }
}

}  // namespace
