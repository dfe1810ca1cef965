// The fact sheet's worked examples and check values, byte for byte.
#include <gtest/gtest.h>

#include <cstring>
#include <ctime>

#include "support.h"
#include "squish/format.h"

using namespace kit_test;

TEST(NameHash, CheckValues) {
  // The value can be worked by hand, shifting left four bits and adding each lower-cased byte:
  // 0x61, then 0x610 + 0x6C = 0x67C, then 0x67C0 + 0x6C = 0x682C.
  EXPECT_EQ(squish::name_hash("All"), 0x0000682Cu);
  EXPECT_EQ(squish::name_hash("all"), 0x0000682Cu);
  EXPECT_EQ(squish::name_hash("Sysop"), 0x007B0A60u);
  EXPECT_EQ(squish::name_hash("John Doe"), 0x15F07055u);
  EXPECT_EQ(squish::name_hash(""), 0u);
  // Bytes above 0x7F are taken unsigned and not folded; only A to Z are.
  EXPECT_NE(squish::name_hash("\x80"), squish::name_hash("\xA0"));
  // The fold still applies to a letter after a high byte: E and e give one hash.
  EXPECT_EQ(squish::name_hash("\x8F\x45"), squish::name_hash("\x8F\x65"));
  // A name ends at its NUL.
  const uint8_t field[5] = {'A', 'l', 'l', 0, 'x'};
  // The span covers all five bytes, so a hash going by its length would take in the x.
  EXPECT_EQ(squish::name_hash(std::span<const uint8_t>(field)), 0x0000682Cu);
}

// The expected files, laid out from the fact sheet's tables (not with the kit's serialisers).
static std::vector<uint8_t> expected_empty_sqd() {
  std::vector<uint8_t> b(256, 0);
  b[0x00] = 0x00, b[0x01] = 0x01;
  b[0x14] = 0x01;
  // end_frame is 0x100: the first frame will start right after the 256-byte header.
  b[0x78] = 0x00, b[0x79] = 0x01;
  b[0x82] = 0x1C;
  return b;
}

static void put_bytes(std::vector<uint8_t>& b, size_t at, std::initializer_list<uint8_t> bytes) {
  for (uint8_t v : bytes) b.at(at++) = v;
}
// Copies no NUL; the zeros the buffer starts with end the field.
static void put_str(std::vector<uint8_t>& b, size_t at, const char* s) { std::memcpy(&b.at(at), s, std::strlen(s)); }

static std::vector<uint8_t> expected_one_message_sqd() {
  // 0x234 is 564: 256 of base header, 28 of frame header, 238 of message header, 28 of control
  // data and 14 of text.
  std::vector<uint8_t> b(0x234, 0);
  put_bytes(b, 0x000, {0x00, 0x01, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00});
  put_bytes(b, 0x014, {0x02, 0x00, 0x00, 0x00});
  // First and last frame are both at 0x100, as there is only one.
  put_bytes(b, 0x068, {0x00, 0x01, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00});
  put_bytes(b, 0x078, {0x34, 0x02, 0x00, 0x00});
  put_bytes(b, 0x082, {0x1C, 0x00});
  // Both links are 0 in a lone frame. frame_length 0x118 is 280 = 238 + 28 + 14, the same as
  // msg_length in the next line.
  put_bytes(b, 0x100, {0x53, 0x44, 0xAE, 0xAF, 0, 0, 0, 0, 0, 0, 0, 0, 0x18, 0x01, 0x00, 0x00});
  put_bytes(b, 0x110, {0x18, 0x01, 0x00, 0x00, 0x1C, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00});
  put_bytes(b, 0x11C, {0x00, 0x01, 0x02, 0x00});
  put_str(b, 0x120, "John Doe");
  put_str(b, 0x144, "All");
  put_str(b, 0x168, "Test");
  // Four 16-bit numbers, low byte first: 2, 0x139C = 5020, 0x270F = 9999 and 0, the address that
  // the MSGID below spells out.
  put_bytes(b, 0x1B0, {0x02, 0x00, 0x9C, 0x13, 0x0F, 0x27, 0x00, 0x00});
  put_bytes(b, 0x1B8, {0x02, 0x00, 0x9C, 0x13, 0x0F, 0x27, 0x00, 0x00});
  // Date 0x582F and time 0x645C, low bytes first, are 15 Jan 2024 12:34:56; the last test in this
  // file works with the same pair.
  put_bytes(b, 0x1C0, {0x2F, 0x58, 0x5C, 0x64});
  put_bytes(b, 0x1C4, {0x2F, 0x58, 0x5C, 0x64});
  put_bytes(b, 0x1F2, {0x01, 0x00, 0x00, 0x00});
  put_str(b, 0x1F6, "15 Jan 24  12:34:56");
  put_str(b, 0x20A, "\x01MSGID: 2:5020/9999 65a5253c");
  // The text follows the control data directly at 0x20A + 28 = 0x226, with no NUL in between.
  put_str(b, 0x226, "Hello, world!\r");
  return b;
}

