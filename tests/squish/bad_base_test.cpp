// Damaged bases: the kit refuses the base or the one message, the checker names the fault, and
// nothing is written into a base the kit refused.
#include <gtest/gtest.h>

#include <functional>

#include "squish/check.h"
#include "support.h"

using namespace kit_test;

namespace {

// Makes a sound three-message base, damages its bytes in one chosen way, and checks how the
// checker and the kit answer. Each table row pairs a damage function with the expected outcome,
// and the parameterised test takes it through build, damage, check, open, read and post, in that
// order. The damaged bytes stay in memory as the reference for proving that a refusal wrote
// nothing. Two further tests cover a base with one of its files absent and a removal where the
// frame links disagree.
struct Files {
  std::vector<uint8_t> sqd, sqi;
  std::vector<uint32_t> frame;  // offsets of messages 1 to 3
};

// With base, opening the area fails in both modes tried. With message, the area opens but one
// message doesn't. With none, the three messages still read and the damage shows in the checker's
// report, and perhaps in a refused post.
enum class Refused { base, message, none };

struct Case {
  const char* name;
  // Changes only the copies in memory; the test writes them to disk afterwards.
  std::function<void(Files&)> damage;
  Refused refused;
  uint32_t bad_message;  // with Refused::message
  // Whether posting to the opened area must fail. In the rows where the area opens, this is true
  // just where the damage hits message 3, the last one, which an append has to link to. With
  // Refused::base no post is tried.
  bool append_refused;
  const char* checker_says;  // a word of the checker's report
};

// Offsets in the data file's header: 4 num_msg, 8 high_msg, 104 begin_frame, 120 end_frame, 130
// the frame header size. Within a frame: 0 id, 4 next link, 12 frame_length, 16 msg_length, 20
// ctrl_length, 24 type. An index record has 12 bytes, with the frame offset first and the uid at
// 4, so message 2's offset is at 12 and its uid at 16. Three records make 36 bytes, and cutting
// the index to 20 leaves the second one incomplete.
const Case kCases[] = {
    {"data file shorter than its header", [](Files& f) { f.sqd.resize(100); }, Refused::base, 0, true, "shorter"},
    {"data file cut inside the last frame", [](Files& f) { f.sqd.resize(f.sqd.size() - 50); }, Refused::base, 0, true,
     "truncated"},
    {"empty data file", [](Files& f) { f.sqd.clear(); }, Refused::base, 0, true, "shorter"},
    {"header of the wrong size", [](Files& f) { put16(f.sqd, 0, 255); }, Refused::base, 0, true, "length"},
    {"frame header size not 28", [](Files& f) { put16(f.sqd, 130, 32); }, Refused::base, 0, true, "not 28"},
    {"end_frame past the end of the file", [](Files& f) { put32(f.sqd, 120, uint32_t(f.sqd.size() + 1)); },
     Refused::base, 0, true, "truncated"},
    {"more messages than the frames can hold",
     [](Files& f) {
       // Both counts are raised together. If only one changed, the row would test the disagreement
       // between num_msg and high_msg, which has a row of its own.
       put32(f.sqd, 4, 1000);
       put32(f.sqd, 8, 1000);
     },
     Refused::base, 0, true, "chain holds"},
    {"high_msg differs from num_msg", [](Files& f) { put32(f.sqd, 8, 2); }, Refused::base, 0, true, "high_msg"},
    {"begin_frame outside the file", [](Files& f) { put32(f.sqd, 104, 0x7FFFFFF0); }, Refused::base, 0, true,
     "outside"},
    {"index shorter than the count", [](Files& f) { f.sqi.resize(20); }, Refused::base, 0, true, "too short"},
    {"index record past the end of the data", [](Files& f) { put32(f.sqi, 12, uint32_t(f.sqd.size() + 4096)); },
     Refused::message, 2, false, "outside the frames"},
    {"last index record past the end of the data", [](Files& f) { put32(f.sqi, 24, 0xFFFFFF00); }, Refused::message,
     3, true, "outside the frames"},
    {"index record with the invalid uid", [](Files& f) { put32(f.sqi, 16, 0xFFFFFFFF); }, Refused::message, 2, false,
     "invalid uid"},
    {"frame link outside the file", [](Files& f) { put32(f.sqd, f.frame[1] + 4, 0x00FFFFFF); }, Refused::none, 0,
     false, "outside the frames"},
    {"frame chain that loops", [](Files& f) { put32(f.sqd, f.frame[2] + 4, f.frame[0]); }, Refused::none, 0, true,
     "loop"},
    {"frame whose id is wrong", [](Files& f) { put32(f.sqd, f.frame[1], 0x12345678); }, Refused::message, 2, false,
     "id"},
    {"msg_length larger than frame_length",
     [](Files& f) { put32(f.sqd, f.frame[1] + 16, get32(f.sqd, f.frame[1] + 12) + 1); }, Refused::message, 2, false,
     "exceeds frame_length"},
    {"ctrl_length larger than the message",
     [](Files& f) { put32(f.sqd, f.frame[1] + 20, get32(f.sqd, f.frame[1] + 16)); }, Refused::message, 2, false,
     "cannot hold"},
    {"msg_length shorter than a message header", [](Files& f) { put32(f.sqd, f.frame[1] + 16, 100); },
     Refused::message, 2, false, "cannot hold"},
    {"frame_length past end_frame", [](Files& f) { put32(f.sqd, f.frame[2] + 12, 0x10000); }, Refused::message, 3,
     true, "runs past"},
    {"frame being updated", [](Files& f) { put16(f.sqd, f.frame[1] + 24, 3); }, Refused::message, 2, false,
     "update"},
    {"free frame in the message chain", [](Files& f) { put16(f.sqd, f.frame[2] + 24, 1); }, Refused::message, 3, true,
     "free"},
};

// The row itself is the test parameter, so the fixture needs no state.
class BadBase : public ::testing::TestWithParam<Case> {};

}  // namespace

