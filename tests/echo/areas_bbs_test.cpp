// The areas file reader: origin text, area lines and options with their messages, limits and bad
// input.
#include <gtest/gtest.h>

#include <fcntl.h>

#include <filesystem>

#include "echo/areas_bbs.h"
#include "tests/support/door_fixture.h"
#include "tests/support/squish_holder.h"

namespace {

namespace fs = std::filesystem;
using testing_support::read_file;
using testing_support::write_file;

class AreasBbs : public qwk_test::AttachedDoor {
 protected:
  void SetUp() override {
    for (const char* dir : {"fido/area1", "fido/Area2", "deleted", "sq"}) fs::create_directories(h.workdir() / dir);
  }
  int read(run::Door& d, const std::string& content) {
    write_file(h.workdir() / "areas.bbs", content);
    return echo::read_areas_bbs(d, d.kit, d.areas, "areas.bbs");
  }
  // "PATH TAG local private real" per area, and " !" for one that cannot be opened now.
  static std::vector<std::string> areas(const run::Door& d) {
    std::vector<std::string> out;
    EXPECT_EQ(size_t(d.areas.area_count), d.areas.entries.size());
    for (const auto& a : d.areas.entries)
      out.push_back(a.path + " " + a.tag + " " + std::to_string(a.local) + std::to_string(a.private_allowed) +
                    std::to_string(a.real_names) + (a.usable ? "" : " !"));
    return out;
  }
};

struct OriginCase {
  const char* name;
  std::string file;
  std::string origin;
};

class OriginText : public AreasBbs, public ::testing::WithParamInterface<OriginCase> {};

TEST_P(OriginText, ComesFromTheFirstSignificantLine) {
  run::Door& d = start();
  EXPECT_EQ(read(d, GetParam().file + "fido\\area1 ONE\r\n"), 0);
  EXPECT_EQ(d.areas.origin_text, GetParam().origin);
  EXPECT_EQ(areas(d), std::vector<std::string>{"FIDO\\AREA1 ONE 010"});
  EXPECT_EQ(new_screen(), "");
}

INSTANTIATE_TEST_SUITE_P(
    Lines, OriginText,
    ::testing::Values(
        OriginCase{"NoBang", "The Board, Testtown\r\n", "The Board, Testtown"},
        OriginCase{"TwoBangsKeepTheFirst", "Fun! Board !1:234/5\r\n", "Fun! Board"},
        OriginCase{"LeadingBlanksStay", "   Indented  !x\r\n", "   Indented"},
        OriginCase{"CutTo126", std::string(130, 'o') + "!x\r\n", std::string(126, 'o')},
        OriginCase{"ADirectoryIsNotAnArea", "fido\\area2 TWO\r\n", "fido\\area2 TWO"},
        OriginCase{"AfterCommentsBlanksAndKeywords",
                   "; comment\r\n\r\n   \r\n-ZONEGATE=x\r\n-password secret\r\nOrigin\r\n-ZoneGate=y\r\n-PASSWORDx\r\n",
                   "Origin"},
        OriginCase{"OtherDashLineIsTheOrigin", "-Board-\r\n", "-Board-"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(AreasBbs, AreaLinesOptionsAndTheirMessages) {
  run::Door& d = start();
  EXPECT_EQ(read(d,
                 "Origin\r\n"
                 "DAYS=14 first\r\n"
                 "private=yes\r\n"
                 "fido\\area1\\ one 1:234/5\r\n"
                 "FIDO\\AREA2 TWO 1:2/3 LOCAL\r\n"
                 "fido\\area2 THREE local 1:2/3\r\n"
                 "fido\\area1\r\n"              // no tag: no area, no message
                 "PRIVATE=NO\r\n"               // applies to THREE
                 "REAL=Y\r\n"
                 "DELETED GONE\r\n"             // the directory, not the option
                 "fido\\area1 FOUR\r\n"
                 "PRIVATE=\r\n"
                 "DELETED\r\n"
                 "DAYS=3\r\n"
                 "-other\r\n"
                 "   ; not a comment\r\n"
                 "fido\\nothere X\r\n"
                 "Q:\\FIDO\\AREA1 UNMAPPED\r\n"
                 "\\ ROOT\r\n"
                 "$\r\n"),
            0);
  EXPECT_EQ(areas(d), (std::vector<std::string>{"FIDO\\AREA1 ONE 010", "FIDO\\AREA2 TWO 110",
                                                 "FIDO\\AREA2 THREE 001", "DELETED GONE 010",
                                                 "FIDO\\AREA1 FOUR 000", "FIDO\\NOTHERE X 010 !",
                                                 "Q:\\FIDO\\AREA1 UNMAPPED 010 !"}));
  // A place that is not there is an area all the same, so that the later ones keep their numbers.
  EXPECT_EQ(new_screen(),
            "DAYS: 'DAYS=14' must come after area definition.\r\n\n"
            "PRIVATE: 'PRIVATE=YES' must come after area definition.\r\n\n"
            "Unrecognized command: '-OTHER'\r\n\n"
            "Unrecognized command: ';'\r\n\n"
            "Unrecognized command: ''\r\n\n"
            "Squish areas.bbs incorrect, use '$<area_name>'.Unrecognized command: '$'\r\n\n");
}

TEST_F(AreasBbs, SquishBasesAreCreatedWhenMissing) {
  run::Door& d = start();
  EXPECT_EQ(read(d, "Origin\r\n$sq\\chat CHAT\r\n$sq\\chat CHAT2\r\n$nodir\\base NONE\r\n$Q:\\SQ\\BASE NONE\r\n"), 0);
  EXPECT_EQ(areas(d), (std::vector<std::string>{"$SQ\\CHAT CHAT 010", "$SQ\\CHAT CHAT2 010", "$NODIR\\BASE NONE 010 !",
                                                 "$Q:\\SQ\\BASE NONE 010 !"}));
  EXPECT_TRUE(fs::exists(h.workdir() / "sq" / "chat.sqd"));
  EXPECT_TRUE(fs::exists(h.workdir() / "sq" / "chat.sqi"));
  EXPECT_EQ(new_screen(), "");
  EXPECT_TRUE(d.kit.areas.empty());  // every base the reader opened is closed again
}

// A Squish base that another program uses while the areas file is read (the tosser, or a door on
// another node posting, collecting or making it) is an area all the same, and the reader writes
// nothing into it; a base that nobody holds and that is damaged keeps its place, as an area that
// cannot be opened now.
struct HeldBaseCase {
  const char* name;
  size_t sqd_size;  // the data file's length: 256 for a whole header, less while one is written
  short lock;       // the other program's lock on the data file; F_UNLCK: there is none
  bool area;
};

class HeldBase : public AreasBbs, public ::testing::WithParamInterface<HeldBaseCase> {};

TEST_P(HeldBase, IsAnAreaUnlessNobodyHoldsItAndItIsDamaged) {
  const HeldBaseCase& c = GetParam();
  run::Door& d = start();
  const std::string file = "Origin\r\n$sq\\base SQ\r\nfido\\area1 AFTER\r\n";
  ASSERT_EQ(read(d, file), 0);  // makes the base
  const fs::path sqd = h.workdir() / "sq" / "base.sqd";
  fs::resize_file(sqd, c.sqd_size);
  const std::string before = read_file(sqd);
  {
    std::unique_ptr<testing_support::SquishHolder> other;
    if (c.lock != F_UNLCK) {
      other = std::make_unique<testing_support::SquishHolder>(sqd, c.lock);
      ASSERT_TRUE(other->holds());
    }
    // The lock is tried once: a holder is not waited out (the caller would wait a whole lock wait
    // for each held base at every load), and the kit's wait for its other work is kept.
    uint32_t paused_ms = 0;
    const uint32_t wait_ms = d.kit.lock_wait_ms;
    auto pause = d.kit.pause;
    d.kit.pause = [&](uint32_t ms) { return paused_ms += ms, pause ? pause(ms) : ms; };
    const size_t screen_before = new_screen().size();
    ASSERT_EQ(read(d, file), 0);
    EXPECT_EQ(paused_ms, 0u);
    EXPECT_EQ(d.kit.lock_wait_ms, wait_ms);
    const std::vector<std::string> held{"$SQ\\BASE SQ 010", "FIDO\\AREA1 AFTER 010"},
        damaged{"$SQ\\BASE SQ 010 !", "FIDO\\AREA1 AFTER 010"};
    EXPECT_EQ(areas(d), c.area ? held : damaged);
    EXPECT_EQ(new_screen().substr(screen_before), "");
    if (other)
      EXPECT_EQ(read_file(sqd), before);
    else
      EXPECT_EQ(fs::file_size(sqd), c.area ? 256u : c.sqd_size);  // an empty one is made again
  }
  EXPECT_TRUE(d.kit.areas.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, HeldBase,
    ::testing::Values(HeldBaseCase{"BeingWritten", 256, F_WRLCK, true}, HeldBaseCase{"BeingRead", 256, F_RDLCK, true},
                      HeldBaseCase{"BeingMade", 0, F_WRLCK, true},
                      HeldBaseCase{"HeaderHalfWritten", 100, F_WRLCK, true},
                      HeldBaseCase{"LeftEmpty", 0, F_UNLCK, true},
                      HeldBaseCase{"HeaderCutShort", 100, F_UNLCK, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(AreasBbs, TakesTwoHundredAreasAndSaysHowManyWereLeftOut) {
  run::Door& d = start();
  std::string file = "Origin\r\n";
  for (int i = 0; i < 205; ++i) file += "fido\\area1 T" + std::to_string(i) + "\r\nREAL=Y\r\n";
  file += "fido\\area1\r\nREAL=N\r\n";
  EXPECT_EQ(read(d, file), 0);
  ASSERT_EQ(d.areas.area_count, 200);
  EXPECT_EQ(d.areas.entries.back().tag, "T199");
  EXPECT_EQ(d.areas.entries.back().real_names, 1);  // the options of left-out areas change it not
  EXPECT_EQ(new_screen(), "5 areas left out: an areas file holds at most 200 areas.\r\n");
}

TEST_F(AreasBbs, MissingFileEmptiesTheTableAndKeepsTheOrigin) {
  run::Door& d = start();
  ASSERT_EQ(read(d, "First origin\r\nfido\\area1 ONE\r\n"), 0);
  fs::remove(h.workdir() / "areas.bbs");
  EXPECT_EQ(echo::read_areas_bbs(d, d.kit, d.areas, "areas.bbs"), -1);
  EXPECT_EQ(d.areas.area_count, 0);
  EXPECT_TRUE(d.areas.entries.empty());
  EXPECT_EQ(d.areas.origin_text, "First origin");
  EXPECT_EQ(echo::read_areas_bbs(d, d.kit, d.areas, "Q:\\areas.bbs"), -1);
  EXPECT_EQ(read(d, "Second\r\nfido\\area2 TWO\r\n"), 0);
  EXPECT_EQ(areas(d), std::vector<std::string>{"FIDO\\AREA2 TWO 010"});
  EXPECT_EQ(d.areas.origin_text, "Second");
}

TEST_F(AreasBbs, BadBytesAreLinesLikeAnyOther) {
  run::Door& d = start();
  const std::string nul(1, '\0');
  EXPECT_EQ(read(d, "Origin" + nul + "hidden\r\n" +
                        std::string(300, 'Z') + "\r\n" +          // its tail past the limit is dropped
                        nul + "fido\\area1 SKIPPED\r\n" +
                        "fido\\area1 ONE" + nul + " LOCAL\r\n" +
                        "\xff\xfe\x80 \x01\r\n" +
                        "fido\\area2 LAST LOCAL"),                 // no final line end
            0);
  EXPECT_EQ(d.areas.origin_text, "Origin");
  EXPECT_EQ(areas(d), (std::vector<std::string>{"FIDO\\AREA1 ONE 010", "FIDO\\AREA2 LAST 110"}));
  EXPECT_EQ(new_screen(), "Unrecognized command: '" + std::string(255, 'Z') + "'\r\n\n" +
                              "Unrecognized command: '\xff\xfe\x80'\r\n\n");
}

}  // namespace
