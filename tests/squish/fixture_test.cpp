// The real base written by a tosser: read message by message, then appended to by the kit.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstring>

#include "squish/check.h"
#include "support.h"

using namespace kit_test;

namespace {

// The base as the test itself reads it from the raw bytes, following the frame chain.
struct RawMessage {
  uint32_t ofs, uid, attr;
  std::string from, to, subject, control, text;
  uint16_t date, time;
};

// Takes a fixed-width field up to its first NUL, or the whole width if it has none, so a full
// field does not run into the next one.
std::string cstr(const std::vector<uint8_t>& b, size_t at, size_t width) {
  size_t n = 0;
  while (n < width && b[at + n]) ++n;
  return std::string(reinterpret_cast<const char*>(&b[at]), n);
}

std::vector<RawMessage> raw_walk(const std::vector<uint8_t>& sqd) {
  std::vector<RawMessage> out;
  // Offset 104 holds the first frame, and the next link is four bytes into each frame. Offset 0 is
  // the base header, so a link of 0 ends the chain, and a base without messages gives an empty
  // result.
  for (uint32_t at = get32(sqd, 104); at != 0; at = get32(sqd, at + 4)) {
    RawMessage m;
    m.ofs = at;
    // msg_len counts the 238-byte message header, the control data and the text, but not the
    // 28-byte frame header. In the one-message base of format_test.cpp it is 280 with 28 of
    // control, leaving 280 - 238 - 28 = 14 bytes of text.
    uint32_t msg_len = get32(sqd, at + 16), ctrl_len = get32(sqd, at + 20);
    size_t x = at + 28;
    m.attr = get32(sqd, x);
    m.from = cstr(sqd, x + 4, 36);
    m.to = cstr(sqd, x + 40, 36);
    m.subject = cstr(sqd, x + 76, 72);
    m.date = get16(sqd, x + 164);
    m.time = get16(sqd, x + 166);
    m.uid = get32(sqd, x + 214);
    m.control.assign(reinterpret_cast<const char*>(&sqd[x + 238]), ctrl_len);
    m.text.assign(reinterpret_cast<const char*>(&sqd[x + 238 + ctrl_len]), msg_len - 238 - ctrl_len);
    out.push_back(m);
  }
  return out;
}

class FixtureTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(fixture_dir().empty()) << "the real base is not in " << SQUISH_FIXTURE_DIR;
    stem = copy_fixture(dir);
    ASSERT_TRUE(squish::kit_start(kit, 1));
  }
  // Declared first and so destroyed last: kit goes before the directory that holds its files.
  TempDir dir;
  std::string stem;
  squish::Kit kit;
};

}  // namespace

TEST_F(FixtureTest, ReadsEveryMessageAsStored) {
  std::vector<uint8_t> sqd = read_bytes(stem + ".sqd");
  std::vector<RawMessage> raw = raw_walk(sqd);
  ASSERT_EQ(raw.size(), 1834u);

  squish::KitArea* a = squish::open_area(kit, stem, squish::kAreaOpenExisting, squish::kAreaTypeSquish);
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(squish::area_high_message(a), 1834u);
  EXPECT_EQ(squish::high_water(a), 0u);
  size_t long_texts = 0;
  for (uint32_t n = 1; n <= 1834; ++n) {
    const RawMessage& r = raw[n - 1];
    squish::KitMessage* m = squish::open_message(a, squish::kMessageRead, n);
    ASSERT_NE(m, nullptr) << n;
    squish::MessageHeader h;
    // One byte more than the control data, and filled with '#': the string comparison below holds
    // only if the kit writes the closing NUL itself.
    std::vector<char> ctrl(r.control.size() + 1, '#');
    EXPECT_EQ(squish::read_message(m, &h, 0, 0, nullptr, uint32_t(ctrl.size()), ctrl.data()), 0);
    EXPECT_EQ(h.attributes, 0x00020000u);
    EXPECT_EQ(h.from, r.from);
    EXPECT_EQ(h.to, r.to);
    EXPECT_EQ(h.subject, r.subject);
    EXPECT_EQ(h.date_written.date, r.date);
    EXPECT_EQ(h.date_written.time, r.time);
    EXPECT_EQ(std::string(ctrl.data()), r.control);
    EXPECT_EQ(r.control[0], '\x01');
    std::vector<size_t> pieces;
    EXPECT_EQ(read_text(m, &pieces), r.text) << "message " << n;
    if (pieces.size() > 1) ++long_texts;
    EXPECT_EQ(squish::message_text_length(m), r.text.size());
    // This base has no gaps in its uids, so number and uid are the same here; a mix-up of the two
    // would not show in these checks.
    EXPECT_EQ(squish::number_to_uid(a, n), n);
    EXPECT_EQ(r.uid, n);
    EXPECT_EQ(squish::uid_to_number(a, n, squish::kUidExact), n);
    squish::close_message(m);
  }
  // Guards the fixture itself: were all texts short, the loop would not show that pieces join up
  // correctly.
  EXPECT_GT(long_texts, 100u) << "the base has texts of several pieces";
  // One past the end: there is no such message or uid, nothing follows it, and the nearest before
  // it is the last message.
  EXPECT_EQ(squish::open_message(a, squish::kMessageRead, 1835), nullptr);
  EXPECT_EQ(squish::number_to_uid(a, 1835), 0u);
  EXPECT_EQ(squish::uid_to_number(a, 1835, squish::kUidNext), 0u);
  EXPECT_EQ(squish::uid_to_number(a, 1835, squish::kUidPrev), 1834u);

  // What the fixture's notes say of its first message.
  squish::KitMessage* m = squish::open_message(a, squish::kMessageRead, 1);
  squish::MessageHeader h;
  squish::read_message(m, &h, 0, 0, nullptr, 0, nullptr);
  EXPECT_STREQ(h.from, "Denis Chernayev");
  squish::close_area(a);
}

