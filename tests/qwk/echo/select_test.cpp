// The area selection of a download and the echo read pointers it leaves: one network with a
// *.MSG area and a Squish area, and the caller's slots in the host's keyed files.
#include <gtest/gtest.h>

#include <fcntl.h>

#include <cstdio>
#include <cstring>
#include <filesystem>

#include "tests/support/door_harness.h"
#include "echo/areas_bbs.h"
#include "run/echo_pointers.h"
#include "echo/fido_user.h"
#include "run/high_pointers.h"
#include "run/networks.h"
#include "run/user_areas.h"
#include "squish/kit.h"
#include "tests/support/packet_records.h"
#include "tests/support/stored_message.h"
#include "qwk/area_select.h"
#include "tests/support/squish_holder.h"

using testing_support::DoorHarness;
using testing_support::write_file;
namespace fs = std::filesystem;

namespace {

// Gives each test a started door and one network, ZelNet, whose areas.bbs names TALK first and
// SQUISHY second. That position counts later: conference numbers follow an area's place in the
// list, not the caller's slot for it. Tests change files or slots, run a walk, then look at the
// screen, the packet, the reach and the stored record.
class Selection : public ::testing::Test {
 protected:
  Selection() : h(host::kBuild70), d(h.start()) {
    fs::create_directories(board() / "net" / "talk");
    write_file(board() / "net" / "config.dog", "NODE 1:234/5\r\n");
    // The first line is the board's own and counts as no area. A leading $ marks a Squish base,
    // and a path without it is a *.MSG directory.
    areas("Zelvic Test Board\r\nC:\\NET\\TALK TALK\r\n$C:\\NET\\SQUISHY SQUISHY\r\n");
    d.networks.slots[0].net_path = "C:\\NET\\";
    d.networks.slots[0].net_description = "ZelNet";
    d.networks.count = 1;
    // EXPECT and not ASSERT, because ASSERT returns from the function and gtest does not allow
    // that in a constructor.
    EXPECT_TRUE(squish::kit_start(d.kit, 1));
    load();
    out = std::fopen((h.workdir() / "qwk" / "messages.dat").c_str(), "w+b");
  }
  ~Selection() override {
    if (out) std::fclose(out);
  }
  fs::path board() const { return h.workdir().parent_path(); }
  void areas(const std::string& text) { write_file(board() / "net" / "areas.bbs", text); }
  // Must be called again after areas() changes the list, since the door goes on with the areas and
  // the count it last loaded.
  void load() { d.networks.slots[0].net_area_count = run::load_network_areas(d, 0); }

  // The caller's record of the network, made with the slots given (tag, pointer, selected).
  void slots(const std::vector<std::tuple<int, std::string, uint16_t, uint8_t>>& list) {
    // What the load brings is cleared at once, so the record saved below holds just the slots
    // listed, at just the slot numbers given. Tests leave gaps on purpose, to have a free slot in
    // the middle.
    run::load_user_areas(d);
    d.fido_user.clear();
    for (const auto& [slot, tag, pointer, selected] : list) {
      d.fido_user.take_slot(slot, tag);
      d.fido_user.set_read_pointer(slot, pointer);
      d.fido_user.set_selected_flag(slot, selected);
    }
    run::save_user_areas(d);
  }
  // Looks in the record in memory and gives -1 if the tag has no slot. To check what was stored,
  // call load_user_areas first. The free slot that the search also reports is not needed here.
  int slot_of(const std::string& tag) {
    int free_slot = -1;
    return run::find_area_slot(d, tag, free_slot);
  }
  // Adds n messages to the end of the base, making it if missing, so a second call continues the
  // numbering: 3 posts and then 2 give messages 1 to 5.
  void squish_posts(int n) {
    squish::KitArea* a = squish::open_area(d.kit, "C:\\NET\\SQUISHY", squish::kAreaOpenOrCreate, squish::kAreaTypeSquish);
    ASSERT_NE(a, nullptr);
    for (int i = 0; i < n; ++i) {
      squish::MessageHeader hd;
      std::strcpy(hd.from, "Ann");
      std::strcpy(hd.to, "All");
      std::strcpy(hd.subject, "Squish");
      squish::KitMessage* m = squish::open_message(a, squish::kMessageCreate, 0);
      // A message is written in two calls: the first brings the header and announces 6 bytes of
      // text in total, the second appends those 6 bytes, "Hello" and its carriage return.
      ASSERT_EQ(squish::write_message(m, 0, &hd, nullptr, 0, 6, 0, nullptr), 0);
      ASSERT_EQ(squish::write_message(m, 1, nullptr, "Hello\r", 6, 6, 0, nullptr), 0);
      ASSERT_EQ(squish::close_message(m), 0);
    }
    squish::close_area(a);
  }
  std::string screen() { return h.host().screen(); }

