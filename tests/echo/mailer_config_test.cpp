// The mailer configuration reader: keywords, address forms, the one file of ZELVECHO, limits.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "echo/mailer_config.h"
#include "tests/support/door_fixture.h"

namespace {

namespace fs = std::filesystem;
using testing_support::write_file;

// Writes small CONFIG.DOG files, has the reader load them into the door's mailer table and
// compares the addresses as zone:net/node.point text, in which the point is written even when it
// is 0. The table belongs to the door and outlives a single read, so several tests read twice on
// purpose to see what a later read keeps or replaces. ZELVECHO is process-wide and takes
// precedence over the network's directory, which is why the fixture clears it around each test.
std::string text(const echo::FidoAddress& a) {
  return std::to_string(a.zone) + ":" + std::to_string(a.net) + "/" + std::to_string(a.node) + "." +
         std::to_string(a.point);
}

class MailerConfig : public qwk_test::AttachedDoor {
 protected:
  void SetUp() override {
    unsetenv("ZELVECHO");
    fs::create_directories(h.workdir() / "net1");
    fs::create_directories(h.workdir() / "net2");
  }
  // A test that sets the variable would otherwise pass it on to later tests in the same process.
  void TearDown() override { unsetenv("ZELVECHO"); }

  // Reads `content` as NET1's CONFIG.DOG; answers the reader's result.
  int read(run::Door& d, const std::string& content, const char* dir = "net1") {
    write_file(h.workdir() / dir / "config.dog", content);
    // The directory is relative to the door's work directory and needs its closing backslash.
    d.network_dir = std::string(dir) + "\\";
    return echo::read_mailer_config(d.fs, d.network_dir, d.mailer);
  }
  // Goes by address_count and not by the slots, since slots beyond the count may still hold
  // addresses of an earlier read.
  std::vector<std::string> addresses(const run::Door& d) {
    std::vector<std::string> out;
    for (int i = 0; i < d.mailer.address_count; ++i) out.push_back(text(d.mailer.address(i)));
    return out;
  }
};

struct AddressCase {
  const char* name;
  const char* file;
  std::vector<std::string> expect;
};

// Joins the fixture with a parameter, so each row of the table below runs as a test of its own
// under the row's name.
class MailerAddresses : public MailerConfig, public ::testing::WithParamInterface<AddressCase> {};

TEST_P(MailerAddresses, GivesTheFilesAddressesInOrder) {
  run::Door& d = start();
  EXPECT_EQ(read(d, GetParam().file), 0);
  EXPECT_EQ(addresses(d), GetParam().expect);
}

// The rows show how missing parts are filled in. With NET 234 before it, NODE 5 becomes 1:234/5.0.
// In "3:100/1 200/2" the second address takes zone 3 from the first, while a leading 200/2 gets
// zone 1. A NET line after the address changes the net already stored: 2:234/5 becomes 2:99/5.
INSTANTIATE_TEST_SUITE_P(
    Forms, MailerAddresses,
    ::testing::Values(
        AddressCase{"NodeThenAka", "NODE 1:234/5\r\nAKA 2:345/6.7\r\n", {"1:234/5.0", "2:345/6.7"}},
        AddressCase{"AkaFirstIsTheMainAddress", "AKA 3:1/2\r\nNODE 1:234/5\r\n", {"3:1/2.0", "1:234/5.0"}},
        AddressCase{"BareNodeTakesTheNetOfNet", "NET 234\r\nNODE 5\r\n", {"1:234/5.0"}},
        AddressCase{"BareNodeAfterAnAddress", "NODE 1:234/5 6\r\n", {"1:234/5.0", "1:234/6.0"}},
        AddressCase{"NetAfterChangesTheMainNet", "NODE 2:234/5\r\nNET 99\r\n", {"2:99/5.0"}},
        AddressCase{"NetNodeTakesZoneOfAddressZero", "NODE 3:100/1 200/2\r\n", {"3:100/1.0", "3:200/2.0"}},
        AddressCase{"NetNodeFirstTakesZoneOne", "NODE 200/2 4:1/1\r\n", {"1:200/2.0", "4:1/1.0"}},
        AddressCase{"ZoneNetIsABareNode", "NET 7\r\nNODE 1:234\r\n", {"1:7/1.0"}},
        AddressCase{"DomainsAndCommasSkipped", "NODE 1:234/5.6@fidonet,2:3/4 ; x 9:8/7\r\n",
                    {"1:234/5.6", "9:8/7.0"}},
        AddressCase{"KeywordsIgnoreCaseAndIndent", "  node 1:2/3\r\n\taka 1:2/4\r\n", {"1:2/3.0", "1:2/4.0"}},
        AddressCase{"CommentsAndOtherWordsIgnored",
                    "; NODE 9:9/9\r\n  ; NODE 8:8/8\r\nMODEM NODE 7:7/7\r\nNODE 1:1/1\r\n", {"1:1/1.0"}},
        AddressCase{"MissingFinalLineEnd", "NODE 1:2/3", {"1:2/3.0"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(MailerConfig, WhatCountsAsAConfiguration) {
  run::Door& d = start();
  // Neither line has a keyword the reader knows, so the file is no configuration and the answer is
  // -1.
  EXPECT_EQ(read(d, "MODEM ATZ\r\nBAUD 2400\r\n"), -1);
  EXPECT_EQ(read(d, "NODE 2:345/6.7\r\n"), 0);
  // A MAIL line alone succeeds with no addresses and leaves the slots of the read before.
  EXPECT_EQ(read(d, "MAIL c:\\mail\r\n"), 0);
  EXPECT_EQ(d.mailer.address_count, 0);
  EXPECT_EQ(text(d.mailer.address(0)), "2:345/6.7");
  // A missing file changes nothing.
  fs::remove(h.workdir() / "net1" / "config.dog");
  // A count that no read here produced, so a reader that reset it before failing to open the file
  // would show.
  d.mailer.address_count = 5;
  EXPECT_EQ(echo::read_mailer_config(d.fs, d.network_dir, d.mailer), -1);
  EXPECT_EQ(d.mailer.address_count, 5);
}

TEST_F(MailerConfig, NetNodeNeverTakesAZoneLeftFromAnotherNetwork) {
  run::Door& d = start();
  ASSERT_EQ(read(d, "NODE 2:100/1 3:100/2\r\n", "net1"), 0);
  // The first read left zone 2 in slot 0. 300/4 must not pick it up and gets zone 1; 300/5 then
  // takes the zone of the new address zero.
  ASSERT_EQ(read(d, "NODE 300/4 300/5\r\n", "net2"), 0);
  EXPECT_EQ(addresses(d), (std::vector<std::string>{"1:300/4.0", "1:300/5.0"}));
}

TEST_F(MailerConfig, KeepsTwentyAddressesAndDropsTheRest) {
  run::Door& d = start();
  std::string line = "NODE";
  // 25 addresses on one line, then one more on an AKA line: the limit must hold within a line and
  // across lines. Address 19, counted from 0, is the twentieth, 1:2/20.
  for (int i = 1; i <= 25; ++i) line += " 1:2/" + std::to_string(i);
  ASSERT_EQ(read(d, line + "\r\nAKA 1:3/1\r\n"), 0);
  EXPECT_EQ(d.mailer.address_count, 20);
  EXPECT_EQ(text(d.mailer.address(19)), "1:2/20.0");
}

TEST_F(MailerConfig, ZelvechoNamesOneFileForEveryNetwork) {
  run::Door& d = start();
  fs::create_directories(h.workdir().parent_path() / "echo");
  write_file(h.workdir().parent_path() / "echo" / "CONFIG.DOG", "NODE 5:5/5\r\n");
  // NET1 has a configuration of its own, so finding 5:5/5 below proves that the variable's
  // directory was read in its place.
  read(d, "NODE 1:1/1\r\n", "net1");
  // With and without the closing backslash, and in either letter case.
  for (const char* dir : {"C:\\ECHO", "C:\\echo\\"}) {
    setenv("ZELVECHO", dir, 1);
    d.network_dir = "net1\\";
    EXPECT_EQ(echo::read_mailer_config(d.fs, d.network_dir, d.mailer), 0) << dir;
    // The network's directory does not even exist, and the read succeeds all the same.
    d.network_dir = "missing\\";
    EXPECT_EQ(echo::read_mailer_config(d.fs, d.network_dir, d.mailer), 0) << dir;
    EXPECT_EQ(addresses(d), std::vector<std::string>{"5:5/5.0"}) << dir;
  }
  // Empty: the root of the current drive.
  write_file(h.workdir().parent_path() / "config.dog", "NODE 6:6/6\r\n");
  setenv("ZELVECHO", "", 1);
  EXPECT_EQ(echo::read_mailer_config(d.fs, d.network_dir, d.mailer), 0);
  EXPECT_EQ(addresses(d), std::vector<std::string>{"6:6/6.0"});
  // A drive the board does not map holds no file.
  setenv("ZELVECHO", "Q:\\ECHO", 1);
  EXPECT_EQ(echo::read_mailer_config(d.fs, d.network_dir, d.mailer), -1);
}

TEST_F(MailerConfig, BadBytesGiveNoAddressAndNoCrash) {
  run::Door& d = start();
  std::string overlong = "NODE" + std::string(400, ' ') + "1:2/3\r\n";
  std::string binary = "NODE \xff\xfe\x01 1:2/3" + std::string(1, '\0') + " 9:9/9\r\n";
  // The last line's zone is too large for its field and ends up as -1, the net keeps its minus
  // sign, +4 reads as 4, and a point without digits counts as 0.
  ASSERT_EQ(read(d, overlong + binary + "NODE 99999999999999999999:-3/+4.x\r\n"), 0);
  // The overlong line goes on as a line of its own whose keyword is the address; the NUL ends
  // the binary line.
  EXPECT_EQ(addresses(d), (std::vector<std::string>{"1:2/3.0", "-1:-3/4.0"}));
}

}  // namespace
