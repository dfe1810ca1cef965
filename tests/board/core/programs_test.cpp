// Programs the host starts for a task: archivers with captured output, and transfer programs.
#include <gtest/gtest.h>

#include <cstdio>
#include <algorithm>
#include <chrono>
#include <fstream>
#include <iterator>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include "board/core/core.h"
#include "board/core/program_output.h"
#include "tests/support/door_harness.h"
#include "host/attach.h"
#include "host/console.h"
#include "host/services.h"

using testing_support::DoorHarness;
using testing_support::read_file;
using testing_support::write_file;

namespace {

class Programs : public ::testing::Test {
 protected:
  Programs() : harness(host::kBuild70) {}
  host::HostLink& attach() {
    link = &harness.attach_link();
    line = link->alloc(256);
    out = link->alloc(1025);
    return *link;
  }
  // Starts a program with service 22 or 15 and answers the register AX.
  uint16_t start(uint8_t service, const std::string& command, uint16_t mode) {
    link->memory().write_text(line, 256, command);
    wire::Registers r;
    r.set_ah(service);
    r.es = line.segment;
    r.bx = line.offset;
    r.cx = mode;
    r.dx = 1;
    link->ints().int86(wire::kHostInterrupt, r);
    return r.ax;
  }
  uint16_t service(uint8_t ah, uint16_t bx = 0, uint16_t cx = 0) {
    wire::Registers r;
    r.set_ah(ah);
    r.bx = bx;
    r.cx = cx;
    r.ds = out.segment;
    r.dx = out.offset;
    link->ints().int86(wire::kHostInterrupt, r);
    return r.ax;
  }
  // Waits for the started task as the door does, gathering its output.
  std::string wait_for(uint16_t task) {
    std::string output;
    for (int turn = 0; turn < 200000; ++turn) {
      if (link->memory().read16(link->task_entry(task).plus(16)) == 0xFFFF) return output;
      if (service(24, task) > 0) {
        uint16_t n = service(21, task, 1024);
        output += link->memory().read_text(out, n);
      }
      host::host_yield(*link);
    }
    ADD_FAILURE() << "the program did not end";
    return output;
  }
  // A real rz in `inbox` on the caller's side of the line (pair[0] the host's end, pair[1] the
  // test's); its pid, or -1.
  pid_t start_real_receiver(int pair[2], const std::filesystem::path& inbox) {
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, pair) != 0) return -1;
    pid_t receiver = fork();
    if (receiver == 0) {
      dup2(pair[1], 0);
      dup2(pair[1], 1);
      close(pair[0]);
      if (chdir(inbox.c_str()) != 0) _exit(1);
      execlp("rz", "rz", "-b", "-q", "-y", nullptr);
      _exit(127);
    }
    close(pair[1]);
    harness.host().caller().set_transfer_peer(pair[0]);
    return receiver;
  }
  bool logged(const std::string& what) {
    for (const auto& l : harness.host().log().lines())
      if (l.find(what) != std::string::npos) return true;
    return false;
  }

  DoorHarness harness;
  host::HostLink* link = nullptr;
  wire::FarPtr line, out;
};

TEST_F(Programs, ZipWithAListFilePacksFlat) {
  attach();
  write_file(harness.workdir() / "qwk" / "messages.dat", std::string(256, 'm'));
  write_file(harness.workdir() / "qwk" / "control.dat", "c\r\n");
  write_file(harness.workdir() / "door.id", "id\r\n");
  write_file(harness.workdir() / "qwklist", "qwk\\messages.dat\r\nQWK\\CONTROL.DAT\r\ndoor.id\r\n");
  ASSERT_NE(start(22, "pkzip TESTBBS.qwk @qwklist", 1), 0);
  uint16_t task = service(19);
  ASSERT_NE(task, 0);
  wait_for(task);
  std::string listing = testing_support::shell("unzip -Z1 '" + (harness.workdir() / "testbbs.qwk").string() + "'").out;
  EXPECT_EQ(listing, "messages.dat\ncontrol.dat\ndoor.id\n");
}

