// Echo replies into a Squish base of 100,000 messages through the door's upload path, against
// the floor of writing the same messages with the kit alone, in the same rounds, interleaved.
//
//   bench_echo_replies [--replies N] [--rounds R]
//
// A round posts N replies of new subjects (a packet's worth, as one upload posts them: the
// networks' files read once) and then appends N messages of the same size to another base of
// 100,000 with the kit; the medians and their ratio are printed.  Not a test: scripts/bench
// builds and runs it.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "tests/support/echo_board.h"
#include "run/door.h"
#include "run/network_cache.h"
#include "squish/base.h"
#include "squish/format.h"

namespace {

int g_replies = 2000;
int g_rounds = 5;
constexpr int kBaseSize = 100000;

std::string line_text(size_t at_least) {
  std::string text;
  while (text.size() < at_least) text += "A line of an echomail message, as long as lines usually are.\r";
  return text;
}

bool fill(const std::string& stem, int count, const std::string& text, const char* subject) {
  auto b = squish::Base::open(stem, squish::Base::Mode::create, nullptr);
  if (!b) return false;
  for (int i = 0; i < count; ++i) {
    squish::Xmsg x;
    squish::set_field_text(x.from, "Filler");
    squish::set_field_text(x.to, "All");
    squish::set_field_text(x.subject, subject);
    squish::NewMessage m{x, {}, std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(text.data()), text.size())};
    if (b->append(m) != squish::Error::none) return false;
  }
  return true;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

using Clock = std::chrono::steady_clock;

class EchoReplies : public echo_post_test::EchoBoard {};

TEST_F(EchoReplies, IntoABigSquishBaseAgainstTheKitAlone) {
  run::Door& d = start();
  const std::string filler = line_text(1200);
  ASSERT_TRUE(fill((area("sq") / "base").string(), kBaseSize, filler, "fill"));
  const std::string floor_stem = (w() / "floor").string();
  ASSERT_TRUE(fill(floor_stem, kBaseSize, filler, "fill"));

  std::string body;
  for (int l = 0; l < 8; ++l) body += "A line of a reply, as long as lines of replies usually are." + upload_test::kE;
  const std::string floor_text = line_text(body.size());

  std::vector<double> door, kit;
  for (int round = 0; round < g_rounds; ++round) {
    std::vector<upload_test::Reply> replies;
    for (int i = 0; i < g_replies; ++i)
      replies.push_back(reply(69, "Rate " + std::to_string(round) + "." + std::to_string(i), body));
    const auto t0 = Clock::now();
    rep::Dispatch r;
    {
      run::KeepLoadedNetworks keep(d.loaded_networks);
      r = post(replies);
    }
    const auto t1 = Clock::now();
    ASSERT_EQ(r, rep::Dispatch::done);
    ASSERT_TRUE(fill(floor_stem, g_replies, floor_text, "floor"));
    const auto t2 = Clock::now();
    door.push_back(std::chrono::duration<double>(t1 - t0).count());
    kit.push_back(std::chrono::duration<double>(t2 - t1).count());
  }
  const double dm = median(door), km = median(kit);
  std::printf("echo replies into a Squish base of %d, medians of %d interleaved rounds of %d: door %.3f s "
              "(%.0f replies/s), kit alone %.3f s (%.0f messages/s), ratio %.1f\n",
              kBaseSize, g_rounds, g_replies, dm, g_replies / dm, km, g_replies / km, dm / km);
}

}  // namespace

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  for (int i = 1; i + 1 < argc; ++i) {
    if (std::strcmp(argv[i], "--replies") == 0) g_replies = std::max(1, std::atoi(argv[i + 1]));
    if (std::strcmp(argv[i], "--rounds") == 0) g_rounds = std::max(1, std::atoi(argv[i + 1]));
  }
  return RUN_ALL_TESTS();
}
