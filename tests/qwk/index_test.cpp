// Index entries: MBF block numbers, index file names, the personal index.
#include <gtest/gtest.h>

#include <bit>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "tests/support/door_fixture.h"
#include "run/packet_state.h"
#include "qwk/qwk_index.h"

namespace {

using testing_support::read_file;

using Bytes = std::array<uint8_t, 4>;

// The MBF bytes of n made from the IEEE single: exponent raised by 2, sign moved to bit 7 of
// byte 2.
Bytes mbf_via_ieee(uint32_t n) {
  if (n == 0) return {0, 0, 0, 0};
  uint32_t bits = std::bit_cast<uint32_t>(float(n));
  uint32_t sign = bits >> 31, exponent = (bits >> 23) & 0xFF, mantissa = bits & 0x7FFFFF;
  return {uint8_t(mantissa), uint8_t(mantissa >> 8), uint8_t((mantissa >> 16) | (sign << 7)), uint8_t(exponent + 2)};
}

TEST(Mbf, KnownValues) {
  EXPECT_EQ(qwk::mbf_from_uint(2), (Bytes{0x00, 0x00, 0x00, 0x82}));
  EXPECT_EQ(qwk::mbf_from_uint(3), (Bytes{0x00, 0x00, 0x40, 0x82}));
  EXPECT_EQ(qwk::mbf_from_uint(100), (Bytes{0x00, 0x00, 0x48, 0x87}));
  EXPECT_EQ(qwk::mbf_from_uint(1), (Bytes{0x00, 0x00, 0x00, 0x81}));
  EXPECT_EQ(qwk::mbf_from_uint(0), (Bytes{0, 0, 0, 0}));
}

TEST(Mbf, EveryBlockNumberMatchesTheIeeeConversion) {
  for (uint32_t n = 1; n <= 65535; ++n) ASSERT_EQ(qwk::mbf_from_uint(n), mbf_via_ieee(n)) << n;
  // Packets past 65535 blocks: exact up to 2^24.
  for (uint32_t n : {65536u, 65537u, 1000000u, 16777215u, 16777216u})
    ASSERT_EQ(qwk::mbf_from_uint(n), mbf_via_ieee(n)) << n;
}

struct IndexCase {
  uint16_t conference;
  const char* file;
  uint8_t conference_byte;
  bool personal;
};

class IndexFiles : public qwk_test::AttachedDoor, public ::testing::WithParamInterface<IndexCase> {};

TEST_P(IndexFiles, EntryGoesIntoTheConferenceFile) {
  const IndexCase& c = GetParam();
  run::Door& d = start();
  std::filesystem::path qwk_dir = h.workdir() / "qwk";
  qwk::qwk_index_append(d, c.conference, 2);
  qwk::qwk_personal_append(d, c.conference, 2);
  qwk::qwk_index_append(d, c.conference, 100);
  d.packet.close_index_files();

  std::string expect = std::string("\x00\x00\x00\x82", 4) + char(c.conference_byte) +
                       std::string("\x00\x00\x48\x87", 4) + char(c.conference_byte);
  EXPECT_EQ(read_file(qwk_dir / c.file), expect);
  EXPECT_EQ(std::filesystem::exists(qwk_dir / "personal.ndx"), c.personal);
  if (c.personal) {
    EXPECT_EQ(read_file(qwk_dir / "personal.ndx"), expect.substr(0, 5));
  }
  EXPECT_EQ(new_screen(), "");
}

INSTANTIATE_TEST_SUITE_P(Cases, IndexFiles,
                         ::testing::Values(IndexCase{0, "000.ndx", 0, true}, IndexCase{7, "007.ndx", 7, true},
                                           IndexCase{255, "255.ndx", 255, true}, IndexCase{256, "256.ndx", 0, false},
                                           IndexCase{300, "300.ndx", 0, false}, IndexCase{999, "999.ndx", 0, false},
                                           IndexCase{1200, "1200.ndx", 0, false},
                                           IndexCase{65535, "65535.ndx", 0, false}),
                         [](const auto& info) { return "conference" + std::to_string(info.param.conference); });

class IndexFailure : public qwk_test::AttachedDoor {};

TEST_F(IndexFailure, UnopenableIndexIsReportedAndWritingGoesOn) {
  run::Door& d = start();
  std::filesystem::create_directory(h.workdir() / "qwk" / "012.ndx");
  qwk::qwk_index_append(d, 12, 2);
  qwk::qwk_personal_append(d, 12, 2);
  EXPECT_EQ(new_screen(), "Cannot append to qwk\\012.ndx\r\n");
  d.packet.close_index_files();
  EXPECT_EQ(read_file(h.workdir() / "qwk" / "personal.ndx").size(), 5u);
}

// More conferences than the door holds index files open for at once, in turn: each file keeps
// every entry it was given, in order.
TEST_F(IndexFailure, EntriesOfManyConferencesInTurnAllArrive) {
  run::Door& d = start();
  const uint16_t conferences = uint16_t(run::OpenIndexFiles::kMaxOpen + 8);
  for (uint32_t round : {2u, 100u})
    for (uint16_t c = 1; c <= conferences; ++c) qwk::qwk_index_append(d, c, round);
  d.packet.close_index_files();
  for (uint16_t c = 1; c <= conferences; ++c) {
    char name[16];
    std::snprintf(name, sizeof name, "%03d.ndx", c);
    EXPECT_EQ(read_file(h.workdir() / "qwk" / name),
              std::string("\x00\x00\x00\x82", 4) + char(c) + std::string("\x00\x00\x48\x87", 4) + char(c))
        << name;
  }
  EXPECT_EQ(new_screen(), "");
}

// Entries gather before they are written: more than one buffer's worth arrives whole and in
// order, and a full disk is noted as soon as a buffer goes out, before the files are closed.
TEST_F(IndexFailure, EntriesPastABufferArriveAndAFailedWriteIsNotedWhenItGoesOut) {
  run::Door& d = start();
  const uint32_t entries = 2000;  // 10,000 bytes
  std::string expect;
  for (uint32_t block = 2; block < 2 + entries; ++block) {
    qwk::qwk_index_append(d, 9, block);
    auto e = qwk::qwk_index_entry(9, block).bytes();
    expect.append(reinterpret_cast<const char*>(e.data()), e.size());
  }
  d.packet.close_index_files();
  EXPECT_EQ(read_file(h.workdir() / "qwk" / "009.ndx"), expect);
  EXPECT_EQ(d.packet.failed_write, "");

  std::filesystem::create_symlink("/dev/full", h.workdir() / "qwk" / "010.ndx");
  for (uint32_t block = 2; block < 2 + entries && d.packet.failed_write.empty(); ++block)
    qwk::qwk_index_append(d, 10, block);
  EXPECT_EQ(d.packet.failed_write, "qwk\\010.ndx");
}

}  // namespace