TEST_F(Programs, ArchiverOutputComesInPiecesAndInOrder) {
  attach();
  std::string names;
  for (int i = 0; i < 60; ++i) {
    std::string name = "file" + std::to_string(i) + ".txt";
    write_file(harness.workdir() / name, "x");
    names += " " + name;
  }
  // unzip lists every file it takes out; more than 1024 characters in all.
  ASSERT_EQ(system(("cd '" + harness.workdir().string() + "' && zip -q many.zip" + names).c_str()), 0);
  std::filesystem::create_directories(harness.workdir() / "out");
  link->memory().write_text(line, 256, "x");
  ASSERT_NE(start(22, "unzip -o many.zip -d out", 2), 0);
  std::string output = wait_for(service(19));
  EXPECT_GT(output.size(), 1024u);
  size_t at = 0;
  for (int i = 0; i < 60; ++i) {
    std::string name = "file" + std::to_string(i) + ".txt";
    EXPECT_TRUE(std::filesystem::exists(harness.workdir() / "out" / name)) << i;
    at = output.find(name, at);
    EXPECT_NE(at, std::string::npos) << name << " missing or out of order";
  }
  // The caller reads the door's line ends and DOS names relative to the door's folder, never the
  // board's Linux directories.
  EXPECT_EQ(output.find('\n'), std::string::npos);
  EXPECT_EQ(output.find(harness.workdir().string()), std::string::npos) << output;
  EXPECT_EQ(output.find(std::filesystem::canonical(harness.workdir()).string()), std::string::npos) << output;
  EXPECT_NE(output.find("Archive:  many.zip\r"), std::string::npos) << output;
  EXPECT_NE(output.find(" out\\file0.txt"), std::string::npos) << output;
}

// The door looks for its program's output and end between yields: both move the door's
// arrivals, which end its yield at once rather than at the next tick; nothing else moves them.
TEST_F(Programs, ArchiverOutputAndEndWakeTheDoor) {
  attach();
  write_file(harness.workdir() / "one.txt", "x");
  ASSERT_EQ(system(("cd '" + harness.workdir().string() + "' && zip -q one.zip one.txt").c_str()), 0);
  std::filesystem::create_directories(harness.workdir() / "out");
  board::HostCore& core = harness.host().core();
  const uint16_t door = harness.host().task();
  const uint64_t before = core.arrivals(door);
  ASSERT_NE(start(22, "unzip -o one.zip -d out", 2), 0);
  const uint16_t task = service(19);
  ASSERT_NE(task, 0);
  auto ended = [&] { return link->memory().read16(link->task_entry(task).plus(16)) == 0xFFFF; };
  std::string output;
  for (int turn = 0; turn < 20000 && !ended(); ++turn) {
    std::vector<pollfd> fds;
    for (int fd : core.program_fds()) fds.push_back({fd, POLLIN, 0});
    poll(fds.data(), fds.size(), 10);
    core.pump_programs();
    if (service(24, task) > 0) output += link->memory().read_text(out, service(21, task, 1024));
  }
  ASSERT_TRUE(ended());
  EXPECT_NE(output.find("one.txt"), std::string::npos) << output;
  const uint64_t after = core.arrivals(door);
  EXPECT_GE(after, before + 2);  // output held at least once, and the end
  core.pump_programs();
  service(24, task);
  EXPECT_EQ(core.arrivals(door), after);
}