  // Must stay declared before d: members are initialised in this order, and d refers to the door
  // that h.start() returns.
  DoorHarness h;
  run::Door& d;
  std::FILE* out = nullptr;
  echo::EchoReach reach;
};

TEST_F(Selection, AsksOnlyCallersWithAStoredRecord) {
  EXPECT_FALSE(qwk::ask_network(d, 0));  // no record: no question
  EXPECT_EQ(screen().find("Collect new ZelNet messages"), std::string::npos);
  slots({{0, "TALK", 0, 1}});
  h.host().type("yes");
  EXPECT_TRUE(qwk::ask_network(d, 0));
  // A plain-text caller (screen mode 0) gets the question without escape codes.
  EXPECT_NE(screen().find("Collect new ZelNet messages (y/N)? "), std::string::npos);
  // Has to be checked before the screen mode changes below, because screen() keeps everything
  // shown so far.
  EXPECT_EQ(screen().find('\033'), std::string::npos) << screen();
  // Sets the screen mode in the node's 100-byte record, at offset 18. With mode 1 the same
  // question comes with colour codes.
  h.host().memory().write16(wire::FarPtr{board::image::kNodeSegment, uint16_t(d.host.node * 100 + 18)}, 1);
  h.host().type("n");
  EXPECT_FALSE(qwk::ask_network(d, 0));
  EXPECT_NE(screen().find("\033[1;37mCollect new ZelNet messages (y/N)?\033[0m "), std::string::npos);
}

TEST_F(Selection, RemovedAreaLeavesTheSlotsAndTheRecordIsStored) {
  slots({{3, "OLDAREA", 17, 1}, {5, "talk", 4, 1}});
  qwk::drop_removed_areas(d);
  EXPECT_NE(screen().find("Sysop Removed 3: OLDAREA\r\n"), std::string::npos);
  EXPECT_EQ(screen().find("Sysop Removed 5"), std::string::npos);
  // Loaded again, so the checks below see the stored record and not just the one in memory. Slot 5
  // keeps its number although slot 3 was emptied, and "talk" matches TALK whatever the case.
  ASSERT_EQ(run::load_user_areas(d), 1);
  EXPECT_EQ(d.fido_user.slot_tag(3), "");
  EXPECT_EQ(d.fido_user.read_pointer(3), 0);
  EXPECT_EQ(d.fido_user.selected_flag(3), 0);
  EXPECT_EQ(slot_of("TALK"), 5);
}

TEST_F(Selection, WalkCollectsSelectedAreasAndGivesNewAreasAFreeSlot) {
  testing_support::put_stored(board() / "net" / "talk", "2.msg", testing_support::Stored{});
  squish_posts(2);
  slots({{0, "SQUISHY", 0, 1}, {2, "OTHER", 0, 0}});
  ASSERT_EQ(run::load_user_areas(d), 1);
  // The network is numbered behind one of four areas.
  d.networks.slots[1] = d.networks.slots[0];
  // Set after the copy, so that only network 0 claims four areas and network 1 keeps the count it
  // was loaded with.
  d.networks.slots[0].net_area_count = 4;
  d.networks.count = 2;
  qwk::walk_network_areas(d, out, 1, reach);
  // TALK is new: slot 1, the first free one, not selected, so not collected.
  EXPECT_EQ(slot_of("TALK"), 1);
  EXPECT_EQ(d.fido_user.selected_flag(1), 0);
  EXPECT_EQ(screen().find("Area: TALK"), std::string::npos);
  EXPECT_NE(screen().find("Area: SQUISHY  [2]\r\n"), std::string::npos);
  std::fflush(out);
  auto r = echo_test::records(testing_support::read_file(h.workdir() / "qwk" / "messages.dat"));
  ASSERT_EQ(r.size(), 2u);
  // Network 0 takes 65 to 68, so network 1 starts at 69 with TALK and SQUISHY is 70. TALK uses up
  // its number although nothing was collected from it.
  EXPECT_EQ(r[0].header.conference, 65 + 4 + 1);
  ASSERT_NE(reach.find(1, "SQUISHY"), nullptr);
  EXPECT_EQ(*reach.find(1, "SQUISHY"), 2u);
  // An area not collected has no entry at all, which is what later leaves its pointer alone.
  EXPECT_EQ(reach.find(1, "TALK"), nullptr);
}

TEST_F(Selection, WithEverySlotInUseANewAreaTakesTheLast) {
  std::vector<std::tuple<int, std::string, uint16_t, uint8_t>> full;
  // Fills slots 0 to 199, each with its own number as pointer, so a pointer left over in slot 199
  // would show as 199 and not 0.
  for (int i = 0; i < 200; ++i) full.emplace_back(i, "AREA" + std::to_string(i), uint16_t(i), 1);
  full[0] = {0, "SQUISHY", 0, 1};
  slots(full);
  ASSERT_EQ(run::load_user_areas(d), 1);
  qwk::walk_network_areas(d, out, 0, reach);
  EXPECT_EQ(slot_of("TALK"), 199);
  EXPECT_EQ(d.fido_user.read_pointer(199), 0);  // the former area's pointer is gone
  EXPECT_EQ(slot_of("AREA199"), -1);
}

TEST_F(Selection, DeniedAreaAndUnopenableBaseArePassedOver) {
  // An access list in the area's directory lets in only the callers it names.
  write_file(board() / "net" / "talk" / "zelvic.acc", "Somebody Else\r\n");
  testing_support::put_stored(board() / "net" / "talk", "2.msg", testing_support::Stored{});
  // SQUISHY now comes first, so that TALK lies behind the base that cannot be opened.
  areas("Origin\r\n$C:\\NET\\SQUISHY SQUISHY\r\nC:\\NET\\TALK TALK\r\n");
  load();
  squish_posts(1);
  slots({{0, "SQUISHY", 0, 1}, {1, "TALK", 0, 1}});
  ASSERT_EQ(run::load_user_areas(d), 1);
  fs::remove(board() / "net" / "squishy.sqd");  // gone since areas.bbs was read
  fs::remove(board() / "net" / "squishy.sqi");
  qwk::walk_network_areas(d, out, 0, reach);
  EXPECT_NE(screen().find("Could not open C:\\NET\\SQUISHY for quoting"), std::string::npos);
  EXPECT_EQ(screen().find("Area: TALK"), std::string::npos);  // the list does not name the caller
  EXPECT_TRUE(reach.reached.empty());

  // The walk goes on past a base it cannot open.
  fs::remove(board() / "net" / "talk" / "zelvic.acc");
  // No reload in between: the access list is looked at during the walk, so its removal counts at
  // once.
  qwk::walk_network_areas(d, out, 0, reach);
  EXPECT_NE(screen().find("Area: TALK  [1]\r\n"), std::string::npos);
}

// A base that another program holds through the download is still one of the network's areas:
// the caller keeps his slot and pointer of it, the walk passes it over, and the areas after it
// keep their conference numbers.
TEST_F(Selection, BaseHeldByAnotherProgramKeepsItsSlotAndTheNumbering) {
  testing_support::put_stored(board() / "net" / "talk", "2.msg", testing_support::Stored{});
  areas("Origin\r\n$C:\\NET\\SQUISHY SQUISHY\r\nC:\\NET\\TALK TALK\r\n");
  squish_posts(1);
  slots({{0, "SQUISHY", 7, 1}, {1, "TALK", 0, 1}});
  // Taken before load(), so that the areas are counted while the base is held.
  testing_support::SquishHolder other(board() / "net" / "squishy.sqd", F_WRLCK);
  ASSERT_TRUE(other.holds());
  load();
  EXPECT_EQ(d.networks.slots[0].net_area_count, 2);
  ASSERT_EQ(run::load_user_areas(d), 1);
  qwk::drop_removed_areas(d);
  qwk::walk_network_areas(d, out, 0, reach);
  EXPECT_EQ(screen().find("Sysop Removed"), std::string::npos);
  EXPECT_NE(screen().find("Could not open C:\\NET\\SQUISHY for quoting"), std::string::npos);
  EXPECT_NE(screen().find("Area: TALK  [1]\r\n"), std::string::npos);
  EXPECT_EQ(reach.find(0, "SQUISHY"), nullptr);
  std::fflush(out);
  auto r = echo_test::records(testing_support::read_file(h.workdir() / "qwk" / "messages.dat"));
  ASSERT_EQ(r.size(), 1u);
  // TALK is second in the list and stays 66. Had the held base been dropped from the count, TALK
  // would have moved up to 65.
  EXPECT_EQ(r[0].header.conference, 65 + 1);
  ASSERT_EQ(run::load_user_areas(d), 1);
  EXPECT_EQ(slot_of("SQUISHY"), 0);
  EXPECT_EQ(d.fido_user.read_pointer(0), 7);
  EXPECT_EQ(d.fido_user.selected_flag(0), 1);
}

TEST_F(Selection, PointersMoveOverWhatThePacketReachedOnly) {
  for (int n : {2, 3}) testing_support::put_stored(board() / "net" / "talk", std::to_string(n) + ".msg", testing_support::Stored{});
  squish_posts(3);
  slots({{0, "TALK", 0, 1}, {1, "SQUISHY", 0, 1}});
  ASSERT_EQ(run::load_user_areas(d), 1);
  qwk::walk_network_areas(d, out, 0, reach);
  // Arrived after the packet was made: the next packet brings them.
  testing_support::put_stored(board() / "net" / "talk", "4.msg", testing_support::Stored{});
  squish_posts(2);

  run::HighPointerRecord record;
  record.network_flags[0] = 1;
  record.echo_reached = reach;
  run::set_network_pointers(d, 0, record);
  EXPECT_NE(screen().find("Setting ZelNet High Msg Read\r\n"), std::string::npos);
  ASSERT_EQ(run::load_user_areas(d), 1);
  // TALK now ends at 4 and SQUISHY at 5, yet both pointers stop at 3, the last message the walk
  // reached.
  EXPECT_EQ(d.fido_user.read_pointer(uint16_t(slot_of("TALK"))), 3);
  EXPECT_EQ(d.fido_user.read_pointer(uint16_t(slot_of("SQUISHY"))), 3);

  reach.reached.clear();
  qwk::walk_network_areas(d, out, 0, reach);
  // The first walk showed [2] and [3], so these counts can only come from the second: message 4 of
  // TALK, messages 4 and 5 of SQUISHY.
  EXPECT_NE(screen().find("Area: TALK  [1]\r\n"), std::string::npos);
  EXPECT_NE(screen().find("Area: SQUISHY  [2]\r\n"), std::string::npos);

  // [S]: to the areas' ends as they are now.
  testing_support::put_stored(board() / "net" / "talk", "5.msg", testing_support::Stored{});
  // With echo_reached left unset, the pointers go to the areas' ends and not to what a walk
  // reached.
  run::HighPointerRecord all;
  all.network_flags[0] = 1;
  run::set_network_pointers(d, 0, all);
  ASSERT_EQ(run::load_user_areas(d), 1);
  EXPECT_EQ(d.fido_user.read_pointer(uint16_t(slot_of("TALK"))), 5);
  EXPECT_EQ(d.fido_user.read_pointer(uint16_t(slot_of("SQUISHY"))), 5);
}

TEST_F(Selection, AreaNotCollectedKeepsItsPointer) {
  slots({{0, "TALK", 7, 1}, {1, "SQUISHY", 9, 1}});
  run::HighPointerRecord record;
  // Set but empty, which differs from unset: no area has an entry, so no pointer may move.
  record.echo_reached = echo::EchoReach{};  // a download that collected nothing here
  run::set_network_pointers(d, 0, record);
  ASSERT_EQ(run::load_user_areas(d), 1);
  EXPECT_EQ(d.fido_user.read_pointer(0), 7);
  EXPECT_EQ(d.fido_user.read_pointer(1), 9);

}

// A damaged message is passed over with a line, once: the pointer moves past it, so the next
// download neither brings nor mentions it again.
TEST_F(Selection, DamagedMessagesArePassedOverWithALineOnce) {
  const fs::path talk = board() / "net" / "talk";
  testing_support::put_stored(talk, "2.msg", testing_support::Stored{});
  // A directory with a message's name: it is listed among the messages but cannot be read as one.
  fs::create_directory(talk / "3.msg");
  testing_support::put_stored(talk, "4.msg", testing_support::Stored{});
  squish_posts(3);
  {  // message 2's frame gets an id that is none
    std::string sqi = testing_support::read_file(board() / "net" / "squishy.sqi");
    // Three index entries of 12 bytes, one for each message. Message 2's entry starts at byte 12,
    // and its first four bytes are the frame's offset in the .sqd, low byte first.
    ASSERT_EQ(sqi.size(), 36u);
    const uint32_t frame = uint8_t(sqi[12]) | uint8_t(sqi[13]) << 8 | uint8_t(sqi[14]) << 16 | uint32_t(uint8_t(sqi[15])) << 24;
    std::string sqd = testing_support::read_file(board() / "net" / "squishy.sqd");
    // Four bytes replace four, so the other frames stay where the index says they are.
    sqd.replace(frame, 4, "XXXX");
    write_file(board() / "net" / "squishy.sqd", sqd);
  }
  slots({{0, "TALK", 0, 1}, {1, "SQUISHY", 0, 1}});
  ASSERT_EQ(run::load_user_areas(d), 1);
  qwk::walk_network_areas(d, out, 0, reach);
  EXPECT_NE(screen().find("Area: TALK  [2]\r\nMessage 3 of TALK is not a message file and was passed over.\r\n"),
            std::string::npos)
      << screen();
  EXPECT_NE(screen().find("Area: SQUISHY  [2]\r\nMessage 2 of SQUISHY is damaged and was passed over.\r\n"),
            std::string::npos)
      << screen();
  ASSERT_NE(reach.find(0, "TALK"), nullptr);
  // The count on the screen leaves the damaged message out, but the reach does not stop at it:
  // TALK brings messages 2 and 4 and reaches 4.
  EXPECT_EQ(*reach.find(0, "TALK"), 4u);
  ASSERT_NE(reach.find(0, "SQUISHY"), nullptr);
  EXPECT_EQ(*reach.find(0, "SQUISHY"), 3u);

  run::HighPointerRecord record;
  record.network_flags[0] = 1;
  record.echo_reached = reach;
  run::set_network_pointers(d, 0, record);
  reach.reached.clear();
  // The first walk's lines are still on the screen, so the searches below start behind them.
  const size_t before = screen().size();
  qwk::walk_network_areas(d, out, 0, reach);
  EXPECT_EQ(screen().find("passed over", before), std::string::npos) << screen().substr(before);
  EXPECT_NE(screen().find("Area: TALK  [0]\r\n", before), std::string::npos);
}

}  // namespace