TEST_P(BadBase, RefusedNeverCrashesNeverWrites) {
  const Case& c = GetParam();
  TempDir dir;
  std::string stem = dir.stem("bad");
  squish::Kit kit;
  ASSERT_TRUE(squish::kit_start(kit, 1));
  Files f;
  {
    // The inner block ends with the area closed, so the files are complete before they are read
    // back. The texts have 300, 400 and 500 characters, so a message read from the wrong frame
    // can't pass for another.
    squish::KitArea* a = squish::open_area(kit, stem, squish::kAreaOpenOrCreate, squish::kAreaTypeSquish);
    for (int i = 0; i < 3; ++i) ASSERT_EQ(post(a, header("a", "All", "s"), pattern_text(300 + 100 * i)), 0);
    squish::close_area(a);
  }
  f.sqd = read_bytes(stem + ".sqd");
  f.sqi = read_bytes(stem + ".sqi");
  // The offsets are taken before the damage, since a row may overwrite the index they come from.
  for (int i = 0; i < 3; ++i) f.frame.push_back(get32(f.sqi, 12 * i));
  c.damage(f);
  write_file(stem + ".sqd", f.sqd);
  write_file(stem + ".sqi", f.sqi);

  // The checker runs before the kit opens the base, so its report concerns the planted damage
  // alone.
  squish::CheckReport r = squish::check_base(stem);
  EXPECT_FALSE(r.valid());
  std::string all;
  for (const auto& p : r.problems) all += p + "\n";
  EXPECT_NE(all.find(c.checker_says), std::string::npos) << all;

  squish::KitArea* a = squish::open_area(kit, stem, squish::kAreaOpenExisting, squish::kAreaTypeSquish);
  if (c.refused == Refused::base) {
    EXPECT_EQ(a, nullptr);
    a = squish::open_area(kit, stem, squish::kAreaOpenOrCreate, squish::kAreaTypeSquish);
    EXPECT_EQ(a, nullptr) << "mode 2 does not make a new base over a damaged one";
  } else {
    ASSERT_NE(a, nullptr);
    // Messages are opened by number, and the undamaged ones must still give their full text: a
    // fault in message 2 may not cost the reader 1 or 3. The length 200 + 100 * n matches the 300
    // + 100 * i used in posting, as n is i + 1.
    for (uint32_t n = 1; n <= 3; ++n) {
      squish::KitMessage* m = squish::open_message(a, squish::kMessageRead, n);
      if (c.refused == Refused::message && n == c.bad_message) {
        EXPECT_EQ(m, nullptr) << "message " << n;
        continue;
      }
      ASSERT_NE(m, nullptr) << "message " << n;
      EXPECT_EQ(read_text(m), pattern_text(200 + 100 * n));
      squish::close_message(m);
    }
    // Whatever the kit answers, nothing outside the base's files and no crash.
    squish::uid_to_number(a, 2, squish::kUidPrev);
    squish::number_to_uid(a, 2);
    squish::high_water(a);
    // A result other than 0 means the post was refused. Where it's accepted the files rightly
    // change, so the byte comparison below is left out for those rows.
    int posted = post(a, header("a", "All", "s"), "more\r");
    EXPECT_EQ(posted != 0, c.append_refused);
    squish::close_area(a);
  }
  if (c.refused == Refused::base || c.append_refused) {
    EXPECT_EQ(read_bytes(stem + ".sqd"), f.sqd) << "the kit wrote into a base it refused";
    EXPECT_EQ(read_bytes(stem + ".sqi"), f.sqi);
  }
}