TEST(WorkedExample, EmptyBaseMadeByOpenAreaMode2) {
  TempDir dir;
  squish::Kit kit;
  ASSERT_TRUE(squish::kit_start(kit, 1));
  squish::KitArea* a = squish::open_area(kit, dir.stem("new"), squish::kAreaOpenOrCreate, squish::kAreaTypeSquish);
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(squish::area_high_message(a), 0u);
  EXPECT_EQ(squish::number_to_uid(a, 1), 0u);
  EXPECT_EQ(squish::close_area(a), 0);
  EXPECT_EQ(read_bytes(dir.stem("new") + ".sqd"), expected_empty_sqd());
  EXPECT_TRUE(read_bytes(dir.stem("new") + ".sqi").empty());
  EXPECT_FALSE(fs::exists(dir.stem("new") + ".sql"));
  // Opening again finds the base and leaves it as it is.
  a = squish::open_area(kit, dir.stem("new"), squish::kAreaOpenOrCreate, squish::kAreaTypeSquish);
  ASSERT_NE(a, nullptr);
  squish::close_area(a);
  EXPECT_EQ(read_bytes(dir.stem("new") + ".sqd"), expected_empty_sqd());
}

TEST(WorkedExample, BaseOfOneMessage) {
  TempDir dir;
  squish::Kit kit;
  ASSERT_TRUE(squish::kit_start(kit, 1));
  squish::KitArea* a = squish::open_area(kit, dir.stem("one"), squish::kAreaOpenOrCreate, squish::kAreaTypeSquish);
  ASSERT_NE(a, nullptr);
  squish::MessageHeader h = header("John Doe", "All", "Test", squish::kMsgLocal);
  h.dest = h.orig;
  std::strcpy(h.ftsc_date, "15 Jan 24  12:34:56");
  squish::KitMessage* m = squish::open_message(a, squish::kMessageCreate, 0);
  ASSERT_NE(m, nullptr);
  const std::string ctrl = "\x01MSGID: 2:5020/9999 65a5253c";
  // The first call sets the header, the control data and the final text length of 14; the two
  // calls after it append 7 bytes each and repeat that total.
  ASSERT_EQ(squish::write_message(m, 0, &h, nullptr, 0, 14, uint32_t(ctrl.size()), ctrl.data()), 0);
  ASSERT_EQ(squish::write_message(m, 1, nullptr, "Hello, ", 7, 14, 0, nullptr), 0);
  ASSERT_EQ(squish::write_message(m, 1, nullptr, "world!\r", 7, 14, 0, nullptr), 0);
  ASSERT_EQ(squish::close_message(m), 0);
  EXPECT_EQ(squish::area_high_message(a), 1u);
  squish::close_area(a);

  std::vector<uint8_t> sqd = read_bytes(dir.stem("one") + ".sqd");
  std::vector<uint8_t> want = expected_one_message_sqd();
  ASSERT_EQ(sqd.size(), want.size());
  for (size_t i = 0; i < want.size(); ++i) ASSERT_EQ(sqd[i], want[i]) << "byte " << std::hex << i;
  // Frame offset 0x100, uid 1 and the hash 0x682C of the addressee All.
  EXPECT_EQ(read_bytes(dir.stem("one") + ".sqi"),
            (std::vector<uint8_t>{0x00, 0x01, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x2C, 0x68, 0x00, 0x00}));
}

TEST(DosStamp, FirstOfJanuary2001AndToday) {
  std::tm t{};
  t.tm_year = 101, t.tm_mon = 0, t.tm_mday = 1;
  squish::DosStamp s = squish::dos_stamp(t);
  // tm_year counts from 1900 and the stamp from 1980, so 101 becomes 21.
  EXPECT_EQ(s.date, 1 + 1 * 32 + 21 * 512);
  EXPECT_EQ(s.time, 0);
  t.tm_hour = 23, t.tm_min = 59, t.tm_sec = 59;
  // Seconds are kept in units of two, so 59 is stored as 29 and reads back as 58.
  EXPECT_EQ(squish::dos_stamp(t).time, 29 + 59 * 32 + 23 * 2048);

  std::time_t now = std::time(nullptr);
  std::tm today{};
  localtime_r(&now, &today);
  s = squish::dos_stamp(today);
  EXPECT_EQ(s.date & 0x1F, today.tm_mday);
  EXPECT_EQ((s.date >> 5) & 0x0F, today.tm_mon + 1);
  EXPECT_EQ(1980 + (s.date >> 9), today.tm_year + 1900);
  EXPECT_EQ(s.time >> 11, today.tm_hour);
  EXPECT_EQ((s.time >> 5) & 0x3F, today.tm_min);
  EXPECT_EQ((s.time & 0x1F) * 2, today.tm_sec / 2 * 2);
  // The fact sheet's example: 15 Jan 2024 12:34:56.
  std::tm ex{};
  ex.tm_year = 124, ex.tm_mon = 0, ex.tm_mday = 15, ex.tm_hour = 12, ex.tm_min = 34, ex.tm_sec = 56;
  EXPECT_EQ(squish::dos_stamp(ex).date, 0x582F);
  EXPECT_EQ(squish::dos_stamp(ex).time, 0x645C);
  EXPECT_EQ(squish::ftsc_date_text({0x582F, 0x645C}), "15 Jan 24  12:34:56");
}
