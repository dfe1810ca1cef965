// The caller's area slots per network: the record, its store in the host's keyed files, the slot
// lookup and the area access list.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "board/data/keyed_file.h"
#include "tests/support/door_harness.h"
#include "echo/fido_user.h"
#include "run/user_areas.h"
#include "wire/layout.h"
#include "host/records.h"
#include "util/le.h"

using testing_support::DoorHarness;
namespace fs = std::filesystem;

namespace {

// Runs the door against real files under a scratch board and checks the caller's slots in three
// ways: the record in memory, the bytes stored in the keyed files, and what the door shows on the
// screen. The store tests set the network directory first, because loading and saving both take
// their paths from it. Slot lookup works on the record in memory alone, while the access list is
// read from the area's directory for the name in the host's user record.
const uint8_t* bytes_of(const std::string& s) { return reinterpret_cast<const uint8_t*>(s.data()); }

class FidoUserStore : public ::testing::Test {
 protected:
  // Members are initialised in the order they are declared, so h must stay above d: the reference
  // comes from starting the harness.
  FidoUserStore() : h(host::kBuild70), d(h.start()) {}
  fs::path board() const { return h.workdir().parent_path(); }
  DoorHarness h;
  run::Door& d;
};

TEST_F(FidoUserStore, RecordKeptByNameInTheNetworkDirectoryAtItsOffsets) {
  fs::create_directories(board() / "net");
  d.network_dir = "C:\\NET\\";
  echo::FidoUserRecord& r = d.fido_user;
  // Stale content, so that the empty tag after the load proves the record was cleared and not just
  // left untouched.
  r.set_slot_tag(0, "LEFT OVER");

  // No record yet: the files are made, and the record in memory is all zeros.
  EXPECT_EQ(run::load_user_areas(d), 0);
  EXPECT_EQ(r.slot_tag(0), "");
  EXPECT_TRUE(fs::exists(board() / "net" / "fidousr.idx"));
  EXPECT_TRUE(fs::exists(board() / "net" / "fidousr.dat"));

  r.take_slot(3, "LINUX_TALK");
  r.set_read_pointer(3, 0x1234);
  r.set_selected_flag(3, 1);
  // 45 characters do not fit the 40-byte tag; 39 and a NUL are kept. Slot 199 is the last, so its
  // fields end right where the next table begins.
  r.set_slot_tag(199, std::string(45, 'T'));
  r.set_read_pointer(199, 0xBEEF);
  run::save_user_areas(d);  // no record to rewrite: added
  const uint16_t today = host::UserRecordView(d.host).call_date();
  // A cleared record holds date 0, so the comparison below would prove nothing if the call date
  // were 0 too.
  ASSERT_NE(today, 0);
  EXPECT_EQ(r.saved_date(), today);

  // The key block of the requests: position 0, the word 32, the caller's name.
  wire::FarMemory& m = d.host.memory();
  EXPECT_EQ(m.read32(r.key), 0u);
  EXPECT_EQ(m.read16(r.key.plus(4)), 32);
  EXPECT_EQ(m.read_text(r.key.plus(6), 40), "Sysop");

  // Read through a separate handle, not the door's. The record length is 200 tags of 40 bytes, 200
  // pointers of 2, 200 flags of 1 and the 2-byte date: 8000 + 400 + 200 + 2 = 8602.
  auto file = board::KeyedFile::open(board() / "net" / "fidousr.idx", board() / "net" / "fidousr.dat", 8602);
  ASSERT_TRUE(file);
  // The caller is "Sysop" in the key block, yet the record is found under capitals.
  auto stored = file->find("SYSOP");
  ASSERT_TRUE(stored);
  ASSERT_EQ(stored->size(), 8602u);
  const uint8_t* b = bytes_of(*stored);
  EXPECT_EQ(util::get_text(b + 3 * 40, 40), "LINUX_TALK");
  EXPECT_EQ(util::get_text(b + 199 * 40, 40), std::string(39, 'T'));
  EXPECT_EQ(b[199 * 40 + 39], 0);
  EXPECT_EQ(util::get16(b + 8000 + 3 * 2), 0x1234);
  EXPECT_EQ(util::get16(b + 8000 + 199 * 2), 0xBEEF);
  EXPECT_EQ(b[8400 + 3], 1);
  EXPECT_EQ(b[8400 + 199], 0);
  EXPECT_EQ(util::get16(b + 8600), today);
  // Closes the test's own handle before the door opens the same files again.
  file.reset();

  // Found again, and a second store rewrites the one record.
  r.clear();
  // 1 means a stored record was found; the first load answered 0 because there was none.
  EXPECT_EQ(run::load_user_areas(d), 1);
  EXPECT_EQ(r.slot_tag(3), "LINUX_TALK");
  EXPECT_EQ(r.read_pointer(3), 0x1234);
  EXPECT_EQ(r.selected_flag(3), 1);
  EXPECT_EQ(r.saved_date(), today);
  r.set_read_pointer(3, 7);
  run::save_user_areas(d);
  r.clear();
  EXPECT_EQ(run::load_user_areas(d), 1);
  EXPECT_EQ(r.read_pointer(3), 7);
  EXPECT_EQ(h.host().screen().find("Problem"), std::string::npos) << h.host().screen();
}

TEST_F(FidoUserStore, FilesThatCanBeNeitherOpenedNorCreated) {
  d.network_dir = "C:\\MISSING\\";
  d.fido_user.take_slot(0, "KEEP");
  // The answer is 0 as for a new caller, but here the record in memory is not cleared.
  EXPECT_EQ(run::load_user_areas(d), 0);
  EXPECT_EQ(d.fido_user.slot_tag(0), "KEEP");  // left as it was
  run::save_user_areas(d);
  EXPECT_NE(h.host().screen().find("Problem creating 'C:\\MISSING\\fidousr.idx' and 'C:\\MISSING\\fidousr.dat'\r\n"),
            std::string::npos)
      << h.host().screen();
  EXPECT_FALSE(fs::exists(board() / "missing"));
}

TEST_F(FidoUserStore, FindAreaSlot) {
  struct Case {
    const char* what;
    std::vector<int> free;  // slots left free; every other slot holds AREA<n>
    const char* tag;
    int slot, free_slot;
  } cases[] = {
      {"tag in slot 7, slots 0 and 5 free", {0, 5}, "AREA7", 7, 7},
      {"tag nowhere", {0, 5}, "NOWHERE", -1, 0},
      {"all in use, tag nowhere", {}, "NOWHERE", -1, -1},
      {"letter case ignored", {}, "area12", 12, 12},
      {"tag in the last slot", {3}, "AREA199", 199, 199},
      {"an empty tag is no slot's", {}, "", -1, -1},
  };
  for (const Case& c : cases) {
    echo::FidoUserRecord& r = d.fido_user;
    r.clear();
    for (int i = 0; i < 200; ++i) r.set_slot_tag(i, "AREA" + std::to_string(i));
    for (int i : c.free) r.set_slot_tag(i, "");
    // A value no case expects, so a lookup that forgets to set the free slot is noticed.
    int free_slot = 1234;
    // When the tag is found, the free slot is that same slot: AREA7 gives 7 and 7 although 0 and 5
    // are free. When it is not, the lowest free slot is given, here 0, or -1 if none is left.
    EXPECT_EQ(run::find_area_slot(d, c.tag, free_slot), c.slot) << c.what;
    EXPECT_EQ(free_slot, c.free_slot) << c.what;
  }
}

TEST_F(FidoUserStore, AreaAccessList) {
  const std::string name31 = "Abcdefghij Klmnopqrst Uvwxyzabc";  // 31 characters
  ASSERT_EQ(name31.size(), 31u);
  const std::string name32 = name31 + "d";  // fills the name field, without a terminator
  struct Case {
    const char* what;
    const char* caller;
    bool has_list;
    std::string list;
    int granted;
  } cases[] = {
      {"no list", "Sysop", false, "", 1},
      {"an empty list", "Sysop", true, "", 0},
      {"named, CR LF", "Sysop", true, "Ann Other\r\nSysop\r\n", 1},
      {"named, LF", "Sysop", true, "Ann Other\nSysop\n", 1},
      {"another letter case", "Sysop", true, "SYSOP\r\n", 1},
      {"last line without a line end", "Sysop", true, "Ann Other\r\nsysop", 1},
      {"not named", "Sysop", true, "Ann Other\r\n", 0},
      {"a trailing blank is part of the name", "Sysop", true, "Sysop \r\n", 0},
      {"31 characters", name31.c_str(), true, "x\r\n" + name31 + "\r\n", 1},
      // The tail of an overlong line is dropped, never taken for a name of its own.
      {"the tail of a long line", "Sysop", true, std::string(33, 'x') + "Sysop\r\n", 0},
      {"of a 33-character piece 32 count", name32.c_str(), true, name32 + "Z\r\n", 1},
      {"text after a NUL does not count", "Sysop", true, std::string("Sysop\0junk\r\n", 12), 1},
      {"Ctrl-Z ends the list", "Sysop", true, "Ann\r\n\x1aSysop\r\n", 0},
  };
  fs::create_directories(board() / "area");
  wire::FarMemory& m = d.host.memory();
  for (const Case& c : cases) {
    // The name goes straight into the host's user record, padded with NULs to the field's width.
    // This also wipes the rest of a longer name from the case before; the 32-character name leaves
    // no room for a NUL.
    std::string field(c.caller);
    field.resize(wire::user_record::name_width, '\0');
    m.write(d.host.user_record.plus(wire::user_record::name), field.data(), field.size());
    // Removed for each case, or "no list" would still find the list of the case before and be
    // refused.
    fs::remove(board() / "area" / "zelvic.acc");
    if (c.has_list) testing_support::write_file(board() / "area" / "zelvic.acc", c.list);
    EXPECT_EQ(run::area_access_granted(d, "C:\\AREA"), c.granted) << c.what;
  }
  // A Squish area has no list, whatever lies beside it.
  testing_support::write_file(board() / "area" / "zelvic.acc", "");
  EXPECT_EQ(run::area_access_granted(d, "$C:\\AREA"), 1);
  // The same empty list refuses the caller once the $ is gone, so the grant above came from the
  // prefix.
  EXPECT_EQ(run::area_access_granted(d, "C:\\AREA"), 0);
}

}  // namespace