TEST(ProgramOutput, LinesAndNamesAsOnDos) {
  board::ProgramOutput shown("/srv/board/door", {{'C', "/srv/board"}, {'F', "/srv/files"}});
  struct Case {
    const char* in;
    const char* out;
  };
  for (Case c : {Case{"  inflating: /srv/board/door/mail/ZELVIC.MSG  \n", "  inflating: mail\\ZELVIC.MSG  \r"},
                 Case{"Archive:  /srv/board/door/mail/zelvic.rep\r\n", "Archive:  mail\\zelvic.rep\r"},
                 Case{"zip warning: name not matched: /srv/board/tmp/x/y\n", "zip warning: name not matched: C:\\tmp\\x\\y\r"},
                 Case{"from '/srv/files/a.txt'\n", "from 'F:\\a.txt'\r"},
                 Case{"/srv/board/doorway/x and /srv/boardx/y\n", "C:\\doorway\\x and /srv/boardx/y\r"},
                 Case{"no path here\n", "no path here\r"}})
    EXPECT_EQ(shown.take(c.in), c.out) << c.in;
  // A line cut by the pipe is held until it is whole, or until the output ends.
  EXPECT_EQ(shown.take("  adding: /srv/board/do"), "");
  EXPECT_EQ(shown.take("or/qwk/messages.dat\n  last"), "  adding: qwk\\messages.dat\r");
  EXPECT_EQ(shown.finish(), "  last");
  // Unzip writes into an unpack's own folder; its files are named as in the folder they go to.
  shown.name_as("/srv/board/door/mail/.unpack-42", "/srv/board/door/mail");
  EXPECT_EQ(shown.take("  inflating: /srv/board/door/mail/.unpack-42/ZELVIC.MSG  \n"), "  inflating: mail\\ZELVIC.MSG  \r");
  EXPECT_EQ(shown.take("  inflating: /srv/board/door/mail/ZELVIC.MSG\n"), "  inflating: mail\\ZELVIC.MSG\r");
}

TEST_F(Programs, UnknownProgramsAndEscapingPathsAreRefused) {
  attach();
  for (const char* command : {"format c:", "zip ..\\outside.qwk qwk\\messages.dat", "zip x.qwk ..\\..\\etc\\passwd",
                              "pkunzip -o mail\\x.rep ..\\", "", "zip Q:\\x.qwk qwk\\messages.dat"}) {
    EXPECT_EQ(start(22, command, 1), 0) << command;
  }
  EXPECT_TRUE(logged("refused"));
  EXPECT_TRUE(logged("on a drive the board does not map"));
  EXPECT_FALSE(std::filesystem::exists(harness.workdir().parent_path() / "outside.qwk"));
}

TEST_F(Programs, LoaderTakesThePostedAttachInformation) {
  attach();
  write_file(harness.workdir() / "testbbs.qwk", "packet bytes");
  // Without attach information posted for it, the loader refuses.
  EXPECT_NE(start(15, "zmsend TESTBBS.qwk", 3), 1);
  wire::FarPtr info = link->attach_area;
  host::host_send(*link, wire::kAttachMailbox, info, 22);
  EXPECT_EQ(start(15, "zmsend TESTBBS.qwk", 3), 1);
  EXPECT_EQ(host::host_pending(*link, wire::kAttachMailbox), 0);
  wait_for(service(19));
  // The local caller's download lands in the board's downloads folder.
  EXPECT_EQ(read_file(harness.workdir().parent_path() / "downloads" / "testbbs.qwk"), "packet bytes");
}

// The word beside the state word of an ended program's task: 0 only when the program succeeded.
TEST_F(Programs, ProgramResultWordSaysHowTheProgramEnded) {
  attach();
  write_file(harness.workdir() / "door.id", "id\r\n");
  write_file(harness.workdir() / "testbbs.qwk", "packet bytes");
  const auto downloads = harness.workdir().parent_path() / "downloads";
  struct Case {
    const char* what;
    uint8_t service;
    const char* command;
    bool downloads_blocked;
    bool succeeds;
  } cases[] = {
      {"archiver that packs", 22, "zip other.qwk door.id", false, true},
      {"archiver with nothing to do", 22, "zip other.qwk qwk\\nothing.dat", false, false},
      {"console download", 15, "zmsend TESTBBS.qwk", false, true},
      {"console download that cannot be stored", 15, "zmsend TESTBBS.qwk", true, false},
  };
  for (const Case& c : cases) {
    std::filesystem::remove_all(downloads);
    if (c.downloads_blocked) write_file(downloads, "not a folder");
    if (c.service == 15) host::host_send(*link, wire::kAttachMailbox, link->attach_area, 22);
    ASSERT_NE(start(c.service, c.command, c.service == 15 ? 3 : 1), 0) << c.what;
    uint16_t task = service(19);
    wait_for(task);
    EXPECT_EQ(link->memory().read16(link->task_entry(task).plus(18)) == 0, c.succeeds) << c.what;
  }
}

