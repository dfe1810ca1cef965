// Several callers of one board transferring at once: the host relays each transfer on a thread
// of its own, and every file must arrive whole on the right side, whatever the others do.  The
// board runs a loader door that has the host send one file and then receive one.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <set>
#include <thread>

#include "tests/support/serve_fixture.h"

namespace {

using namespace serve_test;
namespace fs = std::filesystem;

constexpr int kCallers = 6;

std::string random_bytes(size_t size, uint64_t seed) {
  std::mt19937_64 rng(seed);
  std::string bytes(size, '\0');
  for (size_t i = 0; i + 8 <= size; i += 8) {
    uint64_t v = rng();
    std::memcpy(bytes.data() + i, &v, 8);
  }
  return bytes;
}

class TransfersAtOnce : public Serve {
 protected:
  void SetUp() override {
    make_board(kCallers);
    set("door_command", std::string("'") + LOADER_DOOR + " zmsend big.qwk ; zmrecv up%N.rep'");
    // 0xFF runs and Zmodem's own control bytes: the relay doubles and undoubles every one.
    std::string big = random_bytes(3 << 20, 1) + std::string(4096, '\xff') + std::string(512, '\x18');
    std::ofstream(board() / "door" / "big.qwk", std::ios::binary) << big;
  }
  // Logs in as the sysop; the door starts its first transfer at once.
  static bool log_in_to_loader(Caller& c) {
    if (!c.log_in("Sysop", "sysop") || !c.wait_for("ANSI graphics (y/N)? ")) return false;
    c.type("n");
    return true;
  }
};

// Every caller downloads the board's file and uploads one of his own, all at once: each gets the
// file whole, each upload is stored whole under its node's name, and every call ends as usual.
TEST_F(TransfersAtOnce, EveryDownloadAndUploadArrivesWhole) {
  start();
  std::vector<std::unique_ptr<Caller>> callers;
  std::vector<std::string> uploads;
  for (int i = 0; i < kCallers; ++i) {
    callers.push_back(call());
    ASSERT_TRUE(log_in_to_loader(*callers.back())) << callers.back()->screen;
    fs::path dir = dir_.path() / ("caller-" + std::to_string(i));
    fs::create_directories(dir);
    uploads.push_back(random_bytes(size_t(1 << 20) + size_t(i) * 4099, 100 + uint64_t(i)) + std::string(300, '\xff'));
    std::ofstream(dir / "mine.rep", std::ios::binary) << uploads.back();
  }
  std::vector<int> download_status(kCallers, -2), upload_status(kCallers, -2);
  // One element per thread, each its own object: std::vector<bool> packs its elements into shared
  // words, and the threads' writes to neighbours would race (one caller's true lost to another's).
  std::vector<char> goodbye(kCallers, 0);
  std::vector<std::thread> threads;
  for (int i = 0; i < kCallers; ++i)
    threads.emplace_back([&, i] {
      Caller& c = *callers[size_t(i)];
      fs::path dir = dir_.path() / ("caller-" + std::to_string(i));
      download_status[size_t(i)] = c.run_transfer({"rz", "-b", "-q", "-y"}, dir);
      upload_status[size_t(i)] = c.run_transfer({"sz", "-b", "-q", "mine.rep"}, dir);
      // The line is the host's again after the transfers: its last words reach the caller.
      goodbye[size_t(i)] = c.wait_for("Thank you for calling. Goodbye!") && c.wait_closed();
    });
  for (auto& t : threads) t.join();

  const std::string big = read_file(board() / "door" / "big.qwk");
  std::set<std::string> stored;
  for (int node = 0; node < kCallers; ++node) stored.insert(read_file(board() / "door" / ("up" + std::to_string(node) + ".rep")));
  for (int i = 0; i < kCallers; ++i) {
    SCOPED_TRACE("caller " + std::to_string(i));
    EXPECT_EQ(download_status[size_t(i)], 0);
    EXPECT_EQ(upload_status[size_t(i)], 0);
    EXPECT_TRUE(read_file(dir_.path() / ("caller-" + std::to_string(i)) / "big.qwk") == big);
    EXPECT_EQ(stored.count(uploads[size_t(i)]), 1u);
    EXPECT_TRUE(goodbye[size_t(i)]) << callers[size_t(i)]->screen;
  }
  EXPECT_EQ(stored.size(), size_t(kCallers));
  EXPECT_EQ(stop(), 0);
}

// A caller of a UTF-8 terminal: the host translates the door's text for him, never a transfer's
// bytes (the file has every byte value, CP437's characters among them).
TEST_F(TransfersAtOnce, AUtf8CallersTransfersAreNotTranslated) {
  ASSERT_EQ(shell(std::string(ZELVIC_HOST) + " user set " + quoted(board()) + " Sysop --screen utf8 >/dev/null"), 0);
  start();
  auto c = call();
  ASSERT_TRUE(log_in_to_loader(*c));
  fs::path dir = dir_.path() / "utf8";
  fs::create_directories(dir);
  std::string mine;
  for (int i = 0; i < 64; ++i)
    for (int b = 0; b < 256; ++b) mine += char(b);
  mine += random_bytes(size_t(1) << 20, 7);
  std::ofstream(dir / "mine.rep", std::ios::binary) << mine;
  EXPECT_EQ(c->run_transfer({"rz", "-b", "-q", "-y"}, dir), 0);
  EXPECT_EQ(c->run_transfer({"sz", "-b", "-q", "mine.rep"}, dir), 0);
  EXPECT_TRUE(c->wait_for("Thank you for calling. Goodbye!") && c->wait_closed()) << c->screen;
  EXPECT_TRUE(read_file(dir / "big.qwk") == read_file(board() / "door" / "big.qwk"));
  EXPECT_TRUE(read_file(board() / "door" / "up0.rep") == mine);
  EXPECT_EQ(stop(), 0);
}

// A caller who hangs up while his transfer runs ends its program and frees his node, and the
// transfers of the others go on whole.
TEST_F(TransfersAtOnce, HangUpMidTransferEndsTheProgramAndOthersGoOn) {
  start();
  auto leaving = call();
  ASSERT_TRUE(log_in_to_loader(*leaving));
  auto staying = call();
  ASSERT_TRUE(log_in_to_loader(*staying));
  ASSERT_TRUE(leaving->wait_for("rz\r"));  // the board's sz is on the line
  leaving->hang_up();
  fs::path dir = dir_.path() / "staying";
  fs::create_directories(dir);
  EXPECT_EQ(staying->run_transfer({"rz", "-b", "-q", "-y"}, dir), 0);
  EXPECT_TRUE(read_file(dir / "big.qwk") == read_file(board() / "door" / "big.qwk"));

  // The node is free again: a new call gets it and its transfer starts.
  auto until = Clock::now() + kWait;
  while (log().find("node 0: the door has ended for Sysop") == std::string::npos && Clock::now() < until) usleep(50000);
  std::string l = log();
  EXPECT_NE(l.find("node 0: Sysop dropped the connection"), std::string::npos) << l;
  EXPECT_NE(l.find("node 0: the door has ended for Sysop"), std::string::npos) << l;
  auto again = call();
  ASSERT_TRUE(log_in_to_loader(*again));
  fs::path again_dir = dir_.path() / "again";
  fs::create_directories(again_dir);
  EXPECT_EQ(again->run_transfer({"rz", "-b", "-q", "-y"}, again_dir), 0);
  EXPECT_TRUE(read_file(again_dir / "big.qwk") == read_file(board() / "door" / "big.qwk"));
  EXPECT_EQ(stop(), 0);
}

}  // namespace
