// Bases with deleted messages: free frames, uids with gaps, reuse of free space, max_msg.
#include <gtest/gtest.h>

#include <cstring>

#include "squish/check.h"
#include "support.h"

using namespace kit_test;

namespace {

// Checks bases that have lost messages: which frames become free, how numbers and uids drift
// apart, when free space is used again, and how the message limits trim a base. The tests change a
// base through the Base class or the kit, then read the raw bytes to compare chains and lengths,
// and run the checker to confirm the whole. One base is laid out byte by byte, to show that files
// not made by this library are read and extended properly.
void expect_valid(const std::string& stem) {
  squish::CheckReport r = squish::check_base(stem);
  for (const auto& p : r.problems) ADD_FAILURE() << stem << ": " << p;
  EXPECT_TRUE(r.valid());
}

// Follows the free frames from the first one, whose offset is at 112, through each frame's next
// link at 4 until a link is 0. The result is in chain order, which need not be file order. The
// limit of 100 ends the walk if a faulty chain loops.
std::vector<uint32_t> free_chain(const std::vector<uint8_t>& sqd) {
  std::vector<uint32_t> out;
  for (uint32_t at = get32(sqd, 112); at != 0 && out.size() < 100; at = get32(sqd, at + 4)) out.push_back(at);
  return out;
}

}  // namespace

TEST(DeletedMessages, FreeFramesGapsAndReuse) {
  TempDir dir;
  std::string stem = dir.stem("del");
  squish::Error why;
  auto base = squish::Base::open(stem, squish::Base::Mode::create, &why);
  ASSERT_NE(base, nullptr);
  // The message with uid u has sizes[u - 1] characters of text and the pattern seed u - 1. Its
  // frame is 238 bytes longer than the text, for the message header.
  const size_t sizes[] = {100, 2000, 300, 50, 1500, 10, 700, 900, 20, 400};
  for (size_t i = 0; i < std::size(sizes); ++i)
    ASSERT_EQ(base->append(make_msg("All", pattern_text(sizes[i], unsigned(i))).view()), squish::Error::none);
  std::vector<uint8_t> sqd = read_bytes(stem + ".sqd");
  std::vector<uint32_t> ofs;
  // Offset 104 holds the first message's frame. Nothing has been removed yet, so ofs[i] is the
  // frame of uid i + 1.
  for (uint32_t at = get32(sqd, 104); at; at = get32(sqd, at + 4)) ofs.push_back(at);
  ASSERT_EQ(ofs.size(), 10u);

  // Delete uids 10, 5, 3 and 1 (message numbers shift down after each).
  for (uint32_t n : {10u, 5u, 3u, 1u}) ASSERT_EQ(base->remove(n), squish::Error::none);
  expect_valid(stem);
  sqd = read_bytes(stem + ".sqd");
  // Each freed frame joins the end of the free chain, so the chain repeats the order of deletion.
  EXPECT_EQ(free_chain(sqd), (std::vector<uint32_t>{ofs[9], ofs[4], ofs[2], ofs[0]}));
  EXPECT_EQ(get16(sqd, ofs[4] + 24), 1) << "free frame type";
  // Uid 10 had the last frame in the file, and even that one becomes a free frame without the file
  // getting shorter.
  EXPECT_EQ(get32(sqd, 120), sqd.size()) << "end_frame stays";

  squish::Kit kit;
  squish::kit_start(kit, 1);
  squish::KitArea* a = squish::open_area(kit, stem, squish::kAreaOpenExisting, squish::kAreaTypeSquish);
  ASSERT_NE(a, nullptr);
  const uint32_t uids[] = {2, 4, 6, 7, 8, 9};
  ASSERT_EQ(squish::area_high_message(a), 6u);
  for (uint32_t n = 1; n <= 6; ++n) {
    EXPECT_EQ(squish::number_to_uid(a, n), uids[n - 1]);
    EXPECT_EQ(squish::uid_to_number(a, uids[n - 1], squish::kUidExact), n);
    squish::KitMessage* m = squish::open_message(a, squish::kMessageRead, n);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(read_text(m), pattern_text(sizes[uids[n - 1] - 1], uids[n - 1] - 1));
    squish::close_message(m);
  }
  // Uid 5 is gone, so the search falls on a neighbour: the next is uid 6, which is number 3, and
  // the previous is uid 4, number 2. Uid 10 lies past the last message, so its previous is uid 9,
  // number 6.
  EXPECT_EQ(squish::uid_to_number(a, 5, squish::kUidNext), 3u);
  EXPECT_EQ(squish::uid_to_number(a, 5, squish::kUidPrev), 2u);
  EXPECT_EQ(squish::uid_to_number(a, 10, squish::kUidPrev), 6u);
  squish::close_area(a);

  // With reuse, a message takes the smallest free frame that holds it; one too big for any goes
  // to the end.
  base->reuse_free_frames = true;
  uint32_t number = 0, uid = 0;
  // The message needs 238 + 250 = 488 bytes. The free frames hold 638, 1738, 538 and 338, so 538
  // is the smallest that will do. The number is 7 because six messages were left, while the uid
  // goes on to 11: the deleted uid 10 isn't given out again.
  ASSERT_EQ(base->append(make_msg("Sysop", pattern_text(250)).view(), &number, &uid), squish::Error::none);
  EXPECT_EQ(uid, 11u);
  EXPECT_EQ(number, 7u);
  sqd = read_bytes(stem + ".sqd");
  // Offset 108 holds the last message's frame. The reused frame lies in the middle of the file yet
  // ends the message chain, so chain order and file order now differ.
  EXPECT_EQ(get32(sqd, 108), ofs[2]) << "the 300-byte frame fits 250 best";
  EXPECT_EQ(get32(sqd, ofs[2] + 12), 238u + 300u) << "a reused frame keeps its length";
  // msg_length covers only the new message and leaves 50 bytes of the frame unused. Readers must
  // go by this field and not by frame_length.
  EXPECT_EQ(get32(sqd, ofs[2] + 16), 238u + 250u);
  // The frame came out of the middle of the free chain, and the others keep their order.
  EXPECT_EQ(free_chain(sqd), (std::vector<uint32_t>{ofs[9], ofs[4], ofs[0]}));
  const uint32_t end_before = get32(sqd, 120);
  // This needs 5238 bytes, more than the largest free frame's 1738, so it has to start at the old
  // end_frame.
  ASSERT_EQ(base->append(make_msg("All", pattern_text(5000)).view()), squish::Error::none);
  sqd = read_bytes(stem + ".sqd");
  EXPECT_EQ(get32(sqd, 108), end_before);
  expect_valid(stem);
  // Emptying the base entirely leaves a valid base with only free frames.
  while (true) {
    // The header is read again in each round because remove() changes the count. Removing number 1
    // every time works since the rest move down.
    squish::BaseHeader h;
    ASSERT_EQ(base->header(h), squish::Error::none);
    if (h.num_msg == 0) break;
    ASSERT_EQ(base->remove(1), squish::Error::none);
  }
  expect_valid(stem);
  // Free frames have no index records, so an empty base has an index of zero bytes.
  EXPECT_EQ(read_bytes(stem + ".sqi").size(), 0u);
}

