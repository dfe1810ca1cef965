// Collecting a *.MSG area: the reconciled high mark, which files, and what they become.
#include <gtest/gtest.h>
#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <optional>

#include "echo/hwm.h"
#include "echo/read_pointer.h"
#include "tests/support/packet_records.h"
#include "tests/support/stored_message.h"
#include "tests/support/holding_process.h"
#include "tests/support/door_fixture.h"
#include "qwk/echo_collect.h"
#include "echo/open_shared.h"

namespace fs = std::filesystem;
using testing_support::put_mark;
using testing_support::put_stored;
using testing_support::Stored;
using Why = qwk::PassedOver::Why;

namespace {

// Gives a file (not following a link) the time `seconds_ago` before `now_ms`.
void age(const fs::path& p, int64_t now_ms, int seconds_ago) {
  const int64_t ms = now_ms - int64_t(seconds_ago) * 1000;
  struct timespec t[2];
  t[0].tv_sec = time_t(ms / 1000);
  t[0].tv_nsec = long(ms % 1000) * 1000000;
  t[1] = t[0];
  ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), t, AT_SYMLINK_NOFOLLOW), 0) << p;
}

class MsgCollect : public qwk_test::AttachedDoor {
 protected:
  void SetUp() override {
    h.options().user.name = "Sam Caller";
    h.options().user.alias = "Sammy";
    d = &start();
    dir = h.workdir() / "echo" / "area";
    fs::create_directories(dir);
    echo::AreaEntry e;
    e.path = "ECHO\\AREA";
    e.tag = "AREA";
    d->areas.entries = {e};
    d->areas.area_count = 1;
    out = std::fopen((h.workdir() / "qwk" / "messages.dat").c_str(), "w+b");
    ASSERT_NE(out, nullptr);
  }
  void TearDown() override {
    if (out) std::fclose(out);
  }
  qwk::AreaScan collect(uint16_t pointer) {
    return qwk::collect_msg_area(*d, out, qwk::echo_reader(*d), 0, pointer, 66);
  }
  // The packet so far, its index files written out.
  std::vector<echo_test::Record> packet() {
    std::fflush(out);
    d->packet.flush_index_files();
    return echo_test::records(testing_support::read_file(h.workdir() / "qwk" / "messages.dat"));
  }

  run::Door* d = nullptr;
  fs::path dir;
  std::FILE* out = nullptr;
};

struct MarkCase {
  int64_t door, tosser;        // -1: no marker file; a mark keeps its low 16 bits
  std::vector<uint32_t> messages;  // numbered files in the directory
  uint32_t high;               // the answer, and the door's mark after it
  bool tossed_after = false;   // the files were written after both marks, else before them
};

class HighMark : public MsgCollect, public ::testing::WithParamInterface<MarkCase> {};

