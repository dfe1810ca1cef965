// The door-facing calls: start, areas, messages written and read in pieces, numbers and uids.
#include <gtest/gtest.h>

#include <cstring>

#include "squish/check.h"
#include "support.h"

using namespace kit_test;

namespace {

// Each test drives a kit through its plain calls and then looks at what reached the disk. A
// fixture gives a test its own temporary directory and started kit, and area() opens a base there;
// messages go in by open, write and close, and come back by number. States the calls themselves
// would not produce are made beforehand by appending through squish::Base or by patching bytes of
// the .sqd, before the kit opens the area. Many tests end with check_base, so a base that reads
// well but is damaged still fails. The directory is declared before the kit, so the kit is
// destroyed first, while its files still exist.
struct KitFixture : ::testing::Test {
  TempDir dir;
  squish::Kit kit;
  void SetUp() override { ASSERT_TRUE(squish::kit_start(kit, 1)); }
  // Calling this again with the same name reopens the same base. A refused open comes back as null
  // and is left to the test, since several tests expect just that.
  squish::KitArea* area(const std::string& name = "area", int mode = squish::kAreaOpenOrCreate) {
    return squish::open_area(kit, dir.stem(name), mode, squish::kAreaTypeSquish);
  }
};

}  // namespace

TEST(KitStart, FirstAttemptOnlyAndAreasNeedIt) {
  TempDir dir;
  squish::Kit refused;
  // The second argument is the zone that later shows up as default_zone; 0 is refused, and the
  // first call decides whether this kit ever starts.
  EXPECT_FALSE(squish::kit_start(refused, 0));
  EXPECT_TRUE(squish::kit_start(refused, 1));  // later calls answer success without a new attempt
  // The true answer above does not mean the kit is usable: started stays false and open_area gives
  // null.
  EXPECT_FALSE(refused.started);
  EXPECT_EQ(squish::open_area(refused, dir.stem("a"), squish::kAreaOpenOrCreate, squish::kAreaTypeSquish), nullptr);

  squish::Kit kit;
  EXPECT_TRUE(squish::kit_start(kit, 1));
  EXPECT_EQ(kit.default_zone, 1);
  EXPECT_EQ(squish::open_area(kit, dir.stem("a"), squish::kAreaOpenOrCreate, 1), nullptr) << "type *.MSG is not ours";
  EXPECT_NE(squish::open_area(kit, dir.stem("a"), squish::kAreaOpenOrCreate, squish::kAreaTypeSquish), nullptr);
  // Stopping drops the area opened just above, which the test never closed itself.
  squish::kit_stop(kit);
  EXPECT_TRUE(kit.areas.empty());
}

TEST_F(KitFixture, OpenExistingOnlyDoesNotCreate) {
  EXPECT_EQ(area("missing", squish::kAreaOpenExisting), nullptr);
  // A refused open must not leave an empty or half-made base behind, so both files are looked for.
  EXPECT_FALSE(fs::exists(dir.stem("missing") + ".sqd"));
  EXPECT_FALSE(fs::exists(dir.stem("missing") + ".sqi"));
  EXPECT_EQ(area("missing", 1), nullptr) << "unknown mode";
}

TEST_F(KitFixture, ResolvePathMapsBothFiles) {
  std::vector<std::string> asked;
  // The hook gets the name as the door gave it, suffix included, and its answer is the path used:
  // "ECHO\AREA.sqd" becomes echo/area.sqd under the temporary directory. The cast matters because
  // tolower is undefined for a negative char.
  kit.resolve_path = [&](const std::string& p) {
    asked.push_back(p);
    std::string s = p;
    for (char& c : s) c = c == '\\' ? '/' : char(std::tolower(static_cast<unsigned char>(c)));
    return (dir.path() / s).string();
  };
  // The directory is made under the lower-case name the hook will produce, so the open has only
  // the two files to create.
  fs::create_directory(dir.path() / "echo");
  squish::KitArea* a = squish::open_area(kit, "ECHO\\AREA", squish::kAreaOpenOrCreate, squish::kAreaTypeSquish);
  ASSERT_NE(a, nullptr);
  // The exact list also fixes the order, .sqd before .sqi, and that the hook is asked once for
  // each file.
  EXPECT_EQ(asked, (std::vector<std::string>{"ECHO\\AREA.sqd", "ECHO\\AREA.sqi"}));
  EXPECT_TRUE(fs::exists(dir.path() / "echo" / "area.sqd"));
}