// A base as another program could have left it: uids 1 and 5, a free frame between them and a
// reused frame with room to spare at the end.
TEST(DeletedMessages, BaseWrittenByAnotherProgram) {
  TempDir dir;
  std::string stem = dir.stem("other");
  // Fills in the frame header at the given offset; a link of 0 ends a chain.
  auto frame = [](std::vector<uint8_t>& b, uint32_t at, uint32_t next, uint32_t prev, uint32_t flen, uint32_t mlen,
                  uint32_t clen, uint16_t type) {
    put32(b, at, 0xAFAE4453);
    put32(b, at + 4, next);
    put32(b, at + 8, prev);
    put32(b, at + 12, flen);
    put32(b, at + 16, mlen);
    put32(b, at + 20, clen);
    put16(b, at + 24, type);
  };
  // The message begins after the 28-byte frame header, with the recipient at 40 and the uid at
  // 214. Control text starts at 238 and the body follows it directly, so ctrl_length alone marks
  // where one ends and the other begins. The names need no terminator of their own, as the buffer
  // is already zero.
  auto xmsg = [](std::vector<uint8_t>& b, uint32_t at, uint32_t uid, const char* to, const std::string& body,
                 const std::string& ctrl) {
    size_t x = at + 28;
    put32(b, x, 0x00020000);
    std::memcpy(&b[x + 4], "Other Program", 13);
    std::memcpy(&b[x + 40], to, std::strlen(to));
    put32(b, x + 214, uid);
    std::memcpy(&b[x + 238], ctrl.data(), ctrl.size());
    std::memcpy(&b[x + 238 + ctrl.size()], body.data(), body.size());
  };
  const std::string ctrl1 = "\x01MSGID: 1:1/1 1", body1 = "first\r", body5 = "fifth\r";
  // With 15 bytes of control text and 6 of body, f1len is 238 + 21 = 259. That puts f2 at 256 + 28
  // + 259 = 543, f3 at 543 + 28 + 400 = 971 and the end at 971 + 28 + 600 = 1599. The last message
  // uses 244 of its frame's 600 bytes.
  const uint32_t f1 = 256, f1len = 238 + uint32_t(ctrl1.size() + body1.size());
  const uint32_t f2 = f1 + 28 + f1len, f2len = 400;
  const uint32_t f3 = f2 + 28 + f2len, f3len = 600, f3msg = 238 + uint32_t(body5.size());
  const uint32_t end = f3 + 28 + f3len;
  std::vector<uint8_t> sqd(end, 0);
  put16(sqd, 0, 256);
  put32(sqd, 4, 2);
  put32(sqd, 8, 2);
  // The uid for the next message, which must be above the highest in use, here 5. The kit's post
  // further down receives it.
  put32(sqd, 20, 6);
  put32(sqd, 104, f1);
  put32(sqd, 108, f3);
  // First and last free frame are the same, since the chain has just one.
  put32(sqd, 112, f2);
  put32(sqd, 116, f2);
  put32(sqd, 120, end);
  put16(sqd, 130, 28);
  // The message links pass over the free frame: f1 points on to f3, and f3 back to f1.
  frame(sqd, f1, f3, 0, f1len, f1len, uint32_t(ctrl1.size()), 0);
  frame(sqd, f2, 0, 0, f2len, 0x08000000, 0, 1);  // whatever the deleting program left in msg_length
  frame(sqd, f3, 0, f1, f3len, f3msg, 0, 0);
  xmsg(sqd, f1, 1, "All", body1, ctrl1);
  xmsg(sqd, f3, 5, "Sysop", body5, "");
  std::vector<uint8_t> sqi(24, 0);
  put32(sqi, 0, f1);
  put32(sqi, 4, 1);
  // The third field is a hash of the recipient's name in lower case: for each letter, shift left
  // by four bits and add. "all" gives 0x61, 0x67C, 0x682C.
  put32(sqi, 8, 0x682C);
  put32(sqi, 12, f3);
  put32(sqi, 16, 5);
  put32(sqi, 20, 0x007B0A60);
  write_file(stem + ".sqd", sqd);
  write_file(stem + ".sqi", sqi);
  expect_valid(stem);

  squish::Kit kit;
  squish::kit_start(kit, 1);
  squish::KitArea* a = squish::open_area(kit, stem, squish::kAreaOpenExisting, squish::kAreaTypeSquish);
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(squish::area_high_message(a), 2u);
  EXPECT_EQ(squish::number_to_uid(a, 2), 5u);
  EXPECT_EQ(squish::uid_to_number(a, 3, squish::kUidNext), 2u);
  EXPECT_EQ(squish::uid_to_number(a, 3, squish::kUidPrev), 1u);
  squish::KitMessage* m = squish::open_message(a, squish::kMessageRead, 2);
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(read_text(m), body5) << "the spare room of a reused frame is not text";
  squish::close_message(m);
  m = squish::open_message(a, squish::kMessageRead, 1);
  // The comparison below treats the buffer as a C string, so it also relies on the kit ending the
  // control text with a zero byte.
  char ctrl[64];
  squish::read_message(m, nullptr, 0, 0, nullptr, sizeof ctrl, ctrl);
  EXPECT_EQ(std::string(ctrl), ctrl1);
  EXPECT_EQ(read_text(m), body1);
  squish::close_message(m);
  // The kit appends behind it and the base stays valid.
  ASSERT_EQ(post(a, header("Kit", "All", "after"), "new\r"), 0);
  EXPECT_EQ(squish::number_to_uid(a, 3), 6u);
  squish::close_area(a);
  expect_valid(stem);
  // Deleting behind it joins the free chain the other program made.
  auto base = squish::Base::open(stem, squish::Base::Mode::existing, nullptr);
  ASSERT_NE(base, nullptr);
  ASSERT_EQ(base->remove(1), squish::Error::none);
  expect_valid(stem);
  // The frame at f1 comes after f2 although it lies before it in the file, because the chain grows
  // at its end.
  EXPECT_EQ(free_chain(read_bytes(stem + ".sqd")), (std::vector<uint32_t>{f2, f1}));
}

