// Working folders of their own for each node's door: what the host links there, and what not.
#include <gtest/gtest.h>

#include <fstream>

#include "board/core/node_folder.h"
#include "tests/support/door_harness.h"

namespace {

namespace fs = std::filesystem;

class NodeFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    settings.dir = dir.path();
    settings.node_folders = true;
    for (const char* sub : {"qwk", "mail", "qhigh", "bull"}) fs::create_directories(door() / sub);
    for (const char* file : {"control.dat", "echo.net", "door.id", "hello.txt", "bulletin.3", "qwk.cfg", "qwklist",
                             "ZELVIC.QWK", "zelvic.rep", ".hidden"})
      testing_support::write_file(door() / file, file);
    fs::create_directories(dir.path() / "fidonet");
    fs::create_directories(door() / "net2");
  }
  fs::path door() const { return dir.path() / "door"; }
  std::optional<fs::path> prepare(uint16_t node) { return board::prepare_door_folder(settings, node, log, why); }

  testing_support::TempDir dir;
  board::BoardSettings settings;
  board::HostLog log;
  std::string why;
};

TEST_F(NodeFolder, OwnWorkFoldersAndLinksToTheSharedEntries) {
  auto own = prepare(3);
  ASSERT_TRUE(own) << why;
  EXPECT_EQ(*own, door() / "node3");
  for (const char* sub : {"qwk", "mail"}) {
    EXPECT_TRUE(fs::is_directory(fs::symlink_status(*own / sub))) << sub;
  }
  for (const char* shared : {"control.dat", "echo.net", "door.id", "hello.txt", "bulletin.3", "qwk.cfg", "qhigh",
                             "bull", "net2"}) {
    SCOPED_TRACE(shared);
    ASSERT_TRUE(fs::is_symlink(*own / shared));
    EXPECT_EQ(fs::read_symlink(*own / shared), fs::path("..") / shared);
    EXPECT_TRUE(fs::equivalent(*own / shared, door() / shared));
  }
  // The door's own files of its working directory, and hidden names, stay its own.
  for (const char* own_file : {"qwklist", "ZELVIC.QWK", "zelvic.rep", ".hidden"})
    EXPECT_FALSE(fs::exists(fs::symlink_status(*own / own_file))) << own_file;

  // The next start sees the board as it is then: a removed file loses its link, a new one gets one.
  fs::remove(door() / "hello.txt");
  testing_support::write_file(door() / "welcome.txt", "w");
  ASSERT_TRUE(prepare(3)) << why;
  EXPECT_FALSE(fs::exists(fs::symlink_status(*own / "hello.txt")));
  EXPECT_TRUE(fs::is_symlink(*own / "welcome.txt"));
  // No node sees another's folder: node folders are never linked.
  ASSERT_TRUE(prepare(4)) << why;
  EXPECT_FALSE(fs::exists(fs::symlink_status(door() / "node4" / "node3")));
  EXPECT_FALSE(fs::exists(fs::symlink_status(door() / "node3" / "node4")));
}

// door/ is shared: whatever leads from it into the node folders, or to what holds them, gets no
// link, and work folders that are not real directories are made anew.
TEST_F(NodeFolder, NothingLeadsIntoAnotherNodesFolder) {
  ASSERT_TRUE(prepare(1)) << why;
  fs::create_symlink("node1", door() / "other");
  fs::create_symlink("node1/mail", door() / "othermail");
  fs::create_symlink(".", door() / "self");
  fs::create_symlink("..", door() / "board");
  fs::create_symlink("qwk", door() / "classic");
  fs::create_symlink("../fidonet", door() / "fido");
  // A node folder whose mail became a link to another node's.
  fs::create_directories(door() / "node2");
  fs::create_directory_symlink("../node1/mail", door() / "node2" / "mail");
  auto own = prepare(2);
  ASSERT_TRUE(own) << why;
  for (const char* name : {"other", "othermail", "self", "board", "classic"})
    EXPECT_FALSE(fs::exists(fs::symlink_status(*own / name))) << name;
  EXPECT_TRUE(fs::is_symlink(*own / "fido"));
  EXPECT_TRUE(fs::is_directory(fs::symlink_status(*own / "mail")));
  EXPECT_FALSE(fs::equivalent(*own / "mail", door() / "node1" / "mail"));
  EXPECT_TRUE(fs::is_directory(door() / "node1" / "mail"));  // the other node's folder is untouched
  int refused = 0;
  for (const std::string& line : log.lines()) refused += line.find("leads to the node folders") != std::string::npos;
  EXPECT_EQ(refused, 5);
}

TEST_F(NodeFolder, ClassicBoardRunsEveryDoorInTheDoorFolder) {
  settings.node_folders = false;
  auto own = prepare(5);
  ASSERT_TRUE(own);
  EXPECT_EQ(*own, door());
  EXPECT_FALSE(fs::exists(door() / "node5"));
  EXPECT_EQ(board::door_argv(settings), std::vector<std::string>{"qwkdoor"});
  settings.node_folders = true;
  settings.door_command = "qwkdoor C:\\DOOR";
  EXPECT_EQ(board::door_argv(settings), (std::vector<std::string>{"qwkdoor", "C:\\DOOR", "/nodedir"}));
}

}  // namespace
