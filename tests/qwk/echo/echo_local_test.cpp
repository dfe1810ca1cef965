// The sample board's echo network through the real door: [D] brings its *.MSG and Squish areas,
// the pointers move over what the packet held, and a message tossed in between comes once.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <sys/wait.h>

#include "tests/support/door_harness.h"
#include "tests/support/stored_message.h"

namespace fs = std::filesystem;

namespace {

std::string shell(const std::string& command) {
  std::string out;
  FILE* p = popen(command.c_str(), "r");
  if (!p) return out;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  pclose(p);
  return out;
}

using testing_support::quoted;

class SampleNetwork : public ::testing::Test {
 protected:
  void SetUp() override { shell(std::string(ZELVIC_HOST) + " init " + quoted(board()) + " 2>&1"); }
  fs::path board() const { return dir.path() / "board"; }
  // [D] of the echo network only, Zmodem, no retry, then the pointer answer; [Q].
  std::string download(const std::string& pointers) {
    return shell("printf 'd\\rn\\rn\\rn\\rn\\ry\\rz\\rn\\r" + pointers + "\\rq\\r' | timeout 60 " + ZELVIC_HOST +
                 " local " + quoted(board()) + " 2>&1");
  }
  testing_support::TempDir dir;
};

TEST_F(SampleNetwork, DownloadBringsEachEchoMessageOnce) {
  std::string first = download("n");  // pointers left: the same messages come again
  EXPECT_NE(first.find("Checking Network Access Zelvic Echo Net\r\n"), std::string::npos) << first;
  EXPECT_NE(first.find("Area: ZELVIC_CHAT  [3]\r\n"), std::string::npos) << first;
  EXPECT_NE(first.find("Area: LINUX_TALK  [2]\r\n"), std::string::npos) << first;

  std::string second = download("y");
  EXPECT_NE(second.find("Area: ZELVIC_CHAT  [3]\r\n"), std::string::npos) << second;
  EXPECT_NE(second.find("Area: LINUX_TALK  [2]\r\n"), std::string::npos) << second;
  EXPECT_NE(second.find("Setting Zelvic Echo Net High Msg Read\r\n"), std::string::npos) << second;

  // The tosser drops a message in; its own mark (1.msg) stays where it was.
  testing_support::Stored tossed;
  tossed.subject = "Tossed in between";
  testing_support::put_stored(board() / "fidonet" / "chat", "5.msg", tossed);
  std::string third = download("y");
  EXPECT_NE(third.find("Area: ZELVIC_CHAT  [1]\r\n"), std::string::npos) << third;
  EXPECT_NE(third.find("Area: LINUX_TALK  [0]\r\n"), std::string::npos) << third;

  std::string fourth = download("y");
  EXPECT_NE(fourth.find("Area: ZELVIC_CHAT  [0]\r\n"), std::string::npos) << fourth;
  EXPECT_NE(fourth.find("Area: LINUX_TALK  [0]\r\n"), std::string::npos) << fourth;
}

TEST_F(SampleNetwork, SetPointersFromTheMenuMarksEverythingRead) {
  shell("printf 's\\ry\\rq\\r' | timeout 60 " + std::string(ZELVIC_HOST) + " local " + quoted(board()) + " 2>&1");
  std::string after = download("n");
  EXPECT_NE(after.find("Area: ZELVIC_CHAT  [0]\r\n"), std::string::npos) << after;
  EXPECT_NE(after.find("Area: LINUX_TALK  [0]\r\n"), std::string::npos) << after;
}

}  // namespace
