// newfiles.dat entries and bulletin copies.
#include <gtest/gtest.h>

#include <filesystem>

#include "tests/support/door_fixture.h"
#include "qwk/bulletin_copy.h"
#include "qwk/newfiles.h"

namespace {

using testing_support::read_file;

// Checks the texts that go into a packet beside its messages. The entry text is first checked as a
// plain string: the name is padded to 16 columns plus two blanks, and a CR, alone or before a LF,
// becomes one LF. The fixture tests then run through a started door and read the written files
// back.
TEST(NewFiles, EntryText) {
  EXPECT_EQ(qwk::newfiles_entry("qwkdoor.zip", 3, 123456, "The door.\rSecond line"),
            "QWKDOOR.ZIP       Lib=3, Size=123456\nThe door.\nSecond line\n\n");
  EXPECT_EQ(qwk::newfiles_entry("a_very_long_name.txt", 41, 0, "Ends with CR LF\r\n"),
            "A_VERY_LONG_NAME.TXT  Lib=41, Size=0\nEnds with CR LF\n\n\n");
  EXPECT_EQ(qwk::newfiles_entry("x", 0, 1, ""), "X                 Lib=0, Size=1\n\n\n");
}

class PacketFiles : public qwk_test::AttachedDoor {};

TEST_F(PacketFiles, NewFilesAppendsInTextMode) {
  run::Door& d = start();
  ASSERT_TRUE(qwk::newfiles_append(d, "one.zip", 1, 10, "First"));
  ASSERT_TRUE(qwk::newfiles_append(d, "two.zip", 2, 20, "Second\rfile"));
  // The LFs of an entry become CR LF as it is written, and the second entry goes behind the first.
  EXPECT_EQ(read_file(d.fs.resolve("qwk\\newfiles.dat")),
            "ONE.ZIP           Lib=1, Size=10\r\nFirst\r\n\r\n"
            "TWO.ZIP           Lib=2, Size=20\r\nSecond\r\nfile\r\n\r\n");
}

TEST_F(PacketFiles, BulletinsAreCopiedByteForByteWithTheNumberLowered) {
  run::Door& d = start();
  // The explicit length keeps the bytes behind the NUL, which would otherwise end the string after
  // 6.
  std::string first("Line\r\n\0\x1a\xe3 binary", 16);
  testing_support::write_file(h.workdir() / "bulletin.1", first);
  testing_support::write_file(h.workdir() / "bulletin.16", "sixteen");
  testing_support::write_file(h.workdir() / "bulletin.2", "");

  EXPECT_TRUE(qwk::bulletin_copy(d, 1));
  EXPECT_TRUE(qwk::bulletin_copy(d, 16));
  EXPECT_TRUE(qwk::bulletin_copy(d, 2));
  EXPECT_FALSE(qwk::bulletin_copy(d, 3));
  EXPECT_EQ(read_file(d.fs.resolve("BLT-0.0")), first);
  EXPECT_EQ(read_file(d.fs.resolve("BLT-0.15")), "sixteen");
  // An empty bulletin still counts as copied; a missing one leaves no file.
  EXPECT_TRUE(std::filesystem::exists(d.fs.resolve("BLT-0.1")));
  EXPECT_FALSE(std::filesystem::exists(d.fs.resolve("BLT-0.2")));
}

}  // namespace