// Trimming to max_msg keeps the first skip_msg messages and never removes the message being
// written, also where the two limits cannot both be kept (skip_msg at or above max_msg).
TEST(DeletedMessages, MaxMsgAndSkipMsg) {
  struct Case {
    uint32_t max_msg, skip_msg;
    int before;  // messages stored before the limits are set
    int posts;   // then posted through the kit
    std::vector<uint32_t> uids;
    // Whether the checker should note that the limits conflict. It's expected when max_msg is not
    // 0 and skip_msg is at least as large, even if the base is still small enough.
    bool limits_note;
  };
  // In the row {3, 5, 0, 8}, uids 1 to 5 are protected. Post 6 stays as the newest, post 7 pushes
  // out 6, and post 8 pushes out 7, which leaves 1 to 5 and 8. In {2, 0, 6, 1} a single post has
  // to remove five messages at once.
  const Case cases[] = {
      {3, 1, 0, 6, {1, 5, 6}, false},
      {3, 0, 0, 5, {3, 4, 5}, false},
      {3, 2, 0, 5, {1, 2, 5}, false},
      {1, 0, 0, 3, {3}, false},
      {0, 2, 0, 5, {1, 2, 3, 4, 5}, false},  // no limit
      {3, 3, 0, 3, {1, 2, 3}, true},
      {3, 3, 0, 5, {1, 2, 3, 5}, true},
      {3, 5, 0, 8, {1, 2, 3, 4, 5, 8}, true},
      {1, 1, 0, 1, {1}, true},
      {1, 1, 0, 3, {1, 3}, true},
      {2, 4, 6, 1, {1, 2, 3, 4, 7}, true},   // already over both limits
      {2, 0, 6, 1, {6, 7}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("max_msg " + std::to_string(c.max_msg) + ", skip_msg " + std::to_string(c.skip_msg) + ", " +
                 std::to_string(c.before) + " before, " + std::to_string(c.posts) + " posts");
    TempDir dir;
    std::string stem = dir.stem("max");
    {
      squish::Error why;
      auto base = squish::Base::open(stem, squish::Base::Mode::create, &why);
      ASSERT_NE(base, nullptr);
      // With before at 0 nothing is appended, but the base must still be created, since its header
      // is edited next.
      for (int i = 0; i < c.before; ++i) ASSERT_EQ(base->append(make_msg("All", "old\r").view()), squish::Error::none);
    }
    std::vector<uint8_t> sqd = read_bytes(stem + ".sqd");
    // The limits are written straight into the header, max_msg at 124 and skip_msg at 12, before
    // the kit opens the base.
    put32(sqd, 124, c.max_msg);
    put32(sqd, 12, c.skip_msg);
    write_file(stem + ".sqd", sqd);
    squish::Kit kit;
    squish::kit_start(kit, 1);
    squish::KitArea* a = squish::open_area(kit, stem, squish::kAreaOpenExisting, squish::kAreaTypeSquish);
    ASSERT_NE(a, nullptr);
    for (int i = 0; i < c.posts; ++i) {
      std::string text = "post " + std::to_string(i) + "\r";
      ASSERT_EQ(post(a, header("a", "All", "s"), text), 0);
      // The message just written is there, as the last one.
      uint32_t last = squish::area_high_message(a);
      // Uids keep counting while trimming renumbers what is left. In the first row the sixth post
      // has uid 6 but is message number 3.
      ASSERT_EQ(squish::number_to_uid(a, last), uint32_t(c.before + i + 1));
      squish::KitMessage* m = squish::open_message(a, squish::kMessageRead, last);
      ASSERT_NE(m, nullptr);
      EXPECT_EQ(read_text(m), text);
      squish::close_message(m);
    }
    std::vector<uint32_t> uids;
    for (uint32_t n = 1; n <= squish::area_high_message(a); ++n) uids.push_back(squish::number_to_uid(a, n));
    EXPECT_EQ(uids, c.uids);
    squish::close_area(a);

    squish::CheckReport r = squish::check_base(stem);
    for (const auto& p : r.problems) ADD_FAILURE() << p;
    EXPECT_TRUE(r.valid());
    bool noted = false;
    // The conflict belongs among the notes and not the problems: the base must still count as
    // valid.
    for (const auto& n : r.notes) noted |= n.find("cannot both be kept") != std::string::npos;
    EXPECT_EQ(noted, c.limits_note);
  }
}