TEST_F(FixtureTest, IsValidByEveryRule) {
  squish::CheckReport r = squish::check_base(stem);
  // Each problem becomes its own failure, so the log says which rule broke and not merely that
  // valid() is false.
  for (const auto& p : r.problems) ADD_FAILURE() << p;
  EXPECT_TRUE(r.valid());
  EXPECT_EQ(r.messages, 1834u);
  EXPECT_EQ(r.highest_uid, 1834u);
  EXPECT_EQ(r.next_uid, 1835u);
  EXPECT_EQ(r.high_water, 0u);
  EXPECT_TRUE(r.notes.empty());
}

TEST_F(FixtureTest, AppendedMessagesKeepTheBaseValid) {
  const std::vector<uint8_t> before_sqd = read_bytes(stem + ".sqd");
  const std::vector<uint8_t> before_sqi = read_bytes(stem + ".sqi");
  const uint32_t old_end = get32(before_sqd, 120), old_last = get32(before_sqd, 108);

  squish::KitArea* a = squish::open_area(kit, stem, squish::kAreaOpenOrCreate, squish::kAreaTypeSquish);
  ASSERT_NE(a, nullptr);
  const size_t lengths[] = {0, 1023, 1024, 1025, 7000};
  for (size_t i = 0; i < std::size(lengths); ++i) {
    // Messages 0, 2 and 4 go to All, 1 and 3 to Sysop, and only the last is marked received; the
    // hash checks at the end rely on this.
    squish::MessageHeader h = header("Kit Writer", i % 2 ? "Sysop" : "All", "appended " + std::to_string(i),
                                   squish::kMsgLocal | (i == 4 ? squish::kMsgReceived : 0));
    ASSERT_EQ(post(a, h, pattern_text(lengths[i], unsigned(i))), 0);
    EXPECT_EQ(squish::area_high_message(a), 1835 + i);
  }
  // Read back only after all five are written, so damage done by a later append to an earlier
  // message shows.
  for (size_t i = 0; i < std::size(lengths); ++i) {
    uint32_t n = uint32_t(1835 + i);
    EXPECT_EQ(squish::number_to_uid(a, n), n);
    squish::KitMessage* m = squish::open_message(a, squish::kMessageRead, n);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(read_text(m), pattern_text(lengths[i], unsigned(i)));
    squish::close_message(m);
  }
  squish::close_area(a);

  squish::CheckReport r = squish::check_base(stem);
  for (const auto& p : r.problems) ADD_FAILURE() << p;
  for (const auto& n : r.notes) ADD_FAILURE() << "note: " << n;
  EXPECT_EQ(r.messages, 1839u);
  EXPECT_EQ(r.highest_uid, 1839u);

  // The same, asserted on the raw bytes.
  std::vector<uint8_t> sqd = read_bytes(stem + ".sqd");
  std::vector<uint8_t> sqi = read_bytes(stem + ".sqi");
  std::vector<uint8_t> old_part(sqd.begin(), sqd.begin() + ptrdiff_t(before_sqd.size()));
  // Putting 0 back into the old last frame's next link undoes the one change expected in the old
  // frames. The first 256 bytes are left out of the comparison, since the counts and offsets there
  // change with an append.
  put32(old_part, old_last + 4, 0);
  EXPECT_TRUE(std::equal(before_sqd.begin() + 256, before_sqd.end(), old_part.begin() + 256))
      << "old frames unchanged but for the last one's next link";
  EXPECT_EQ(get32(sqd, old_last + 4), old_end) << "the old last frame links to the first new one";
  EXPECT_EQ(get32(sqd, 4), 1839u);
  EXPECT_EQ(get32(sqd, 8), 1839u);
  EXPECT_EQ(get32(sqd, 20), 1840u) << "next uid";
  EXPECT_EQ(get32(sqd, 120), sqd.size()) << "end_frame is the end of the file";
  EXPECT_EQ(get32(sqd, 16), 0u) << "high-water mark untouched";
  ASSERT_EQ(sqi.size(), 1839u * 12);
  EXPECT_TRUE(std::equal(before_sqi.begin(), before_sqi.end(), sqi.begin())) << "old index records unchanged";
  std::vector<RawMessage> raw = raw_walk(sqd);
  ASSERT_EQ(raw.size(), 1839u);
  EXPECT_EQ(raw[1834].ofs, old_end);
  EXPECT_EQ(get32(sqd, 108), raw.back().ofs);
  // i counts from 0, so message 1835 is i = 1834 and its 12-byte index record starts at byte
  // 22008: frame offset, uid, then hash of the addressee.
  for (size_t i = 1834; i < 1839; ++i) {
    EXPECT_EQ(get32(sqi, i * 12), raw[i].ofs);
    EXPECT_EQ(get32(sqi, i * 12 + 4), i + 1);
    EXPECT_EQ(raw[i].uid, i + 1);
    EXPECT_EQ(raw[i].attr & 0x00020000u, 0x00020000u);
    EXPECT_EQ(get32(sqd, raw[i].ofs + 8), raw[i - 1].ofs) << "prev link";
    EXPECT_EQ(get32(sqd, raw[i].ofs + 12), get32(sqd, raw[i].ofs + 16)) << "frame_length = msg_length at the end";
    EXPECT_TRUE(raw[i].control.empty());
  }
  EXPECT_EQ(get32(sqi, 1834 * 12 + 8), 0x682Cu) << "hash of All";
  EXPECT_EQ(get32(sqi, 1835 * 12 + 8), 0x007B0A60u) << "hash of Sysop";
  // The addressee is All again, so the low bits repeat 0x682C; the top bit is there because this
  // message was posted with kMsgReceived.
  EXPECT_EQ(get32(sqi, 1838 * 12 + 8), 0x8000682Cu) << "read bit";
}