TEST_P(HighMark, GreatestOfBothMarksAndTheDirectory) {
  const MarkCase& c = GetParam();
  if (c.door >= 0) put_mark(dir, "zelvic.msg", uint16_t(c.door));
  if (c.tosser >= 0) put_mark(dir, "1.msg", uint16_t(c.tosser));
  const auto marked = fs::file_time_type::clock::now();
  for (uint32_t n : c.messages) {
    put_stored(dir, std::to_string(n) + ".msg", Stored{});
    fs::last_write_time(dir / (std::to_string(n) + ".msg"),
                        marked + std::chrono::seconds(c.tossed_after ? 10 : -10));
  }
  // The tosser rewrites 1.msg at each scan: a mark newer than everything is no new message.
  if (c.tosser >= 0 && !c.tossed_after) fs::last_write_time(dir / "1.msg", marked + std::chrono::seconds(20));
  EXPECT_EQ(echo::msg_area_high_mark(*d, d->areas.entries[0].path), c.high);
  EXPECT_EQ(testing_support::mark_in(dir / "zelvic.msg"), uint16_t(c.high));
  // The tosser's mark is the tosser's: never made, never moved.
  if (c.tosser < 0) {
    EXPECT_FALSE(fs::exists(dir / "1.msg"));
  } else {
    EXPECT_EQ(testing_support::mark_in(dir / "1.msg"), uint16_t(c.tosser));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, HighMark,
    ::testing::Values(MarkCase{-1, -1, {}, 1},             // both missing, nothing there
                      MarkCase{-1, -1, {2, 3, 5}, 5},      // both missing
                      MarkCase{3, 7, {2, 3}, 7},           // tosser ahead
                      MarkCase{9, 4, {2, 6}, 9},           // door ahead (its own posts, gone since)
                      MarkCase{2, 2, {2, 3, 8}, 8, true},  // tossed since the last scan-out
                      MarkCase{-1, 6, {}, 6}, MarkCase{4, -1, {}, 4},
                      // Past 65,535 the marks keep their low 16 bits and are read against the files.
                      MarkCase{70000, 69990, {69999, 70000}, 70000},
                      MarkCase{131080, 131070, {131000, 131080}, 131080},
                      MarkCase{65535, 65535, {65534, 65535, 65536, 65537}, 65537, true},
                      // The maintenance emptied the area and the tosser numbers again from 2:
                      // marks that newer messages lie under no longer count.
                      MarkCase{5000, 4990, {2, 3}, 3, true}, MarkCase{70000, -1, {2}, 2, true},
                      MarkCase{9, 4, {2, 6}, 6, true}),
    [](const auto& info) {
      const MarkCase& c = info.param;
      auto mark = [](int64_t m) { return m < 0 ? std::string("none") : std::to_string(m); };
      return "door_" + mark(c.door) + "_tosser_" + mark(c.tosser) + "_high_" + std::to_string(c.high) +
             (c.tossed_after ? "_tossed_after" : "");
    });

TEST_F(MsgCollect, FromTheSecondFileOnWithTheRulesOfWhoSeesWhat) {
  put_mark(dir, "1.msg", 0);
  Stored kludged;
  kludged.text = std::string("\x01MSGID: 1:2/3 1234abcd\rHello all\r");
  put_stored(dir, "2.msg", kludged);
  Stored to_alias;
  to_alias.to = "sammy";
  to_alias.attribute = 1;
  to_alias.date_time = "Sat  5 Mar 94 21:07";
  put_stored(dir, "3.msg", to_alias);
  Stored between_others;
  between_others.to = "Bob";
  between_others.attribute = 1;
  put_stored(dir, "4.msg", between_others);
  Stored full_fields;  // names and subject fill their fields: no NUL
  full_fields.from = std::string(36, 'F');
  full_fields.to = std::string(36, 'T');
  full_fields.subject = std::string(72, 'S');
  full_fields.text = std::string("binary \x80\xff\x7f body\r", 16) + std::string("ends here\0not this\r", 19);
  put_stored(dir, "5.MSG", full_fields);
  testing_support::write_file(dir / "6.msg", std::string(100, 'x'));  // shorter than a header
  age(dir / "6.msg", d->host.clock().now_ms(), 1);                      // made a moment ago
  Stored bad_month;
  bad_month.date_time = "05 Xyz 94  21:07:33";
  put_stored(dir, "7.msg", bad_month);

  qwk::AreaScan scan = collect(0);
  EXPECT_EQ(d->areas.entries[0].high_msg, 7);
  EXPECT_EQ(scan.written, 4);
  auto r = packet();
  ASSERT_EQ(r.size(), 4u);
  std::vector<std::string> numbers;
  for (const auto& rec : r) numbers.push_back(echo_test::trimmed(rec.header.number));
  EXPECT_EQ(numbers, (std::vector<std::string>{"2", "3", "5", "7"}));
  EXPECT_EQ(echo_test::lines(r[0].text), "|^MSGID: 1:2/3 1234abcd|Hello all|");
  EXPECT_EQ(r[0].header.date, "03-05-94");
  EXPECT_EQ(r[1].header.date, "03-05-94");
  EXPECT_EQ(r[1].header.time, "21:07");
  EXPECT_EQ(r[2].header.to, std::string(25, 'T'));
  EXPECT_EQ(r[2].header.subject, std::string(25, 'S'));
  EXPECT_EQ(echo_test::lines(r[2].text), "|binary \x80\xff\x7f body|ends here");
  EXPECT_EQ(r[0].header.conference, 66);
  EXPECT_EQ(echo_test::index_conferences(h.workdir() / "qwk" / "066.ndx"), (std::vector<int>{66, 66, 66, 66}));
  EXPECT_EQ(echo_test::index_conferences(h.workdir() / "qwk" / "personal.ndx"), (std::vector<int>{66}));
  // The short file is there but holds no message yet (its writer may fill it a moment later):
  // the pointer stops before it.
  EXPECT_EQ(scan.reached, 5u);
}

// A reader threads a message under the one it answers by the reference: the number of that
// message's file, which the stored header's reply-to field holds.
TEST_F(MsgCollect, AnAnswerNamesItsParentInTheReference) {
  put_mark(dir, "1.msg", 0);
  put_stored(dir, "2.msg", Stored{});
  Stored answer;
  answer.reply_to = 2;
  put_stored(dir, "3.msg", answer);
  collect(0);
  auto r = packet();
  ASSERT_EQ(r.size(), 2u);
  EXPECT_EQ(echo_test::trimmed(r[0].header.reference), "0");
  EXPECT_EQ(echo_test::trimmed(r[1].header.reference), "2");
}

TEST_F(MsgCollect, BothMarksMissingYieldsNothing) {
  qwk::AreaScan scan = collect(0);
  EXPECT_EQ(scan.written, 0);
  EXPECT_EQ(scan.reached, 1u);
  EXPECT_FALSE(fs::exists(dir / "1.msg"));
  EXPECT_EQ(testing_support::mark_in(dir / "zelvic.msg"), 1);
}

TEST_F(MsgCollect, AfterTheReadPointerAndPastGaps) {
  for (int n : {2, 3, 4, 6, 9}) put_stored(dir, std::to_string(n) + ".msg", Stored{});
  qwk::AreaScan scan = collect(3);
  EXPECT_EQ(scan.written, 3);
  EXPECT_EQ(scan.reached, 9u);
  EXPECT_EQ(collect(9).written, 0);
}

// Past 65,535 the area numbers on; the slot keeps its pointer's low 16 bits, read against the
// area's numbers: each message comes once, and the next ones after it.
TEST_F(MsgCollect, NumbersPastTheSixteenBitsComeOnceEach) {
  for (uint32_t n : {65534u, 65535u, 65536u, 65537u}) put_stored(dir, std::to_string(n) + ".msg", Stored{});
  qwk::AreaScan scan = collect(65534);
  EXPECT_EQ(scan.written, 3);
  EXPECT_EQ(scan.reached, 65537u);
  std::vector<std::string> numbers;
  for (const auto& r : packet()) numbers.push_back(echo_test::trimmed(r.header.number));
  EXPECT_EQ(numbers, (std::vector<std::string>{"65535", "65536", "65537"}));
  const uint16_t kept = echo::narrow_read_pointer(scan.reached);
  EXPECT_EQ(collect(kept).written, 0);
  put_stored(dir, "65538.msg", Stored{});
  scan = collect(kept);
  EXPECT_EQ(scan.written, 1);
  EXPECT_EQ(scan.reached, 65538u);
}

// The maintenance emptied the area and the tosser numbered again from 2: a pointer from before
// takes the new messages from the start, and so does the next caller whose pointer is as old.
TEST_F(MsgCollect, AreaNumberedAgainFromTwoIsTakenFromTheStart) {
  put_mark(dir, "zelvic.msg", 5000);
  put_mark(dir, "1.msg", 5000);
  const auto marked = fs::file_time_type::clock::now();
  for (int n : {2, 3}) {
    put_stored(dir, std::to_string(n) + ".msg", Stored{});
    fs::last_write_time(dir / (std::to_string(n) + ".msg"), marked + std::chrono::seconds(10));
  }
  qwk::AreaScan scan = collect(4990);
  EXPECT_EQ(scan.written, 2);
  EXPECT_EQ(scan.reached, 3u);
  EXPECT_EQ(testing_support::mark_in(dir / "zelvic.msg"), 3);
  EXPECT_EQ(testing_support::mark_in(dir / "1.msg"), 5000);  // the tosser's, never written
  EXPECT_EQ(collect(5000).written, 2);                   // another caller's old pointer
  EXPECT_EQ(collect(3).written, 0);
}

TEST_F(MsgCollect, LockedFileIsPassedOverAndHoldsThePointer) {
  for (int n : {2, 3, 4}) put_stored(dir, std::to_string(n) + ".msg", Stored{});
  echo::SharedFile lock = echo::open_shared_once(dir / "3.msg", echo::kOpenReadWrite, echo::kDenyAll);
  ASSERT_TRUE(lock);
  qwk::AreaScan scan = collect(0);
  EXPECT_EQ(scan.written, 2);
  EXPECT_EQ(scan.reached, 2u);
  EXPECT_NE(new_screen().find("Waiting for data file to unlock."), std::string::npos);
}

TEST_F(MsgCollect, AreaDirectoryGoneWhileWalking) {
  fs::remove_all(dir);
  qwk::AreaScan scan = collect(0);
  EXPECT_EQ(scan.written, 0);
  EXPECT_TRUE(packet().empty());
}

// The tosser's busy file, as it makes it when a run starts: empty.
const char* const kBusy = "CM\\CRASHMAIL.PREFS.BUSY";

struct OddFile {
  const char* name;
  // Makes 3.msg in `dir` (2.msg and 4.msg are plain messages); `busy` is the tosser's busy file,
  // `now_ms` the time by the door's clock.
  std::function<void(const fs::path& dir, const fs::path& busy, int64_t now_ms)> make;
  bool holds;                 // the pointer stops at 2 and the next call takes 3 again
  std::optional<Why> passed;  // passed over for good, with the caller told why
};

const OddFile kOddFiles[] = {
    // A null message quiet for a while is deleted before the scan (by the high mark's look at the
    // directory); one dated ahead of the clock stays, and so it did for good.
    {"damaged header, dated an hour ahead",
     [](const fs::path& dir, const fs::path&, int64_t now) {
       testing_support::write_file(dir / "3.msg", std::string(100, 'x'));
       age(dir / "3.msg", now, -3600);
     },
     false, Why::damaged},
    {"empty file, dated an hour ahead",
     [](const fs::path& dir, const fs::path&, int64_t now) {
       testing_support::write_file(dir / "3.msg", "");
       age(dir / "3.msg", now, -3600);
     },
     false, Why::damaged},
    {"shorter than a header, made a moment ago",
     [](const fs::path& dir, const fs::path&, int64_t now) {
       testing_support::write_file(dir / "3.msg", std::string(100, 'x'));
       age(dir / "3.msg", now, 1);
     },
     true, std::nullopt},
    {"link to a file outside the area",
     [](const fs::path& dir, const fs::path&, int64_t) {
       put_stored(dir.parent_path(), "secret", Stored{});
       fs::create_symlink(dir.parent_path() / "secret", dir / "3.msg");
     },
     false, Why::not_a_file},
    {"FIFO",
     [](const fs::path& dir, const fs::path&, int64_t) { ASSERT_EQ(::mkfifo((dir / "3.msg").c_str(), 0600), 0); },
     false, Why::not_a_file},
    {"directory", [](const fs::path& dir, const fs::path&, int64_t) { fs::create_directory(dir / "3.MSG"); }, false,
     Why::not_a_file},
    {"unreadable",
     [](const fs::path& dir, const fs::path&, int64_t) {
       put_stored(dir, "3.msg", Stored{});
       fs::permissions(dir / "3.msg", fs::perms::none);
     },
     false, Why::unreadable},
    {"changed while the tosser runs",
     [](const fs::path& dir, const fs::path& busy, int64_t now) {
       testing_support::write_file(busy, "");
       age(busy, now, 5);
       put_stored(dir, "3.msg", Stored{});
       age(dir / "3.msg", now, 1);
     },
     true, std::nullopt},
    {"finished before the tosser's run began",
     [](const fs::path& dir, const fs::path& busy, int64_t now) {
       put_stored(dir, "3.msg", Stored{});
       age(dir / "3.msg", now, 5);
       testing_support::write_file(busy, "");
       age(busy, now, 1);
     },
     false, std::nullopt},
    {"written while a door holds the busy file",
     [](const fs::path& dir, const fs::path& busy, int64_t now) {
       testing_support::write_file(busy, "qwkdoor 4242\n");
       age(busy, now, 5);
       put_stored(dir, "3.msg", Stored{});
       age(dir / "3.msg", now, 1);
     },
     false, std::nullopt},
};

class OddFiles : public MsgCollect, public ::testing::WithParamInterface<OddFile> {};

// While it lives, this thread reads files as their modes allow even when it runs as root (as the
// tests do on CI): the capabilities that let root read any file are taken from its effective set
// and given back at the end.
class FileModesHold {
 public:
  FileModesHold() {
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    if (::syscall(SYS_capget, &header, saved_) != 0) return;
    __user_cap_data_struct lowered[2] = {saved_[0], saved_[1]};
    lowered[0].effective &= ~((1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH));
    held_ = ::syscall(SYS_capset, &header, lowered) == 0;
  }
  ~FileModesHold() {
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    if (held_) ::syscall(SYS_capset, &header, saved_);
  }
  bool held() const { return held_; }

 private:
  __user_cap_data_struct saved_[2] = {};
  bool held_ = false;
};

TEST_P(OddFiles, OnlyWhatMayStillBeWrittenHoldsThePointer) {
  const OddFile& c = GetParam();
  d->tosser_busy = kBusy;
  const fs::path busy = h.workdir() / "cm" / "crashmail.prefs.busy";
  fs::create_directories(busy.parent_path());
  // The plain messages were finished a while ago.
  const int64_t now = d->host.clock().now_ms();
  for (const char* name : {"2.msg", "4.msg"}) {
    put_stored(dir, name, Stored{});
    age(dir / name, now, 60);
  }
  c.make(dir, busy, now);

  std::optional<FileModesHold> modes;
  if (c.passed == Why::unreadable) {
    ASSERT_TRUE(modes.emplace().held());
  }
  qwk::AreaScan scan = collect(0);
  modes.reset();
  if (c.passed == Why::unreadable) fs::permissions(dir / "3.msg", fs::perms::owner_all);
  const bool taken = !c.holds && !c.passed;
  EXPECT_EQ(scan.written, taken ? 3 : 2);
  EXPECT_EQ(scan.reached, c.holds ? 2u : 4u);
  if (c.passed) {
    ASSERT_EQ(scan.passed_over.size(), 1u);
    EXPECT_EQ(scan.passed_over[0].number, 3u);
    EXPECT_EQ(scan.passed_over[0].why, *c.passed);
  } else {
    EXPECT_TRUE(scan.passed_over.empty());
  }
  // Nothing of another file in the packet, and the link's target untouched.
  for (const auto& r : packet()) EXPECT_EQ(echo_test::lines(r.text), "|Hello|");
  if (fs::exists(dir.parent_path() / "secret")) {
    EXPECT_EQ(testing_support::read_file(dir.parent_path() / "secret"), testing_support::stored_bytes(Stored{}));
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, OddFiles, ::testing::ValuesIn(kOddFiles), [](const auto& info) {
  std::string s;
  for (const char* p = info.param.name; *p; ++p) s += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
  return s;
});

TEST(PassedOverLine, SaysWhichMessageOfWhichAreaAndWhy) {
  EXPECT_EQ(qwk::passed_over_line({7, Why::damaged}, "TALK"), "Message 7 of TALK is damaged and was passed over.\r");
  EXPECT_EQ(qwk::passed_over_line({9, Why::not_a_file}, "TALK"),
            "Message 9 of TALK is not a message file and was passed over.\r");
  EXPECT_EQ(qwk::passed_over_line({9, Why::unreadable}, "TALK"),
            "Message 9 of TALK cannot be read and was passed over.\r");
}

// The tosser writes a message in place, 4 KB at a time and without a lock, while its busy file
// is there: a download in the middle of it leaves the message for the next one, which takes it
// whole as soon as the tosser's run is over.
TEST_F(MsgCollect, MessageTheTosserIsWritingWaitsForTheNextCall) {
  d->tosser_busy = kBusy;
  const fs::path busy = h.workdir() / "cm" / "crashmail.prefs.busy";
  fs::create_directories(busy.parent_path());
  put_stored(dir, "2.msg", Stored{});
  age(dir / "2.msg", d->host.clock().now_ms(), 60);  // tossed by an earlier run
  Stored big;
  big.text.clear();
  for (int line = 0; big.text.size() < 40000; ++line) big.text += "Line " + std::to_string(line) + " of a long text\r";
  const std::string bytes = testing_support::stored_bytes(big);
  const fs::path file = dir / "3.msg";
  constexpr size_t kPiece = 4096;
  int fd = -1;
  testing_support::HoldingProcess tosser(
      [&] {
        if (::open(busy.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600) < 0) return false;
        fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        return fd >= 0 && ::write(fd, bytes.data(), kPiece) == ssize_t(kPiece);
      },
      [&] {
        for (size_t at = kPiece; at < bytes.size(); at += kPiece)
          if (::write(fd, bytes.data() + at, std::min(kPiece, bytes.size() - at)) < 0) break;
        ::close(fd);
        ::unlink(busy.c_str());
      });
  ASSERT_TRUE(tosser.holds());
  qwk::AreaScan scan = collect(0);
  EXPECT_EQ(scan.written, 1);
  EXPECT_EQ(scan.reached, 2u);  // 3 is the tosser's still
  EXPECT_TRUE(scan.passed_over.empty());

  tosser.release();  // the run is over: the message is whole, the busy file gone
  scan = collect(uint16_t(scan.reached));
  EXPECT_EQ(scan.written, 1);
  EXPECT_EQ(scan.reached, 3u);
  auto r = packet();
  ASSERT_EQ(r.size(), 2u);
  EXPECT_EQ(echo_test::trimmed(r[1].header.number), "3");
  EXPECT_NE(r[1].text.find("Line 0 of a long text"), std::string::npos);
  EXPECT_NE(r[1].text.find("Line " + std::to_string(std::count(big.text.begin(), big.text.end(), '\r') - 1)),
            std::string::npos);
}

// A message too large to be read ahead is read at its turn, whole, between the others.
TEST_F(MsgCollect, ALargeMessageComesWholeInItsPlace) {
  put_stored(dir, "2.msg", Stored{});
  Stored big;
  big.text.clear();
  while (big.text.size() < 400 * 1024) big.text += "Line " + std::to_string(big.text.size()) + " of a large text\r";
  put_stored(dir, "3.msg", big);
  put_stored(dir, "4.msg", Stored{});
  qwk::AreaScan scan = collect(0);
  EXPECT_EQ(scan.written, 3);
  EXPECT_EQ(scan.reached, 4u);
  auto r = packet();
  ASSERT_EQ(r.size(), 3u);
  EXPECT_EQ(echo_test::trimmed(r[1].header.number), "3");
  EXPECT_NE(r[1].text.find("Line 0 of a large text"), std::string::npos);
  const size_t last = big.text.rfind("Line ");
  EXPECT_NE(r[1].text.find(big.text.substr(last, big.text.find(' ', last + 5) - last)), std::string::npos);
  EXPECT_EQ(echo_test::trimmed(r[2].header.number), "4");
}

// Numbers are looked up in one reading of the directory, whatever the case of the names.
TEST_F(MsgCollect, NamesInAnyCaseAndLeadingZerosAreNoOtherNumbers) {
  put_stored(dir, "2.MSG", Stored{});
  Stored other;
  other.text = "Not message 3\r";
  put_stored(dir, "03.msg", other);
  put_stored(dir, "5.Msg", Stored{});
  qwk::AreaScan scan = collect(0);
  EXPECT_EQ(scan.written, 2);
  EXPECT_EQ(scan.reached, 5u);
  for (const auto& r : packet()) EXPECT_EQ(echo_test::lines(r.text), "|Hello|");
}

// An area whose directory cannot be read (gone, say, or a file in its place) is not an area
// without messages: its pointer stays where it was.
TEST_F(MsgCollect, DirectoryThatCannotBeReadKeepsThePointer) {
  fs::remove_all(dir);
  for (bool a_file_there : {false, true}) {
    if (a_file_there) testing_support::write_file(dir, "not a directory");
    qwk::AreaScan scan = qwk::collect_msg_messages(*d, out, qwk::echo_reader(*d), "ECHO\\AREA", 66, 3, 9);
    EXPECT_EQ(scan.written, 0);
    EXPECT_EQ(scan.reached, 3u) << a_file_there;
  }
}

}  // namespace
