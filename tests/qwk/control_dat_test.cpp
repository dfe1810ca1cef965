// control.dat for a small board.
#include <gtest/gtest.h>

#include <ctime>
#include <filesystem>

#include "tests/support/door_fixture.h"
#include "host/link.h"
#include "qwk/control_dat.h"

namespace {

using testing_support::read_file;

// The tests start the board, write control.dat and compare the whole file with head, the date
// line, the part that varies and tail, so a change to any line of the format shows up here.
class ControlDat : public qwk_test::AttachedDoor {
 protected:
  // The settings go in before start(). Clearing bit 5 of the access mask bars folder 5, and
  // folders 0, 3 and 63 give a gap in the numbers and the highest bit.
  run::Door& start_board() {
    h.options().user.name = "joe user";
    h.options().user.folder_access = ~uint64_t(0) & ~(uint64_t(1) << 5);
    h.host().core().set_folder_name(0, "General");
    h.host().core().set_folder_name(3, "A folder name longer than thirteen");
    h.host().core().set_folder_name(5, "Sysops Only");  // the caller may not read it
    h.host().core().set_folder_name(63, "Last");
    return start();
  }

  // Uses the door's own clock, not the machine's. The comparison holds while this reading and the
  // writer's fall in the same second.
  std::string date_line(run::Door& d) {
    std::tm t = d.host.clock().local_time();
    char buf[80];
    std::snprintf(buf, sizeof buf, "%02d-%02d-%04d,%02d:%02d:%02d\r\n", t.tm_mon + 1, t.tm_mday, t.tm_year + 1900,
                  t.tm_hour, t.tm_min, t.tm_sec);
    return buf;
  }

  const std::string head = "Test Board\r\nTesttown\r\n555-0100\r\nSam Sysop,Chief\r\n12345,TESTBBS\r\n";
  const std::string tail = "HELLO.TXT\r\nWELCOME.TXT\r\nGOODBYE.TXT\r\n";
};

TEST_F(ControlDat, ListsTheReadableFolders) {
  run::Door& d = start_board();
  d.packet.message_count = 17;
  qwk::control_dat_write(d);
  // After the message count of 17 comes the number of conferences less one: 0, 1, 4 and 64 are
  // four, so 3. A folder's conference is its number plus one, since 0 is the private e-mail, and
  // names are cut to 13 characters.
  std::string expect = head + date_line(d) +
                       "JOE USER\r\n\r\n0\r\n17\r\n3\r\n"
                       "0\r\nPrivate Email\r\n1\r\nGeneral\r\n4\r\nA folder name\r\n64\r\nLast\r\n" + tail;
  EXPECT_EQ(read_file(h.workdir() / "qwk" / "control.dat"), expect);
}

TEST_F(ControlDat, NumbersEchoAreasAcrossNetworks) {
  run::Door& d = start_board();
  d.networks.count = 3;
  d.networks.slots[1].net_area_count = 9;  // stale: the configuration cannot be read now
  // Stands in for reading the network configurations; nullopt is a network whose areas cannot be
  // read.
  auto areas = [](run::Door&, int network) -> std::optional<std::vector<std::string>> {
    if (network == 0) return std::vector<std::string>{"LOCAL_CHAT", "AN_AREA_WITH_A_LONG_NAME"};
    if (network == 1) return std::nullopt;
    return std::vector<std::string>{"NET3_ONLY"};
  };
  qwk::control_dat_write(d, areas);
  // Areas number on from the last folder's 64: two from network 0 take 65 and 66, network 1 adds
  // none, and network 2 goes on at 67. Seven conferences make the count 6.
  std::string expect = head + date_line(d) +
                       "JOE USER\r\n\r\n0\r\n0\r\n6\r\n"
                       "0\r\nPrivate Email\r\n1\r\nGeneral\r\n4\r\nA folder name\r\n64\r\nLast\r\n"
                       "65\r\nLOCAL_CHAT\r\n66\r\nAN_AREA_WITH_\r\n67\r\nNET3_ONLY\r\n" + tail;
  EXPECT_EQ(read_file(h.workdir() / "qwk" / "control.dat"), expect);
  EXPECT_EQ(d.networks.slots[0].net_area_count, 2);
  // The old 9 is replaced by 0; had it been kept, the last area would not be 67.
  EXPECT_EQ(d.networks.slots[1].net_area_count, 0);
  EXPECT_EQ(d.networks.slots[2].net_area_count, 1);
}

TEST_F(ControlDat, UncreatableFileEndsTheDoor) {
  run::Door& d = start_board();
  // A directory of the same name makes opening the file for writing fail.
  std::filesystem::create_directory(h.workdir() / "qwk" / "control.dat");
  // An entry is put in beforehand so that the empty list at the end shows it was cleared.
  d.pack_list.entries = {{"qwk\\messages.dat", 0}};
  try {
    qwk::control_dat_write(d);
    FAIL() << "the door went on";
  } catch (const host::DoorExit& e) {
    EXPECT_EQ(e.status, 2);  // the door could not run
  }
  EXPECT_EQ(new_screen(), "Cannot open qwk\\control.dat\r\n");
  EXPECT_TRUE(d.pack_list.entries.empty());
}

}  // namespace