TEST_F(FixtureTest, SquishCheckToolPassesTheBaseAndNeverWrites) {
  std::vector<uint8_t> before = read_bytes(stem + ".sqd");
  // The time catches a rewrite that puts back the same bytes.
  auto mtime = fs::last_write_time(stem + ".sqd");
  std::string cmd = std::string(SQUISH_CHECK_TOOL) + " " + stem + " > " + dir.stem("out.txt");
  EXPECT_EQ(std::system(cmd.c_str()), 0);
  std::vector<uint8_t> out = read_bytes(dir.stem("out.txt"));
  std::string text(out.begin(), out.end());
  EXPECT_NE(text.find("messages:        1834"), std::string::npos) << text;
  EXPECT_NE(text.find("highest uid:     1834"), std::string::npos);
  EXPECT_NE(text.find("high-water mark: 0"), std::string::npos);
  EXPECT_NE(text.find("  valid"), std::string::npos);
  EXPECT_EQ(read_bytes(stem + ".sqd"), before);
  EXPECT_EQ(fs::last_write_time(stem + ".sqd"), mtime);

  // One good base and one cut short: status 1, and the bad one names its fault.
  fs::copy_file(stem + ".sqd", dir.stem("cut") + ".sqd");
  // 1834 frames of at least 28 + 238 bytes need 487844 bytes, so 100000 is sure to cut into the
  // chain, while the index copied below still lists every message.
  fs::resize_file(dir.stem("cut") + ".sqd", 100000);
  fs::copy_file(stem + ".sqi", dir.stem("cut") + ".sqi");
  cmd = std::string(SQUISH_CHECK_TOOL) + " " + stem + " " + dir.stem("cut") + " > " + dir.stem("out.txt");
  int status = std::system(cmd.c_str());
  // std::system gives a wait status, not the exit code; a plain 0 can be compared without
  // unpacking, as above, but 1 cannot.
  EXPECT_EQ(WEXITSTATUS(status), 1);
  out = read_bytes(dir.stem("out.txt"));
  text.assign(out.begin(), out.end());
  EXPECT_NE(text.find("truncated"), std::string::npos) << text;
  EXPECT_NE(text.find("NOT VALID"), std::string::npos);
}