// Texts of every length around the 1024-byte pieces, written in pieces of several sizes, with
// and without control lines.
// A new message that answers another (reply_to, a uid) is put into the parent's first empty
// reply slot as it is stored; a parent that is gone or has all nine slots taken is left alone,
// and the answer is stored all the same.
TEST_F(KitFixture, NewMessageIsLinkedFromItsParent) {
  squish::KitArea* a = area();
  ASSERT_NE(a, nullptr);
  squish::MessageHeader parent = header("Parent", "All", "Thread", squish::kMsgLocal);
  ASSERT_EQ(post(a, parent, "first\r"), 0);  // uid 1
  squish::MessageHeader full = header("Full", "All", "Busy thread", squish::kMsgLocal);
  // The nine slots get 100 to 108, so none is zero and the message counts as having no room for
  // another answer.
  for (uint32_t i = 0; i < 9; ++i) full.replies[i] = 100 + i;
  ASSERT_EQ(post(a, full, "second\r"), 0);  // uid 2
  // Asks for the header only, with no text or control buffer. Just nine of the slots are compared
  // because the tenth place holds the message's own uid.
  auto replies_of = [&](uint32_t n) {
    squish::KitMessage* m = squish::open_message(a, squish::kMessageRead, n);
    squish::MessageHeader h;
    squish::read_message(m, &h, 0, 0, nullptr, 0, nullptr);
    squish::close_message(m);
    return std::vector<uint32_t>(h.replies, h.replies + 9);
  };
  // The four answers become uids 3 to 6. The first two go into slots 0 and 1 of message 1, the
  // third finds message 2 full, and the last names uid 99, which does not exist.
  for (uint32_t to : {1u, 1u, 2u, 99u}) {
    squish::MessageHeader answer = header("Answer", "Parent", "Re: Thread", squish::kMsgLocal);
    answer.reply_to = to;
    ASSERT_EQ(post(a, answer, "answer\r"), 0) << to;
  }
  EXPECT_EQ(squish::area_high_message(a), 6u);
  EXPECT_EQ(replies_of(1), (std::vector<uint32_t>{3, 4, 0, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(replies_of(2), (std::vector<uint32_t>{100, 101, 102, 103, 104, 105, 106, 107, 108}));
  // Linking works on the parent only; the answers' own reply slots stay empty.
  for (uint32_t n = 3; n <= 6; ++n) EXPECT_EQ(replies_of(n), std::vector<uint32_t>(9, 0)) << n;
  squish::close_area(a);
  EXPECT_TRUE(squish::check_base(dir.stem("area")).valid());
}

TEST_F(KitFixture, RoundTripOfHeadersControlAndTexts) {
  squish::KitArea* a = area();
  ASSERT_NE(a, nullptr);
  struct Case {
    size_t length, piece;
    std::string control;
  };
  std::vector<Case> cases;
  // Eleven lengths times three piece sizes make 33 messages. 1023, 1024 and 1025 end just before,
  // on and just after a piece boundary, and 2047 to 2049 do the same one piece later; odd lengths
  // also carry control lines.
  for (size_t len : {0, 1, 127, 1023, 1024, 1025, 2047, 2048, 2049, 3072, 5000})
    for (size_t piece : {size_t(128), size_t(1000), size_t(4096)})
      cases.push_back({len, piece, len % 2 ? "\x01MSGID: 1:2/3 deadbeef\x01PID: test" : ""});
  for (size_t i = 0; i < cases.size(); ++i) {
    squish::MessageHeader h = header("Sender " + std::to_string(i), i % 3 ? "All" : "Sysop", "Subject " + std::to_string(i),
                                   squish::kMsgLocal | (i % 4 == 0 ? squish::kMsgPrivate : 0));
    // Message i + 1 answers uid i, the message before it, so storing it also changes that one.
    // Slot 0 there is taken by the 7 set below, so the link lands in slot 1, and the values in
    // slots 0 and 8 must survive it.
    h.reply_to = uint32_t(i);
    h.replies[0] = 7;
    h.replies[8] = 9;
    h.utc_offset = -60;
    h.dest = {1, 2, 3, 4};
    ASSERT_EQ(post(a, h, pattern_text(cases[i].length, unsigned(i)), cases[i].piece, cases[i].control), 0) << i;
  }
  ASSERT_EQ(squish::area_high_message(a), cases.size());
  for (size_t i = 0; i < cases.size(); ++i) {
    uint32_t n = uint32_t(i + 1);
    squish::KitMessage* m = squish::open_message(a, squish::kMessageRead, n);
    ASSERT_NE(m, nullptr);
    squish::MessageHeader h;
    char ctrl[256];
    // With no text buffer and length 0 the call returns 0 bytes of text but still fills the header
    // and the control buffer.
    EXPECT_EQ(squish::read_message(m, &h, 0, 0, nullptr, sizeof ctrl, ctrl), 0);
    EXPECT_STREQ(h.from, ("Sender " + std::to_string(i)).c_str());
    EXPECT_STREQ(h.to, i % 3 ? "All" : "Sysop");
    EXPECT_STREQ(h.subject, ("Subject " + std::to_string(i)).c_str());
    // The bit 0x00020000 is not in the header handed to post; storing the message adds it.
    EXPECT_EQ(h.attributes, squish::kMsgLocal | (i % 4 == 0 ? squish::kMsgPrivate : 0u) | 0x00020000u);
    EXPECT_EQ(h.orig.net, 5020);
    EXPECT_EQ(h.dest.point, 4);
    EXPECT_EQ(h.utc_offset, -60);
    EXPECT_EQ(h.reply_to, i);
    EXPECT_EQ(h.replies[0], 7u);
    EXPECT_EQ(h.replies[8], 9u);
    EXPECT_EQ(h.replies[9], 0u) << "the tenth place holds the uid, not a reply";
    // The day sits in the low five bits, the month in the next four and the years since 1980 above
    // them: 15 + 1 * 32 + 44 * 512 = 0x582F, the same day as in the text date below.
    EXPECT_EQ(h.date_written.date, 0x582F);
    EXPECT_STREQ(h.ftsc_date, "15 Jan 24  12:34:56") << "filled from the date written";
    EXPECT_STREQ(ctrl, cases[i].control.c_str());
    EXPECT_EQ(squish::message_control_length(m), cases[i].control.size());
    std::vector<size_t> pieces;
    std::string text = read_text(m, &pieces);
    EXPECT_EQ(squish::message_text_length(m), cases[i].length);
    EXPECT_EQ(text, pattern_text(cases[i].length, unsigned(i))) << "case " << i;
    // Reading gives full pieces of 1024 up to the last one, whatever piece size the text was
    // written in. Writing p + 1 keeps the bound from wrapping when there are no pieces at all.
    for (size_t p = 0; p + 1 < pieces.size(); ++p) EXPECT_EQ(pieces[p], 1024u);
    char buf[8];
    // Reading from exactly the end of the text is a normal end and gives 0, not the -1 of a
    // refused call.
    EXPECT_EQ(squish::read_message(m, nullptr, uint32_t(cases[i].length), sizeof buf, buf, 0, nullptr), 0);
    // Nothing was deleted from this new base, so number and uid run together from 1.
    EXPECT_EQ(squish::number_to_uid(a, n), n);
    EXPECT_EQ(squish::close_message(m), 0);
  }
  squish::close_area(a);
  EXPECT_TRUE(squish::check_base(dir.stem("area")).valid());
}

// Control information that strict readers of the format refuse: the checker names the fault, and
// the kit gives the message without its kludges (its text stays).  NULs that only end the block,
// and a block of well-formed lines, are no fault.
TEST_F(KitFixture, FaultyControlInformationIsReportedAndGivesNoKludges) {
  struct Case {
    std::string control;
    const char* checker_says;  // nullptr: no fault
  };
  // The lengths 23 and 9 are spelled out because a string built from the bare literal would stop
  // at its first NUL and lose the very bytes under test.
  const Case cases[] = {
      {std::string("\x01MSGID: 1:2/3 1\0\x01PID: x", 23), "NUL before its end"},
      {"\x01MSGID: 1:2/3 1\r\x01PID: x", "CR inside a control line"},
      {"\x01MSGID: 1:2/3 1\x01\x01PID: x", "empty control line"},
      {"\x01MSGID: 1:2/3 1\x01", "empty control line"},
      {"\x01", "empty control line"},
      {std::string("\x01PID: x\0\0", 9), nullptr},
      {"\x01MSGID: 1:2/3 1\x01PID: x", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.control));
    const std::string stem = dir.stem("ctl");
    // The cases share one stem, so both files go first; message 1 is then the one this case
    // appends.
    fs::remove(stem + ".sqd");
    fs::remove(stem + ".sqi");
    {
      squish::Error why;
      // The faulty block goes in through Base, whose append takes it as it is. The inner scope
      // destroys the base before the checker and the kit open the files.
      auto base = squish::Base::open(stem, squish::Base::Mode::create, &why);
      ASSERT_NE(base, nullptr);
      Msg msg = make_msg("All", "body\r", c.control);
      ASSERT_EQ(base->append(msg.view()), squish::Error::none);
    }
    squish::CheckReport r = squish::check_base(stem);
    std::string all;
    for (const auto& p : r.problems) all += p + "\n";
    if (c.checker_says) {
      EXPECT_NE(all.find(c.checker_says), std::string::npos) << all;
    } else {
      EXPECT_TRUE(r.valid()) << all;
    }
    squish::KitArea* a = area("ctl", squish::kAreaOpenExisting);
    ASSERT_NE(a, nullptr);
    squish::KitMessage* m = squish::open_message(a, squish::kMessageRead, 1);
    ASSERT_NE(m, nullptr);
    char ctrl[64];
    squish::read_message(m, nullptr, 0, 0, nullptr, sizeof ctrl, ctrl);
    if (c.checker_says) {
      EXPECT_EQ(squish::message_control_length(m), 0u);
      // ctrl was never initialised, so an empty string here shows that the call wrote the
      // terminating NUL even with no control lines to give.
      EXPECT_STREQ(ctrl, "");
    } else {
      EXPECT_NE(squish::message_control_length(m), 0u);
    }
    EXPECT_EQ(read_text(m), "body\r");
    squish::close_area(a);
  }
}

TEST_F(KitFixture, ShortControlBufferIsCutAndNulsAfterTheBlockAreIgnored) {
  squish::Error why;
  // This handle stays open to the end of the test, so the kit opens the area beside it.
  auto base = squish::Base::open(dir.stem("nul"), squish::Base::Mode::create, &why);
  ASSERT_NE(base, nullptr);
  // A control block ended by a NUL, as some writers did.
  Msg msg = make_msg("All", "body\r", std::string("\x01PID: x\0", 8));
  ASSERT_EQ(base->append(msg.view()), squish::Error::none);
  squish::KitArea* a = area("nul", squish::kAreaOpenExisting);
  squish::KitMessage* m = squish::open_message(a, squish::kMessageRead, 1);
  ASSERT_NE(m, nullptr);
  // Eight bytes were stored; the closing NUL is not counted.
  EXPECT_EQ(squish::message_control_length(m), 7u);
  char ctrl[4];
  std::memset(ctrl, '#', sizeof ctrl);
  // Only three of the four bytes are offered, and the fourth keeps its '#' as a sentinel. A block
  // that is cut fills the given length with its own bytes, so the result has no terminating NUL.
  squish::read_message(m, nullptr, 0, 0, nullptr, 3, ctrl);
  EXPECT_EQ(std::string(ctrl, 3), "\x01PI");
  EXPECT_EQ(ctrl[3], '#') << "nothing written past the given length";
  EXPECT_EQ(read_text(m), "body\r");
}

TEST_F(KitFixture, TenthReplyOfTheOlderHeaderForm) {
  squish::Error why;
  auto base = squish::Base::open(dir.stem("old"), squish::Base::Mode::create, &why);
  ASSERT_NE(base, nullptr);
  ASSERT_EQ(base->append(make_msg("All", "x").view()), squish::Error::none);
  // A writer of the older form: no uid attribute, a tenth reply where the uid would be.
  squish::StoredMessage s;
  // Read only to learn where the frame lies in the .sqd, which the patches below need.
  ASSERT_EQ(base->read(1, s), squish::Error::none);
  std::vector<uint8_t> sqd = read_bytes(dir.stem("old") + ".sqd");
  // The message header starts 28 bytes into the frame, with the attributes at its offset 0 and the
  // shared uid or tenth reply place at 214. The attributes must be cleared too, or 4242 would be
  // taken for a uid.
  put32(sqd, s.frame_ofs + 28 + 0, 0);
  put32(sqd, s.frame_ofs + 28 + 214, 4242);
  write_file(dir.stem("old") + ".sqd", sqd);

  squish::KitArea* a = area("old", squish::kAreaOpenExisting);
  squish::KitMessage* m = squish::open_message(a, squish::kMessageRead, 1);
  ASSERT_NE(m, nullptr);
  squish::MessageHeader h;
  squish::read_message(m, &h, 0, 0, nullptr, 0, nullptr);
  EXPECT_EQ(h.replies[9], 4242u);
  EXPECT_EQ(squish::number_to_uid(a, 1), 1u) << "the uid comes from the index";
}

TEST_F(KitFixture, WriteCallsOutOfOrderAreRefused) {
  squish::KitArea* a = area();
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(squish::open_message(a, squish::kMessageCreate, 5), nullptr) << "mode 0 creates only with number 0";
  EXPECT_EQ(squish::open_message(a, squish::kMessageRead, 1), nullptr) << "no message 1 yet";
  squish::KitMessage* m = squish::open_message(a, squish::kMessageCreate, 0);
  ASSERT_NE(m, nullptr);
  // The 1 marks a further piece, which carries no header; the first piece, marked 0, has to bring
  // one.
  EXPECT_EQ(squish::write_message(m, 1, nullptr, "x", 1, 2, 0, nullptr), -1) << "text before any header";
  EXPECT_EQ(squish::read_message(m, nullptr, 0, 1, nullptr, 0, nullptr), -1);
  // The close reports the failure but still ends the message, and a new one can be opened on the
  // same area.
  EXPECT_EQ(squish::close_message(m), -1);
  EXPECT_EQ(squish::area_high_message(a), 0u) << "a message without header is not stored";
  // A message still open when its area closes is stored then.
  m = squish::open_message(a, squish::kMessageCreate, 0);
  squish::MessageHeader h = header("a", "b", "c");
  // Only four of the five announced bytes are given, yet closing the area stores the message.
  ASSERT_EQ(squish::write_message(m, 0, &h, "text", 4, 5, 0, nullptr), 0);
  EXPECT_EQ(squish::close_area(a), 0);
  a = area();
  EXPECT_EQ(squish::area_high_message(a), 1u);
}

TEST_F(KitFixture, MessageNotClosedBeforeTheKitEndsIsNotStored) {
  {
    // A separate kit in its own scope, so that its destructor runs without close_area. Closing an
    // area stores a message still open; destroying the kit drops it.
    squish::Kit other;
    squish::kit_start(other, 1);
    squish::KitArea* a = squish::open_area(other, dir.stem("area"), squish::kAreaOpenOrCreate, squish::kAreaTypeSquish);
    squish::KitMessage* m = squish::open_message(a, squish::kMessageCreate, 0);
    squish::MessageHeader h = header("a", "b", "c");
    squish::write_message(m, 0, &h, "half", 4, 100, 0, nullptr);
  }  // the door ended without closing
  squish::KitArea* a = area();
  EXPECT_EQ(squish::area_high_message(a), 0u);
}

// A base whose uids have gaps: 1..8 written, 2, 4, 5 and 8 deleted: uids 1 3 6 7 are messages 1 to 4.
TEST_F(KitFixture, NumbersAndUidsWithGaps) {
  {
    squish::Error why;
    auto base = squish::Base::open(dir.stem("gaps"), squish::Base::Mode::create, &why);
    ASSERT_NE(base, nullptr);
    for (int i = 0; i < 8; ++i) ASSERT_EQ(base->append(make_msg("All", "m").view()), squish::Error::none);
    // Removing a message shifts the numbers after it down. Going from the highest to the lowest
    // keeps number and uid equal for those still to go; removing 2 first would turn uid 4 into
    // message 3.
    for (uint32_t n : {8u, 5u, 4u, 2u}) ASSERT_EQ(base->remove(n), squish::Error::none);
  }
  squish::KitArea* a = area("gaps", squish::kAreaOpenExisting);
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(squish::area_high_message(a), 4u);
  const uint32_t uids[] = {1, 3, 6, 7};
  for (uint32_t n = 1; n <= 4; ++n) {
    EXPECT_EQ(squish::number_to_uid(a, n), uids[n - 1]);
    // An opened message knows its uid; one being made has none yet.
    squish::KitMessage* m = squish::open_message(a, squish::kMessageRead, n);
    EXPECT_EQ(squish::message_uid(m), uids[n - 1]);
    squish::close_message(m);
  }
  squish::KitMessage* made = squish::open_message(a, squish::kMessageCreate, 0);
  EXPECT_EQ(squish::message_uid(made), 0u);
  // Abandoning stores nothing, so the area keeps the four messages the table below counts on.
  squish::abandon_message(made);
  EXPECT_EQ(squish::message_uid(nullptr), 0u);
  EXPECT_EQ(squish::number_to_uid(a, 0), 0u);
  EXPECT_EQ(squish::number_to_uid(a, 5), 0u);

  // A uid that exists answers with its own number in each of the three modes. For a missing one,
  // such as 2, next finds uid 3 (message 2), previous finds uid 1 (message 1) and exact gives 0. 0
  // also means nothing lies on the side asked for, or an unknown mode such as 3.
  struct Case {
    uint32_t uid;
    int mode;
    uint32_t number;
  } cases[] = {
      {0, squish::kUidNext, 1}, {0, squish::kUidPrev, 0}, {1, squish::kUidNext, 1}, {1, squish::kUidPrev, 1},
      {2, squish::kUidNext, 2}, {2, squish::kUidPrev, 1}, {2, squish::kUidExact, 0}, {3, squish::kUidExact, 2},
      {4, squish::kUidNext, 3}, {5, squish::kUidPrev, 2}, {6, squish::kUidPrev, 3}, {7, squish::kUidNext, 4},
      {8, squish::kUidNext, 0}, {8, squish::kUidPrev, 4}, {0xFFFFFFFF, squish::kUidPrev, 4}, {8, 3, 0},
  };
  for (const Case& c : cases)
    EXPECT_EQ(squish::uid_to_number(a, c.uid, c.mode), c.number) << "uid " << c.uid << " mode " << c.mode;

  // The high-water mark is a uid; the kit answers the message at or before it.
  squish::close_area(a);
  // A stored 2 falls in a gap and goes back to uid 1, message 1; 100 lies past the end and gives
  // the last message, 4; 0 gives 0.
  struct HW {
    uint32_t stored, number;
  } marks[] = {{0, 0}, {1, 1}, {2, 1}, {6, 3}, {100, 4}};
  for (const HW& hw : marks) {
    squish::Error why;
    auto base = squish::Base::open(dir.stem("gaps"), squish::Base::Mode::existing, &why);
    ASSERT_EQ(base->set_high_water(hw.stored), squish::Error::none);
    a = area("gaps", squish::kAreaOpenExisting);
    EXPECT_EQ(squish::high_water(a), hw.number) << "stored " << hw.stored;
    squish::close_area(a);
  }
}

TEST_F(KitFixture, RewriteKeepsTheIndexReadBit) {
  squish::KitArea* a = area();
  ASSERT_EQ(post(a, header("a", "Sysop", "s"), "text\r"), 0);
  squish::KitMessage* m = squish::open_message(a, squish::kMessageRewrite, 1);
  ASSERT_NE(m, nullptr);
  squish::MessageHeader h;
  squish::read_message(m, &h, 0, 0, nullptr, 0, nullptr);
  h.attributes |= squish::kMsgReceived;
  // A new addressee changes the name hash in the index, so the check below can tell a rewritten
  // entry from one left as it was.
  std::strcpy(h.to, "All");
  // No text and a total of 0 rewrite the header alone; the stored text stays and is read back
  // below.
  ASSERT_EQ(squish::write_message(m, 0, &h, nullptr, 0, 0, 0, nullptr), 0);
  ASSERT_EQ(squish::close_message(m), 0);
  std::vector<uint8_t> sqi = read_bytes(dir.stem("area") + ".sqi");
  // The third number of the first index entry holds the read bit on top and the hash of the
  // addressee below. Each lower-case letter is added after a shift by four bits: for "all", 0x6100
  // + 0x6C0 + 0x6C = 0x682C.
  EXPECT_EQ(get32(sqi, 8), 0x8000682Cu);
  m = squish::open_message(a, squish::kMessageRead, 1);
  EXPECT_EQ(read_text(m), "text\r");
  squish::close_area(a);
  EXPECT_TRUE(squish::check_base(dir.stem("area")).valid());
}

TEST_F(KitFixture, BaseOutOfUidsTakesNoFurtherMessage) {
  squish::KitArea* a = area();
  ASSERT_EQ(post(a, header("a", "All", "s"), "x"), 0);
  squish::close_area(a);
  std::vector<uint8_t> sqd = read_bytes(dir.stem("area") + ".sqd");
  // The number at offset 20 is the uid the next message will get. The area is closed before this
  // patch and reopened after it, so the kit works from the changed file.
  put32(sqd, 20, 0xFFFFFFFE);
  write_file(dir.stem("area") + ".sqd", sqd);
  a = area();
  ASSERT_EQ(post(a, header("a", "All", "s"), "last\r"), 0);
  EXPECT_EQ(squish::number_to_uid(a, 2), 0xFFFFFFFEu);
  sqd = read_bytes(dir.stem("area") + ".sqd");
  EXPECT_NE(post(a, header("a", "All", "s"), "one too many\r"), 0) << "0xFFFFFFFF is never a uid";
  // The refused message must leave the .sqd byte for byte as it was, with no stray frame or
  // changed counter.
  EXPECT_EQ(read_bytes(dir.stem("area") + ".sqd"), sqd);
  squish::close_area(a);
  squish::CheckReport r = squish::check_base(dir.stem("area"));
  EXPECT_TRUE(r.valid());
  EXPECT_EQ(r.highest_uid, 0xFFFFFFFEu);
}