TEST_F(Programs, UploadOnTheConsoleTakesTheNewestReplyPacket) {
  attach();
  auto uploads = harness.workdir().parent_path() / "uploads";
  std::filesystem::create_directories(uploads);
  write_file(uploads / "old.rep", "old");
  write_file(uploads / "NEW.REP", "new");
  std::filesystem::last_write_time(uploads / "old.rep", std::filesystem::file_time_type::clock::now() -
                                                            std::chrono::hours(1));
  host::host_send(*link, wire::kAttachMailbox, link->attach_area, 22);
  ASSERT_EQ(start(15, "zmrecv mail\\testbbs.rep", 3), 1);
  wait_for(service(19));
  EXPECT_EQ(read_file(harness.workdir() / "mail" / "testbbs.rep"), "new");
  // The packet taken goes to uploads/done (a number keeps an earlier one of the name), so that
  // the next upload takes the older one, not this again.
  EXPECT_FALSE(std::filesystem::exists(uploads / "NEW.REP"));
  EXPECT_EQ(read_file(uploads / "done" / "NEW.REP"), "new");
  write_file(uploads / "NEW.REP", "newer");
  host::host_send(*link, wire::kAttachMailbox, link->attach_area, 22);
  ASSERT_EQ(start(15, "zmrecv mail\\testbbs.rep", 3), 1);
  wait_for(service(19));
  EXPECT_EQ(read_file(uploads / "done" / "NEW.1.REP"), "newer");
  host::host_send(*link, wire::kAttachMailbox, link->attach_area, 22);
  ASSERT_EQ(start(15, "zmrecv mail\\testbbs.rep", 3), 1);
  wait_for(service(19));
  EXPECT_EQ(read_file(harness.workdir() / "mail" / "testbbs.rep"), "old");
}

TEST_F(Programs, ZmodemOverTheLineToARealReceiver) {
  int pair[2];
  testing_support::TempDir inbox;
  const pid_t receiver = start_real_receiver(pair, inbox.path());
  ASSERT_GT(receiver, 0);
  attach();
  std::string packet;
  for (int i = 0; i < 200000; ++i) packet += char(i * 7 + (i >> 8));
  write_file(harness.workdir() / "testbbs.qwk", packet);
  host::host_send(*link, wire::kAttachMailbox, link->attach_area, 22);
  ASSERT_EQ(start(15, "zmsend TESTBBS.qwk", 3), 1);
  const uint16_t task = service(19);
  wait_for(task);
  int status = 0;
  waitpid(receiver, &status, 0);
  close(pair[0]);
  EXPECT_EQ(read_file(inbox.path() / "testbbs.qwk"), packet);
  EXPECT_TRUE(logged("transfer sz testbbs.qwk (200000 bytes)"));
  EXPECT_EQ(link->memory().read16(link->task_entry(task).plus(18)), 0) << "sz ended with status 0";
}

