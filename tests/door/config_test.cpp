// The door's configuration files: qwk.cfg, control.dat and echo.net, good and bad.
#include <gtest/gtest.h>

#include "tests/support/door_harness.h"

using testing_support::DoorHarness;
using testing_support::write_file;

namespace {

// A string of every byte of a literal, NULs included.
template <size_t N>
std::string bytes(const char (&literal)[N]) {
  // The length N - 1 drops the literal's closing NUL but keeps the inner ones:
  // bytes("Sy\0sop\r\n") has 8 bytes, where a plain conversion would stop after "Sy".
  return std::string(literal, N - 1);
}

// One qwk.cfg and what the door must make of it. Only the slots listed are compared, so "twenty"
// can name just two of its 20.
struct NetworkCase {
  const char* name;
  std::string file;
  int count;
  std::vector<std::pair<std::string, std::string>> slots;  // description, path
  std::vector<std::string> messages;
};

class QwkCfg : public ::testing::TestWithParam<NetworkCase> {};

TEST_P(QwkCfg, ReadsNetworks) {
  const auto& c = GetParam();
  DoorHarness h(host::kBuild70);
  // The harness's work directory stands for c:\door, so this is the c:\door\cfg given as the
  // argument below.
  std::filesystem::create_directories(h.workdir() / "cfg");
  write_file(h.workdir() / "cfg" / "qwk.cfg", c.file);
  // Keys are queued before the run; this one answers the main menu, which would otherwise wait for
  // its time-out.
  h.host().type("q");
  auto r = h.run({"c:\\door\\cfg"});
  const auto& t = h.door()->networks;
  EXPECT_EQ(t.count, c.count);
  for (size_t i = 0; i < c.slots.size(); ++i) {
    EXPECT_EQ(t.slots[i].net_description, c.slots[i].first) << i;
    EXPECT_EQ(t.slots[i].net_path, c.slots[i].second) << i;
  }
  for (const auto& m : c.messages) EXPECT_NE(r.screen.find(m), std::string::npos) << m;
  EXPECT_NE(r.screen.find("Resetting"), std::string::npos);  // start-up went on
}

const std::string kLong(100, 'd');

// A path gets a closing backslash unless it has one. A pair counts only if its path is not empty:
// "First" has none, so "Second" takes slot 0. An empty description leaves what the slot held,
// which is how "Kept", whose own path is empty, ends up beside c:\x\. Descriptions keep 78
// characters, and paths 58 plus the backslash. A count without digits or below zero gives no
// networks; a file that ends early keeps the pairs it had, here 2 of the 3 announced.
INSTANTIATE_TEST_SUITE_P(
    Cases, QwkCfg,
    ::testing::Values(
        NetworkCase{"two", "2\r\nFidoNet\r\nc:\\fido\r\nOtherNet\r\nc:\\other\\\r\n", 2,
                    {{"FidoNet", "c:\\fido\\"}, {"OtherNet", "c:\\other\\"}}, {}},
        NetworkCase{"twenty", [] {
                      std::string f = "20\r\n";
                      for (int i = 0; i < 20; ++i) f += "Net " + std::to_string(i) + "\r\nc:\\n" + std::to_string(i) + "\r\n";
                      return f;
                    }(), 20, {{"Net 0", "c:\\n0\\"}, {"Net 1", "c:\\n1\\"}}, {}},
        NetworkCase{"missing entries", "3\r\nA\r\nc:\\a\r\nB\r\nc:\\b\r\n", 2, {{"A", "c:\\a\\"}, {"B", "c:\\b\\"}},
                    {"Missing entries in c:\\door\\cfg\\qwk.cfg\r\n"}},
        NetworkCase{"empty path reuses slot", "2\r\nFirst\r\n\r\nSecond\r\nc:\\s\r\n", 1, {{"Second", "c:\\s\\"}},
                    {"c:\\door\\cfg\\qwk.cfg: Invalid Path entry\r\n"}},
        NetworkCase{"empty description still counts", "2\r\nKept\r\n\r\n\r\nc:\\x\r\n", 1, {{"Kept", "c:\\x\\"}},
                    {"c:\\door\\cfg\\qwk.cfg: Invalid Description entry\r\n"}},
        NetworkCase{"no digits", "many\r\nA\r\nc:\\a\r\n", 0, {}, {}},
        NetworkCase{"negative", "  -3\r\nA\r\nc:\\a\r\n", 0, {}, {}},
        NetworkCase{"empty file", "", 0, {}, {}},
        NetworkCase{"no line ends", "1\nNet\nc:\\net", 1, {{"Net", "c:\\net\\"}}, {}},
        NetworkCase{"long path filling its field", "1\r\nNet\r\n" + std::string(70, 'p') + "\r\n", 1,
                    {{"Net", std::string(58, 'p') + "\\"}}, {}},
        // Overlong lines lose what is past their limit; it never becomes the next line.
        NetworkCase{"overlong description", "1\r\n" + kLong + "\r\nc:\\p\r\n", 1,
                    {{std::string(78, 'd'), "c:\\p\\"}}, {}},
        NetworkCase{"overlong path", "2\r\nA\r\n" + std::string(100, 'p') + "\r\nB\r\nc:\\b\r\n", 2,
                    {{"A", std::string(58, 'p') + "\\"}, {"B", "c:\\b\\"}}, {}},
        NetworkCase{"overlong count line", "1" + std::string(100, ' ') + "\r\nA\r\nc:\\a\r\n", 1, {{"A", "c:\\a\\"}},
                    {}},
        NetworkCase{"description filling its limit", "1\r\n" + std::string(78, 'd') + "\r\nc:\\p\r\n", 1,
                    {{std::string(78, 'd'), "c:\\p\\"}}, {}},
        NetworkCase{"binary bytes", bytes("1\r\nN\0et\xff\x01\r\nc:\\b\x80\r\n"), 1,
                    {{"N", "c:\\b\x80\\"}}, {}}),
    [](const auto& info) {
      // Google Test allows only letters, digits and underscores here, so "no digits" becomes
      // "no_digits". Names must still differ from each other after this.
      std::string n = info.param.name;
      for (char& ch : n) if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
      return n;
    });

TEST(QwkCfg, TooManyNetworksEndTheDoor) {
  // The second number does not fit in 64 bits, so a parser that let it wrap could come out with a
  // count in range. No key is queued, because the door must end before it asks for one.
  for (const char* announce : {"21", "99999999999999999999"}) {
    DoorHarness h(host::kBuild70);
    write_file(h.workdir() / "qwk.cfg", std::string(announce) + "\r\n");
    auto r = h.run({"c:\\door"});
    EXPECT_EQ(r.status, 2);  // the door could not run
    EXPECT_NE(r.screen.find("To many networks ("), std::string::npos) << announce;
    EXPECT_NE(r.screen.find("), max is 20.\r\n"), std::string::npos);
    EXPECT_EQ(r.screen.find("Version 2.17n"), std::string::npos);  // ended before the banner
  }
}

// Unlike a missing control.dat, this does not end the door: it reports the full name it tried and
// goes on with no networks, so the menu needs its q.
TEST(QwkCfg, MissingFileIsReported) {
  DoorHarness h(host::kBuild70);
  h.host().type("q");
  auto r = h.run({"c:\\nowhere"});
  EXPECT_NE(r.screen.find("Cannot open c:\\nowhere\\qwk.cfg\r\n"), std::string::npos);
  EXPECT_EQ(h.door()->networks.count, 0);
}

TEST(QwkCfg, FileNameMatchesWithoutRegardToCase) {
  DoorHarness h(host::kBuild70);
  std::filesystem::create_directories(h.workdir() / "Config");
  write_file(h.workdir() / "Config" / "QWK.CFG", "1\r\nNet\r\nc:\\n\r\n");
  h.host().type("q");
  h.run({"C:\\DOOR\\CONFIG"});
  EXPECT_EQ(h.door()->networks.count, 1);
}

// Fields a case leaves out keep SystemIdentity's initial values and are compared too: "no commas"
// requires that the sysop and ID lines change nothing.
struct IdentityCase {
  const char* name;
  std::string file;
  run::SystemIdentity expect;
};

class ControlDat : public ::testing::TestWithParam<IdentityCase> {};

TEST_P(ControlDat, ReadsTheIdentity) {
  const auto& c = GetParam();
  DoorHarness h(host::kBuild669B);
  write_file(h.workdir() / "control.dat", c.file);
  h.host().type("q");
  h.run();
  const auto& id = h.door()->identity;
  EXPECT_EQ(id.bbs_name, c.expect.bbs_name);
  EXPECT_EQ(id.city, c.expect.city);
  EXPECT_EQ(id.telephone, c.expect.telephone);
  EXPECT_EQ(id.sysop_name, c.expect.sysop_name);
  EXPECT_EQ(id.sysop_title, c.expect.sysop_title);
  EXPECT_EQ(id.serial, c.expect.serial);
  EXPECT_EQ(id.bbs_id, c.expect.bbs_id);
}

// The lines are name, city, telephone, "sysop,title" and "serial,ID"; later ones are ignored. Each
// part is cut to its own length: name and city to 78 characters, telephone to 18, sysop to 31,
// title to 19, serial to 5 ("1234567" becomes "12345") and ID to 8. A line without a comma sets
// neither of its parts, while a comma at the start makes the first one empty. In the binary case
// the NUL ends the sysop line before its comma, so it counts as a line without one.
INSTANTIATE_TEST_SUITE_P(
    Cases, ControlDat,
    ::testing::Values(
        IdentityCase{"full", "My BBS\r\nTown\r\n555-1234\r\nJo Sysop,Boss\r\n1234567,MYBBSNAME\r\nignored\r\n",
                     {"My BBS", "Town", "555-1234", "Jo Sysop", "Boss", "12345", "MYBBSNAM"}},
        IdentityCase{"no commas", "B\r\nC\r\nT\r\nJust A Name\r\nNOCOMMA\r\n", {"B", "C", "T"}},
        IdentityCase{"short file", "Only Name\r\n", {"Only Name", "", ""}},
        IdentityCase{"empty file", "", {}},
        IdentityCase{"long sysop cut", "B\r\nC\r\nT\r\n" + std::string(40, 's') + "," + std::string(30, 't') + "\r\n",
                     {"B", "C", "T", std::string(31, 's'), std::string(19, 't')}},
        // Overlong lines lose what is past their limit; it never pushes the later lines down.
        IdentityCase{"international telephone", "N\r\nc\r\n+49 (0)30 1234567890\r\nS,T\r\n1,ID\r\n",
                     {"N", "c", "+49 (0)30 12345678", "S", "T", "1", "ID"}},
        IdentityCase{"telephone filling its limit", "N\r\nc\r\n+49 30 123456789012\r\nS,T\r\n1,ID\r\n",
                     {"N", "c", "+49 30 12345678901", "S", "T", "1", "ID"}},
        IdentityCase{"overlong name", std::string(80, 'n') + "\r\nc\r\nt\r\nS,T\r\n1,ID\r\n",
                     {std::string(78, 'n'), "c", "t", "S", "T", "1", "ID"}},
        IdentityCase{"overlong city", "N\r\n" + std::string(100, 'c') + ",1,ID\r\nt\r\nS,T\r\n1,ID\r\n",
                     {"N", std::string(78, 'c'), "t", "S", "T", "1", "ID"}},
        IdentityCase{"overlong sysop line", "N\r\nc\r\nt\r\nS," + std::string(100, 'T') + "\r\n1,ID\r\n",
                     {"N", "c", "t", "S", std::string(19, 'T'), "1", "ID"}},
        IdentityCase{"overlong id line", "N\r\nc\r\nt\r\nS,T\r\n1," + std::string(100, 'I') + "\r\n",
                     {"N", "c", "t", "S", "T", "1", std::string(8, 'I')}},
        IdentityCase{"comma at the start", "B\r\nC\r\nT\r\n,Title\r\n,\r\n", {"B", "C", "T", "", "Title", "", ""}},
        IdentityCase{"binary and no line ends", bytes("B\xe3\x1b\nC\nT\nS\0x,Y\n9,Z"),
                     {"B\xe3\x1b", "C", "T", "Sysop", "SYSOP", "9", "Z"}}),
    [](const auto& info) {
      std::string n = info.param.name;
      for (char& ch : n) if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
      return n;
    });

// The door cannot do without this file: it ends before the menu, so no key is queued.
TEST(ControlDat, MissingFileEndsTheDoor) {
  DoorHarness h(host::kBuild70);
  std::filesystem::remove(h.workdir() / "control.dat");
  auto r = h.run();
  EXPECT_EQ(r.status, 2);  // the door could not run
  EXPECT_NE(r.screen.find("ERROR : Cannot open CONTROL.DAT\r\n"), std::string::npos);
  EXPECT_EQ(r.screen.find("[S]et"), std::string::npos);
}

// The name must fill a whole line, compared without regard to case; a leading space, an inner NUL
// or a leading 0x1A byte prevents the match. With 79 x's in front, a reader taking 79 characters
// at a time would find "Sysop" as its next piece, which must not match unless a line end really
// comes between.
TEST(EchoNet, MembershipCases) {
  struct Case {
    std::string file;
    bool member;
  };
  for (const Case& c : {Case{"SYSOP\r\n", true}, Case{"Other\r\n\r\n", false}, Case{"sysop", true},
                        Case{" Sysop\r\n", false}, Case{std::string(200, 'x') + "\r\nSysop\r\n", true},
                        // The tail of an overlong line is no name of its own.
                        Case{std::string(79, 'x') + "Sysop\r\n", false},
                        Case{std::string(79, 'x') + "\r\nSysop\r\n", true},
                        Case{bytes("Sy\0sop\r\n"), false}, Case{"\x1aSysop\r\n", false}}) {
    DoorHarness h(host::kBuild70);
    write_file(h.workdir() / "echo.net", c.file);
    h.host().type("q");
    h.run();
    EXPECT_EQ(h.door()->net_status_member, c.member) << c.file;
  }
}

}  // namespace
