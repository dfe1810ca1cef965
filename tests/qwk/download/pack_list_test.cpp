// The pack list and the names a command line may carry.
#include <gtest/gtest.h>

#include <filesystem>

#include "run/pack_list.h"
#include "util/command_word.h"
#include "tests/support/door_harness.h"
#include "qwk/packing.h"

using testing_support::DoorHarness;

namespace {

// Names f0 to f5999 each answer 0 when added. The next one answers 1 and changes neither the size
// nor the last name, so that return value is the sign that a name was dropped.
TEST(PackList, HoldsSixThousandNamesAndDropsTheNextSilently) {
  DoorHarness h(host::kBuild70);
  run::Door& d = h.start();
  for (size_t i = 0; i < run::kPackListCapacity; ++i) ASSERT_EQ(run::pack_list_add(d, "f" + std::to_string(i), 1), 0);
  EXPECT_EQ(run::pack_list_add(d, "one.too.many", 0), 1);
  ASSERT_EQ(d.pack_list.entries.size(), run::kPackListCapacity);
  EXPECT_EQ(d.pack_list.entries.back().name, "f5999");
}

TEST(PackList, ClearDeletesWorkFilesOnlyAndEmptiesTheList) {
  DoorHarness h(host::kBuild70);
  run::Door& d = h.start();
  testing_support::write_file(h.workdir() / "qwk" / "messages.dat", "x");
  testing_support::write_file(h.workdir() / "door.id", "id");
  // The last argument decides what clearing does: 0 marks a work file to delete, 1 a file that
  // stays on disk. The upper-case name must still reach messages.dat, which was written in lower
  // case.
  run::pack_list_add(d, "qwk\\MESSAGES.DAT", 0);
  run::pack_list_add(d, "door.id", 1);
  run::pack_list_add(d, "qwk\\personal.ndx", 0);  // never made: no error
  run::pack_list_clear(d);
  EXPECT_FALSE(std::filesystem::exists(h.workdir() / "qwk" / "messages.dat"));
  EXPECT_TRUE(std::filesystem::exists(h.workdir() / "door.id"));
  EXPECT_TRUE(d.pack_list.entries.empty());
}

TEST(CommandWords, OnlyPlainRelativeNamesPass) {
  for (const char* ok : {"qwk\\messages.dat", "door.id", "BLT-0.15", "qwk\\0012.ndx", "my_bbs~1.qwk"})
    EXPECT_TRUE(util::command_word_safe(ok)) << ok;
  // These names would split or change a command line (blanks, quotes, shell signs, a leading - or
  // @), or leave the work directory (a dot component, a root, a drive). Empty, doubled or trailing
  // path parts are refused as well.
  for (const char* bad : {"", "a b", "a\"b", "it's", "a;rm", "$(x)", "`x`", "a|b", "a>b", "..", "qwk\\..\\x", "..\\x",
                          ".\\x", "\\abs", "qwk\\", "a\\\\b", "c:x", "a/b", "-r", "@list", "a\tb", "a*"})
    EXPECT_FALSE(util::command_word_safe(bad)) << bad;
  // The board's id is held to a stricter rule than a file name: a dot and a backslash, fine in
  // "BLT-0.15" and "qwk\0012.ndx", are refused here.
  EXPECT_TRUE(util::bbs_id_safe("TESTBBS"));
  for (const char* bad : {"MY BBS", "MY.BBS", "a\\b", "-o", "@x", "", "x;y"}) EXPECT_FALSE(util::bbs_id_safe(bad)) << bad;
}

TEST(SendPacket, QuitOrTimeOutAnswersOneAndOtherAnswersAskAgain) {
  DoorHarness h(host::kBuild70);
  run::Door& d = h.start();
  for (const char* answer : {"quit", "", "Modem", "Q"}) h.host().type(answer);
  EXPECT_EQ(qwk::send_packet(d), 1);
  const std::string prompt = "Download with [X]modem, [Y]modem, [Z]modem or [Q]uit: ";
  std::string s = h.host().screen();
  EXPECT_NE(s.find("\r\nFile TESTBBS.QWK ("), std::string::npos);
  size_t n = 0;
  for (size_t at = s.find(prompt); at != std::string::npos; at = s.find(prompt, at + 1)) ++n;
  // One prompt for each typed answer: "quit", the empty line and "Modem" each bring it back, and
  // the bare "Q" ends the loop.
  EXPECT_EQ(n, 4u);
  EXPECT_EQ(qwk::send_packet(d), 1);  // nobody answers within the time-out
}

}  // namespace