// A receiver on the caller's side starts the moment its protocol is chosen, so its first header
// (a Zmodem header ends in CR) may reach the host before the sender runs, and a header it sends
// once more may come after the sender has ended.  Neither is a line for the door: the answer to
// the door's next question is the caller's own.
TEST_F(Programs, ReceiverHeadersAroundATransferAreNoLinesForTheDoor) {
  int pair[2];
  testing_support::TempDir inbox;
  const pid_t receiver = start_real_receiver(pair, inbox.path());
  ASSERT_GT(receiver, 0);
  attach();
  board::HostCore& core = harness.host().core();
  write_file(harness.workdir() / "testbbs.qwk", std::string(5000, 'q'));
  std::string answer;
  core.caller_input(0, "z\r\n");
  ASSERT_GE(host::host_input(*link, answer, 20, 60), 0);
  EXPECT_EQ(answer, "z");
  core.caller_input(0, std::string("**\x18" "B0100000023be50\r\x8a\x11"));  // ZRINIT
  host::host_command(*link, wire::code::transfer_start);
  host::host_send(*link, wire::kAttachMailbox, link->attach_area, 22);
  ASSERT_EQ(start(15, "zmsend TESTBBS.qwk", 3), 1);
  wait_for(service(19));
  core.caller_input(0, std::string("**\x18" "B0800000000022d\r\x8a"));  // ZFIN
  host::host_command(*link, wire::code::transfer_end);
  host::host_command(*link, wire::code::transfer_done);
  core.caller_input(0, "n\r");
  ASSERT_GE(host::host_input(*link, answer, 20, 60), 0);
  EXPECT_EQ(answer, "n");
  int status = 0;
  waitpid(receiver, &status, 0);
  close(pair[0]);
  EXPECT_EQ(read_file(inbox.path() / "testbbs.qwk"), std::string(5000, 'q'));
}

// A checksum Xmodem receiver asks for the first block with NAK, a control character the line
// editor has no use for.  Sent before the sender runs, it still reaches the sender, which starts
// at once instead of at the receiver's next asking many seconds on.
TEST_F(Programs, ReceiversFirstNakBeforeTheSenderRunsReachesIt) {
  int pair[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
  harness.host().caller().set_transfer_peer(pair[0]);
  attach();
  board::HostCore& core = harness.host().core();
  write_file(harness.workdir() / "testbbs.qwk", std::string(500, 'q'));
  std::string answer;
  core.caller_input(0, "x\r\n");
  ASSERT_GE(host::host_input(*link, answer, 20, 60), 0);
  core.caller_input(0, "\x15");
  host::host_send(*link, wire::kAttachMailbox, link->attach_area, 22);
  ASSERT_EQ(start(15, "xmsend C TESTBBS.qwk", 3), 1);
  const uint16_t task = service(19);
  std::string got;
  for (auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
       got.empty() && std::chrono::steady_clock::now() < until;) {
    host::host_yield(*link);
    char buf[256];
    ssize_t r = recv(pair[1], buf, sizeof buf, MSG_DONTWAIT);
    if (r > 0) got.assign(buf, size_t(r));
  }
  ASSERT_FALSE(got.empty()) << "the sender never sent its first block";
  EXPECT_EQ(got[0], '\x01') << "a block begins with SOH";
  harness.host().caller().set_connected(false);  // the caller hangs up: the sender is stopped
  core.caller_gone(0);
  wait_for(task);
  close(pair[0]);
  close(pair[1]);
}

TEST(ProgramsCarrier, CarrierLostDuringATransferEndsTheDoorWithoutClosingCommands) {
  DoorHarness h(host::kBuild70);
  int pair[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
  // The caller's side never answers: the sender waits until the line drops.
  h.host().caller().set_transfer_peer(pair[0]);
  testing_support::add_caller_email(h);
  for (const char* a : {"d", "y", "n", "n", "n", "z"}) h.host().type(a);
  h.host().hangup(2000);
  auto r = h.run({"/zip"});
  EXPECT_EQ(r.status, 6);  // the caller hung up
  auto trace = h.command_trace();
  auto start = std::find(trace.rbegin(), trace.rend(), "node:23");
  ASSERT_NE(start, trace.rend());
  EXPECT_EQ(start, trace.rbegin()) << "nothing may follow the transfer's start";
  bool sent = false;
  for (const auto& line : h.host().log().lines()) sent = sent || line.find("transfer sz testbbs.qwk") != std::string::npos;
  EXPECT_TRUE(sent) << "the transfer program ran";
  EXPECT_EQ(r.screen.find("Set High Msg Pointers"), std::string::npos);
  EXPECT_EQ(h.host().mail()->email_from("Sysop", 0)->state, 1);  // pointers untouched
  close(pair[0]);
  close(pair[1]);
}

}  // namespace
