// Start-up: presence, attach, version gate, command line, node lock, folder count.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>

#include "board/core/core.h"
#include "door/startup.h"
#include "tests/support/door_harness.h"
#include "host/attach.h"
#include "wire/layout.h"

using testing_support::DoorHarness;

namespace {

// Plays the door's start-up against a scripted in-process host and checks what the caller sees,
// how the run ends and what it leaves in the run context and host memory. A test first sets
// options(), since host() builds the host from them on its first call, then plants memory,
// messages or keys and calls run(). Times are the host's virtual ones. Two tests build a HostLink
// by hand to put their own interrupt handler under it, and the kit test uses start() to keep the
// door's task alive.
const std::string kBanner = "Zelvic QWK Format Offline Mail Reader,  Version 2.17n ";

class StartUp : public ::testing::TestWithParam<const host::BuildTraits*> {};
INSTANTIATE_TEST_SUITE_P(Builds, StartUp, ::testing::Values(&host::kBuild70, &host::kBuild669B),
                         [](const auto& info) { return info.param->host == wire::HostVersion::v7_0 ? "host70" : "host669B"; });

// The text in expect also settles the expected status: the refusal text means 2, other text means
// 0, and nullptr means a silent run that ends with 0.
struct GateCase {
  const host::BuildTraits* build;
  const char* host_answer;  // nullptr: the host never answers
  const char* expect;       // text on the screen; nullptr: nothing at all
};

class VersionGate : public ::testing::TestWithParam<GateCase> {};

TEST_P(VersionGate, AcceptsOrRefusesTheHost) {
  const GateCase& c = GetParam();
  // For a silent host the 7.0 is only a filler: set_answer_version(false) stops the answer before
  // run() starts the door.
  DoorHarness h(*c.build, c.host_answer ? c.host_answer : "7.0");
  if (!c.host_answer) h.host().core().set_answer_version(false);
  if (c.expect) h.host().type("q");
  auto r = h.run();
  // A refused host is told by the status: the door could not run.
  const bool refused = c.expect && std::string(c.expect).starts_with("This QWK version requires");
  EXPECT_EQ(r.status, refused ? 2 : 0);
  if (!c.expect) {
    EXPECT_EQ(r.screen, "");
    EXPECT_GE(r.elapsed_ms, 5000);  // the door waited for the version answer
  } else {
    EXPECT_NE(r.screen.find(c.expect), std::string::npos) << r.screen;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, VersionGate,
    ::testing::Values(GateCase{&host::kBuild70, "7.0", "Version 2.17n 7.0, Nov 27 1994\r\n"},
                      GateCase{&host::kBuild70, "6.69B", "Version 2.17n 7.0, Nov 27 1994\r\n"},
                      GateCase{&host::kBuild70, "7.1", "Version 2.17n 7.0"},
                      GateCase{&host::kBuild70, "7.0a", "Version 2.17n 7.0"},
                      GateCase{&host::kBuild70, nullptr, nullptr},
                      GateCase{&host::kBuild669B, "6.69B", "Version 2.17n 6.69B, Nov 27 1994\r\n"},
                      GateCase{&host::kBuild669B, "7.0", "Version 2.17n 6.69B"},
                      GateCase{&host::kBuild669B, "7.1", "This QWK version requires Zelvic V6.69B or below\r\n"},
                      GateCase{&host::kBuild669B, "7.0a", "This QWK version requires Zelvic V6.69B or below\r\n"},
                      GateCase{&host::kBuild669B, nullptr, nullptr}),
    [](const auto& info) {
      std::string n = std::string(info.param.build->host_version_text) + "_on_" +
                      (info.param.host_answer ? info.param.host_answer : "silent");
      for (char& ch : n) if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
      return n;
    });

// Compares the whole screen, where the table above only searches it, so a banner before or after
// the refusal fails here.
TEST(VersionGate, RefusedHostSeesNoBanner) {
  DoorHarness h(host::kBuild669B, "7.1");
  auto r = h.run();
  EXPECT_EQ(r.screen, "This QWK version requires Zelvic V6.69B or below\r\n");
}

TEST_P(StartUp, WithoutHostPrintsNotRunning) {
  const host::BuildTraits& build = *GetParam();
  struct NoHost : wire::Interrupts {
    // Every register comes back zero whatever was asked, so no service gives a sign of a host.
    void int86(uint8_t, wire::Registers& r) override { r = {}; }
  } none;
  std::vector<uint8_t> image(0x30000);
  wire::FarMemory memory(image);
  util::VirtualClock clock;
  util::DosFs fs(std::filesystem::temp_directory_path());
  host::HostLink link(build, none, memory, 1, clock);
  run::Door d(link, fs, {});
  std::FILE* out = std::tmpfile();
  EXPECT_THROW(door::door_startup(d, out), host::DoorExit);
  std::rewind(out);
  char buf[64] = {};
  // fgets keeps the line end, which is why the expected text below gets one too.
  ASSERT_NE(std::fgets(buf, sizeof buf, out), nullptr);
  std::fclose(out);
  EXPECT_EQ(std::string(buf), std::string(build.not_running_text) + "\n");
}

TEST_P(StartUp, AttachWaitsTwentySecondsAtMost) {
  // One second either side of the 20000 ms limit: 19000 still attaches, 21000 ends with an empty
  // screen. Both give status 0, so giving up is not reported as a failure.
  for (int64_t delay : {19000, 21000}) {
    DoorHarness h(*GetParam());
    h.options().attach_delay_ms = delay;
    h.host().type("q", 25000);
    auto r = h.run();
    EXPECT_EQ(r.status, 0);
    if (delay < 20000) EXPECT_NE(r.screen.find(kBanner), std::string::npos) << delay;
    else EXPECT_EQ(r.screen, "") << delay;
  }
}

TEST_P(StartUp, ForeignMessageInAttachMailboxIsDropped) {
  DoorHarness h(*GetParam());
  // The delay holds back the real attach information, so the message with code 5 is in the mailbox
  // first and must be taken out before the door can attach.
  h.options().attach_delay_ms = 3000;
  h.host().core().post(wire::kAttachMailbox, {5, 0, 0, 0});
  h.host().type("q", 5000);
  auto r = h.run();
  EXPECT_NE(r.screen.find(kBanner), std::string::npos);
  EXPECT_EQ(h.door()->host.node, 0);
}

TEST_P(StartUp, HangupDuringAttachEndsSilently) {
  DoorHarness h(*GetParam());
  h.options().attach_delay_ms = 3000;
  h.host().hangup(1000);
  auto r = h.run();
  EXPECT_EQ(r.status, 6);  // the host logs a hang-up
  EXPECT_EQ(r.screen, "");
}

TEST_P(StartUp, AttachOnLaterNodeUsesItsRecords) {
  DoorHarness h(*GetParam());
  h.options().node = 2;
  h.options().user.name = "Third Caller";
  h.host().type("q");
  auto r = h.run();
  EXPECT_EQ(h.door()->host.node, 2);
  EXPECT_EQ(r.own_activity, "QWKREAD");
  // The task services gave the door its number and the task table.
  EXPECT_EQ(h.door()->host.task_number, h.host().task());
  EXPECT_EQ(h.door()->host.task_table.segment, board::image::kTaskTableSegment);
}

TEST_P(StartUp, TaskServicesInTheOrderOfTheBuild) {
  // Services 17 and 18 both write through ES:BX: in the 7.0 build 18 comes last into the one
  // variable; in the 6.69B build 18 comes first and 17 gets an area of its own.
  const host::BuildTraits& build = *GetParam();
  DoorHarness h(build);
  struct Recorder final : wire::Interrupts {
    explicit Recorder(wire::Interrupts& in) : inner(in) {}
    void int86(uint8_t number, wire::Registers& r) override {
      // The pointer is noted before the call goes on, because the service may change the
      // registers. Other interrupts and services pass unrecorded.
      if (number == wire::kHostInterrupt && (r.ah() == 17 || r.ah() == 18)) calls.push_back({r.ah(), {r.es, r.bx}});
      inner.int86(number, r);
    }
    wire::Interrupts& inner;
    std::vector<std::pair<uint8_t, wire::FarPtr>> calls;
  } recorder(h.host());
  // Built here and not by run(), so that the link's interrupts go through the recorder. Only
  // host_attach runs, not the rest of start-up.
  host::HostLink link(build, recorder, h.host().memory(), h.host().data_segment(), h.host().clock());
  host::host_attach(link);
  ASSERT_EQ(recorder.calls.size(), 2u);
  if (build.host == wire::HostVersion::v7_0) {
    EXPECT_EQ(recorder.calls[0].first, 17);
    EXPECT_EQ(recorder.calls[1].first, 18);
    EXPECT_EQ(recorder.calls[0].second, recorder.calls[1].second);
  } else {
    EXPECT_EQ(recorder.calls[0].first, 18);
    EXPECT_EQ(recorder.calls[1].first, 17);
    EXPECT_NE(recorder.calls[0].second, recorder.calls[1].second);
  }
  EXPECT_EQ(link.task_number, h.host().task());
  EXPECT_EQ(link.task_table, (wire::FarPtr{board::image::kTaskTableSegment, 0}));
}

TEST_P(StartUp, GoneInTheAttachMailboxEndsTheDoorAtOnce) {
  // The caller hangs up before the door has taken its attach information: the host turns it
  // into code 8, and the door ends without waiting out its attach time or asking anything.
  DoorHarness h(*GetParam());
  // Done before run(), so the message is already waiting when the door first looks in the mailbox.
  h.host().core().caller_gone(0);
  auto r = h.run();
  EXPECT_EQ(r.status, wire::door_exit::hung_up);
  EXPECT_EQ(r.screen, "");
  EXPECT_LT(r.elapsed_ms, 1000);
  EXPECT_TRUE(h.host().core().commands().empty());
  EXPECT_FALSE(h.host().core().attach_waiting());
}

struct CommandLineCase {
  std::vector<std::string> args;
  bool zip, unzip, pkunzip2;
  std::string network_dir;
};

class CommandLine : public ::testing::TestWithParam<CommandLineCase> {};

TEST_P(CommandLine, SwitchesAndDirectory) {
  const auto& c = GetParam();
  DoorHarness h(host::kBuild70);
  h.host().type("q");
  h.run(c.args);
  // run() makes a new Door each time, so the reference can be taken only after it.
  run::Door& d = *h.door();
  EXPECT_EQ(d.opt_zip, c.zip);
  EXPECT_EQ(d.opt_unzip, c.unzip);
  EXPECT_EQ(d.opt_pkunzip2, c.pkunzip2);
  EXPECT_EQ(d.network_dir, c.network_dir);
}

// pkunzip2 is on unless /Pk=1 turns it off. Switches match in either letter case, and /unz is
// enough for unzip. The first argument that is no switch becomes the directory; a later one is
// ignored. It gets a closing backslash unless it has one, and is cut to 59 characters first: 70
// x's give 59 and the backslash, 60 in all.
INSTANTIATE_TEST_SUITE_P(
    Cases, CommandLine,
    ::testing::Values(CommandLineCase{{}, false, false, true, ""},
                      CommandLineCase{{"/ZIP", "c:\\door"}, true, false, true, "c:\\door\\"},
                      CommandLineCase{{"c:\\one", "c:\\two"}, false, false, true, "c:\\one\\"},
                      CommandLineCase{{"/unz", "/Pk=1", "d:\\fido\\"}, false, true, false, "d:\\fido\\"},
                      CommandLineCase{{std::string(70, 'x')}, false, false, true, std::string(59, 'x') + "\\"},
                      // A switch the door does not know is passed over, never the directory.
                      CommandLineCase{{"/pk=2"}, false, false, true, ""},
                      CommandLineCase{{"/pk=2", "c:\\door"}, false, false, true, "c:\\door\\"}),
    [](const auto& info) { return "case" + std::to_string(info.index); });

TEST_P(StartUp, NodeLockAgainstOtherNodes) {
  struct Case {
    uint16_t node;
    const char* text;
    bool blocked;
  };
  // The lock compares the whole activity in any letter case: QwkRead on node 3 blocks, QWKREADER
  // on node 1 does not. Node 0 is the door's own, so QWKREAD left there does not lock the caller
  // out.
  for (Case c : {Case{1, "qwkread", true}, Case{3, "QwkRead", true}, Case{0, "QWKREAD", false},
                 Case{1, "QWKREADER", false}}) {
    DoorHarness h(*GetParam());
    // Node records are 100 bytes with the activity at 26, so node 3's text goes to offset 326.
    h.host().memory().write_text(wire::FarPtr{board::image::kNodeSegment, uint16_t(c.node * 100 + 26)}, 20, c.text);
    h.host().type("q");
    auto r = h.run();
    bool blocked = r.screen.find("The Zelvic QWK door is currently in use.\r\nPlease try again in a few seconds.\r\n") !=
                   std::string::npos;
    EXPECT_EQ(blocked, c.blocked) << c.node << " " << c.text;
    // A blocked door must leave its own activity at Online, or it would in turn keep out other
    // nodes.
    EXPECT_EQ(r.own_activity, c.blocked ? "Online" : "QWKREAD");
    EXPECT_EQ(r.screen.find("Resetting") != std::string::npos, !c.blocked);
    EXPECT_EQ(r.status, c.blocked ? 4 : 0) << "the exit status tells the host the door was in use";
  }
}

// With work folders of its own ("/nodedir") the door admits callers on other nodes; only the same
// caller (by name in any letter case, or by his pointer files' tag) is kept to one node.
TEST_P(StartUp, OwnFoldersLockOnlyTheSameCaller) {
  struct Case {
    const char* activity;
    const char* name;  // the caller on node 2; nullptr: the door's own caller, upper-cased
    const char* file_tag;  // nullptr: the door's own caller's
    bool blocked;
  };
  // The second row matches by name alone, the third by tag alone. In the fourth both match, yet
  // the caller is admitted because node 2's activity is not the door's.
  for (Case c : {Case{"QWKREAD", "Somebody Else", "zz9", false}, Case{"qwkread", nullptr, "zz9", true},
                 Case{"QWKREAD", "Somebody Else", nullptr, true}, Case{"Online", nullptr, nullptr, false}}) {
    DoorHarness h(*GetParam());
    wire::FarMemory& m = h.host().memory();
    // User records are 620 bytes, so node 2's starts at 1240 and its file tag, at 508 within the
    // record, at 1748.
    const wire::FarPtr own{board::image::kUserSegment, 0}, other{board::image::kUserSegment, 2 * 620};
    std::string name = m.read_text(own, 32), tag = m.read_text(own.plus(508), 44);
    for (char& ch : name) ch = char(std::toupper(static_cast<unsigned char>(ch)));
    ASSERT_FALSE(name.empty());
    m.write_text(other, 32, c.name ? c.name : name);
    m.write_text(other.plus(508), 44, c.file_tag ? c.file_tag : tag);
    m.write_text(wire::FarPtr{board::image::kNodeSegment, 2 * 100 + 26}, 20, c.activity);
    h.host().type("q");
    auto r = h.run({"/nodedir"});
    bool blocked = r.screen.find("You are in the Zelvic QWK door on node 2 already.\r\n"
                                 "Your message pointers are in use there; leave the door on that node first.\r\n") !=
                   std::string::npos;
    EXPECT_EQ(blocked, c.blocked) << c.activity << " " << (c.name ? c.name : "(same)");
    EXPECT_EQ(r.screen.find("currently in use"), std::string::npos);
    EXPECT_EQ(r.own_activity, c.blocked ? "Online" : "QWKREAD");
  }
}

TEST_P(StartUp, HostReplacesActivityWhenDoorEnds) {
  DoorHarness h(*GetParam());
  h.host().type("q");
  h.run();
  // run() has already told the host that the door ended, so node 0's record must no longer hold
  // the door's QWKREAD.
  EXPECT_EQ(h.host().memory().read_text(wire::FarPtr{board::image::kNodeSegment, 26}, 20), "Online");
  // Task entries are 88 bytes, and the word at 16 in the door's own must be 0xFFFF afterwards; for
  // task 1 that is offset 104.
  EXPECT_EQ(h.host().memory().read16(wire::FarPtr{board::image::kTaskTableSegment,
                                                  uint16_t(h.host().task() * 88 + 16)}),
            0xFFFF);
}

TEST_P(StartUp, FolderCountOfNamedAndGrantedFolders) {
  DoorHarness h(*GetParam());
  // Bits 0, 2 and 40 are granted; folder 1 has a name but no bit. Bit 40 needs the 64-bit cast,
  // since shifting a 32-bit int that far is undefined.
  h.options().user.folder_access = 0b101 | (uint64_t(1) << 40);
  h.host().core().set_folder_name(0, "General");
  h.host().core().set_folder_name(1, "Not granted");
  h.host().core().set_folder_name(2, "Granted");
  h.host().core().set_folder_name(40, "High folder");
  h.host().type("q");
  h.run();
  EXPECT_EQ(h.door()->folder_count, 4);
}

TEST_P(StartUp, StalePacketIsRemoved) {
  DoorHarness h(*GetParam());
  // The name follows TESTBBS in the harness's control.dat. The caller only quits, so no download
  // puts a new packet in its place.
  testing_support::write_file(h.workdir() / "testbbs.qwk", "old");
  h.host().type("q");
  h.run();
  EXPECT_FALSE(std::filesystem::exists(h.workdir() / "testbbs.qwk"));
}

// A Squish base that another program keeps locked: the door's kit gives its time slice to the
// host between tries, counts the wait on the host's clock and gives up with a busy refusal; the
// same base works again once the lock goes.
TEST(DoorKit, LockedBaseIsWaitedForInHostTimeSlices) {
  DoorHarness h(host::kBuild70);
  door::Door& d = h.start();
  ASSERT_TRUE(d.kit.started);
  squish::KitArea* a = squish::open_area(d.kit, "LOCKED", squish::kAreaOpenOrCreate, squish::kAreaTypeSquish);
  ASSERT_NE(a, nullptr);
  // The first open made the files; closing the area means the next open has to ask for the lock
  // afresh.
  squish::close_area(a);

  int fd = ::open((h.workdir() / "locked.sqd").c_str(), O_RDWR);
  ASSERT_GE(fd, 0);
  struct flock fl {};
  fl.l_type = F_WRLCK;
  fl.l_whence = SEEK_SET;
  // This lock belongs to the open file description, so it conflicts with the door's own descriptor
  // in the same process, which an ordinary process-owned lock would not. The empty braces on fl
  // give the zero l_pid this command demands and a zero l_len, which covers the file to its end.
  ASSERT_EQ(fcntl(fd, F_OFD_SETLK, &fl), 0);
  const int64_t before = h.host().clock().now_ms();
  EXPECT_EQ(squish::open_area(d.kit, "LOCKED", squish::kAreaOpenExisting, squish::kAreaTypeSquish), nullptr);
  EXPECT_EQ(d.kit.last_error, squish::KitError::busy);
  const int64_t waited = h.host().clock().now_ms() - before;
  // The full 12000 ms must be waited out, with an overrun of less than two clock ticks.
  EXPECT_GE(waited, 12000);
  EXPECT_LT(waited, 12000 + 2 * board::kTickMs);
  ::close(fd);

  // Closing the descriptor dropped the lock; the earlier busy error must be cleared as well.
  EXPECT_NE(squish::open_area(d.kit, "LOCKED", squish::kAreaOpenExisting, squish::kAreaTypeSquish), nullptr);
  EXPECT_EQ(d.kit.last_error, squish::KitError::none);
}

TEST_P(StartUp, BbsIdThatIsNoPlainNameRemovesNothing) {
  // "..\x" would name a packet beside the door's folder, "x/y" one in a folder below it.
  for (const char* id : {"..\\x", "../x", "x\\y", "x/y"}) {
    SCOPED_TRACE(id);
    DoorHarness h(*GetParam());
    testing_support::write_file(h.workdir() / "control.dat",
                                std::string("B\r\nC\r\nT\r\nS,T\r\n1,") + id + "\r\n");
    const std::filesystem::path outside = h.workdir().parent_path() / "x.qwk";
    // write_file makes no folders, so x must exist before y.qwk can be put in it.
    std::filesystem::create_directories(h.workdir() / "x");
    for (const auto& p : {outside, h.workdir() / "x" / "y.qwk"}) testing_support::write_file(p, "keep");
    h.host().type("q");
    h.run();
    EXPECT_TRUE(std::filesystem::exists(outside));
    EXPECT_TRUE(std::filesystem::exists(h.workdir() / "x" / "y.qwk"));
  }
}

}  // namespace
