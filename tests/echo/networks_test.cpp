// The start-up pass over the networks of qwk.cfg, and making one network current.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "board/data/keyed_file.h"
#include "tests/support/door_harness.h"
#include "host/records.h"
#include "run/networks.h"
#include "util/le.h"
#include "echo/areas_bbs.h"
#include "host/build.h"

namespace {

namespace fs = std::filesystem;
using testing_support::write_file;

TEST(Networks, StartUpLoadsEveryNetworkItCanRead) {
  unsetenv("ZELVECHO");
  testing_support::DoorHarness h(host::kBuild70);
  const fs::path w = h.workdir();
  for (const char* dir : {"cfg", "fido/a1", "fido/a2", "net1", "net2", "net4"}) fs::create_directories(w / dir);
  write_file(w / "cfg" / "qwk.cfg",
             "5\r\nFirst net\r\nnet1\r\nNo mailer\r\nnet2\r\nGone\r\nnet3\r\nUnmapped\r\nQ:\\NET\r\nLast net\r\nnet4\r\n");
  write_file(w / "net1" / "CONFIG.DOG", "NODE 2:222/2\r\n");
  write_file(w / "net1" / "areas.bbs", "Net one origin\r\nfido\\a1 ONE\r\nfido\\a2 TWO\r\n");
  write_file(w / "net2" / "areas.bbs", "Net two origin\r\nfido\\a1 THREE\r\n");  // no CONFIG.DOG
  write_file(w / "net4" / "config.dog", "NODE 4:444/4\r\n");
  write_file(w / "net4" / "areas.bbs", "Net four origin\r\nfido\\a2 FOUR\r\n");

  run::Door& d = h.start({"cfg"});
  ASSERT_EQ(d.networks.count, 5);
  std::vector<int> counts;
  for (int i = 0; i < d.networks.count; ++i) counts.push_back(d.networks.slots[size_t(i)].net_area_count);
  EXPECT_EQ(counts, (std::vector<int>{2, 0, 0, 0, 1}));
  // The network loaded last is the current one.
  EXPECT_EQ(d.network_dir, "net4\\");
  EXPECT_EQ(d.mailer.zones[0], 4);
  ASSERT_EQ(d.areas.area_count, 1);
  EXPECT_EQ(d.areas.entries[0].tag, "FOUR");
  EXPECT_EQ(d.areas.origin_text, "Net four origin");
  EXPECT_NE(h.host().screen().find("Version 2.17n"), std::string::npos);  // the door went on

  // A network without a mailer configuration leaves no other network's areas in the table.
  bool areas_read = true;
  EXPECT_EQ(run::load_network_areas(d, 1, &areas_read), 0);
  EXPECT_FALSE(areas_read);
  EXPECT_EQ(d.network_dir, "net2\\");
  EXPECT_EQ(d.areas.area_count, 0);
  EXPECT_TRUE(d.areas.entries.empty());
  EXPECT_EQ(run::load_network_areas(d, 0, &areas_read), 2);
  EXPECT_TRUE(areas_read);
  EXPECT_EQ(d.areas.entries[1].tag, "TWO");
}

// The caller's record of a network he has used before is stored again with the date of this
// call; a record that was never saved (date 0) is left as it is, and a caller gets none made.
TEST(Networks, StartUpStoresTheCallersSlotsAgainWithTodaysDate) {
  unsetenv("ZELVECHO");
  testing_support::DoorHarness h(host::kBuild70);
  const fs::path w = h.workdir();
  auto record = [](uint16_t saved, const std::string& tag) {
    std::string r(8602, '\0');
    r.replace(0, tag.size(), tag);
    util::put16(reinterpret_cast<uint8_t*>(r.data()) + 8600, saved);
    return r;
  };
  for (const char* net : {"net1", "net2", "net3"}) {
    fs::create_directories(w / net);
    write_file(w / net / "config.dog", "NODE 1:1/1\r\n");
    write_file(w / net / "areas.bbs", "Origin\r\n");
  }
  auto store = [&](const char* net, const std::string& r) {
    auto file = board::KeyedFile::create(w / net / "fidousr.idx", w / net / "fidousr.dat", 8602);
    ASSERT_TRUE(file);
    ASSERT_TRUE(file->insert("Sysop", r));
  };
  store("net1", record(5, "USED"));
  store("net2", record(0, "NEVER"));
  write_file(w / "qwk.cfg", "3\r\nOne\r\nnet1\r\nTwo\r\nnet2\r\nThree\r\nnet3\r\n");

  run::Door& d = h.start({"."});
  const uint16_t today = host::UserRecordView(d.host).call_date();
  ASSERT_NE(today, 5);
  auto stored = [&](const char* net) -> std::optional<std::string> {
    auto file = board::KeyedFile::open(w / net / "fidousr.idx", w / net / "fidousr.dat", 8602);
    return file ? file->find("Sysop") : std::nullopt;
  };
  auto saved = [](const std::string& r) { return util::get16(reinterpret_cast<const uint8_t*>(r.data()) + 8600); };
  ASSERT_TRUE(stored("net1"));
  EXPECT_EQ(saved(*stored("net1")), today);
  EXPECT_EQ(stored("net1")->substr(0, 4), "USED");
  ASSERT_TRUE(stored("net2"));
  EXPECT_EQ(saved(*stored("net2")), 0);
  EXPECT_FALSE(stored("net3"));
}

}  // namespace