// gtest takes only letters, digits and underscores in these names, so "frame header size not 28"
// becomes frame_header_size_not_28. Two rows must not end up with the same name after this. The
// cast is needed because isalnum is undefined for negative char values.
INSTANTIATE_TEST_SUITE_P(Cases, BadBase, ::testing::ValuesIn(kCases), [](const auto& info) {
  std::string s;
  for (const char* p = info.param.name; *p; ++p) s += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
  return s;
});

TEST(BadBase, DataWithoutIndexIsNotGivenOne) {
  TempDir dir;
  std::string stem = dir.stem("half");
  squish::Kit kit;
  squish::kit_start(kit, 1);
  squish::KitArea* a = squish::open_area(kit, stem, squish::kAreaOpenOrCreate, squish::kAreaTypeSquish);
  ASSERT_EQ(post(a, header("a", "All", "s"), "x"), 0);
  squish::close_area(a);
  fs::remove(stem + ".sqi");
  // Open-or-create must not take the missing index as a sign that there is no base yet; that would
  // put an empty index beside a data file that still holds a message.
  EXPECT_EQ(squish::open_area(kit, stem, squish::kAreaOpenOrCreate, squish::kAreaTypeSquish), nullptr);
  EXPECT_FALSE(fs::exists(stem + ".sqi"));
  // An index without data is left alone too.
  std::string other = dir.stem("orphan");
  // Twelve bytes is the length of one index record, so the size alone doesn't give the file away
  // as damaged.
  write_file(other + ".sqi", std::vector<uint8_t>(12, 1));
  EXPECT_EQ(squish::open_area(kit, other, squish::kAreaOpenOrCreate, squish::kAreaTypeSquish), nullptr);
  EXPECT_EQ(read_bytes(other + ".sqi"), std::vector<uint8_t>(12, 1));
  EXPECT_FALSE(fs::exists(other + ".sqd"));
}

TEST(BadBase, RemoveRefusesAFrameWhoseNeighboursDisagree) {
  TempDir dir;
  std::string stem = dir.stem("links");
  squish::Error why;
  auto base = squish::Base::open(stem, squish::Base::Mode::create, &why);
  for (int i = 0; i < 3; ++i) ASSERT_EQ(base->append(make_msg("All", "text").view()), squish::Error::none);
  std::vector<uint8_t> sqd = read_bytes(stem + ".sqd"), sqi = read_bytes(stem + ".sqi");
  put32(sqd, get32(sqi, 12) + 4, 0x00FFFFFF);  // message 2's next link points outside
  // The base stays open while its data file is rewritten, so remove() has to go by the links now
  // in the file.
  write_file(stem + ".sqd", sqd);
  EXPECT_NE(base->remove(2), squish::Error::none);
  EXPECT_NE(base->remove(3), squish::Error::none) << "its prev no longer links to it";
  // Both files must match byte for byte, so remove() has to compare the neighbours' links before
  // its first write.
  EXPECT_EQ(read_bytes(stem + ".sqd"), sqd);
  EXPECT_EQ(read_bytes(stem + ".sqi"), sqi);
}
