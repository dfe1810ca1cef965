// Hostile uploads: archives that lie about their sizes, encrypted or overfull archives, padded
// packets, and the programs the host starts for them (their session, their time, their end).
#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "board/archive/unzip_capped.h"
#include "tests/support/door_harness.h"
#include "host/attach.h"
#include "host/console.h"
#include "host/link.h"
#include "rep/upload.h"
#include "util/zip_listing.h"
#include "tests/support/rep_packet.h"
#include "upload_fixture.h"
#include "util/le.h"
#include "tests/support/zip_writer.h"

using testing_support::DoorHarness;
using testing_support::names_in;
using testing_support::TempDir;
using testing_support::read_file;
using testing_support::write_file;
using upload_test::kE;
using upload_test::Reply;
using upload_test::email_to;
namespace fs = std::filesystem;

namespace {

int run(const std::string& command) { return std::system(command.c_str()); }

using testing_support::quoted;

// Bytes under `dir`, hidden directories included.
uint64_t bytes_under(const fs::path& dir) {
  uint64_t total = 0;
  std::error_code ec;
  for (fs::recursive_directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code e2;
    if (!it->is_symlink(e2) && it->is_regular_file(e2)) total += it->file_size(e2);
  }
  return total;
}

// An archive made by the zip program of `files` (name, bytes) in `dir`; `options` go to zip.
std::string real_zip(const fs::path& dir, const std::vector<std::pair<std::string, std::string>>& files,
                     const std::string& options = "") {
  fs::path work = dir / "zip-work";
  fs::create_directories(work);
  std::string names;
  for (const auto& [name, bytes] : files) {
    write_file(work / name, bytes);
    names += " '" + name + "'";
  }
  EXPECT_EQ(run("cd " + quoted(work) + " && zip -q -X " + options + " out.zip" + names), 0) << "zip must be installed";
  std::string out = read_file(work / "out.zip");
  fs::remove_all(work);
  return out;
}

// A zip bomb: `size` zeros deflated by the zip program, whose headers say the entry is 10 bytes.
std::string zip_bomb(const fs::path& dir, const std::string& name, uint64_t size) {
  fs::path work = dir / "bomb-work";
  fs::create_directories(work);
  EXPECT_EQ(run("cd " + quoted(work) + " && head -c " + std::to_string(size) + " /dev/zero > '" + name +
                "' && zip -q -X bomb.zip '" + name + "'"),
            0)
      << "zip must be installed";
  std::string z = read_file(work / "bomb.zip");
  fs::remove_all(work);
  auto* b = reinterpret_cast<uint8_t*>(z.data());
  uint32_t cd = util::get32(b + z.size() - 22 + 16);
  util::put32(b + 22, 10);       // the local header's unpacked size
  util::put32(b + cd + 24, 10);  // the central directory's
  return z;
}

std::string padded(std::string bytes) {
  if (bytes.size() % 128) bytes.append(128 - bytes.size() % 128, '\x1A');
  return bytes;
}

class Hostile : public upload_test::UploadFixture {
 protected:
  bool logged(const std::string& what) {
    for (const auto& l : h.host().log().lines())
      if (l.find(what) != std::string::npos) return true;
    return false;
  }
};

// The archive's headers say 10 bytes; its entry inflates to 40 MiB.  The unpack stops at the
// door's limit while it writes: "mail" never holds more than the limit, and nothing is kept.
TEST_F(Hostile, ZipBombStopsAtTheLimitWhileItIsWritten) {
  const uint64_t limit = 1u << 20;
  const std::string bomb = zip_bomb(h.workdir().parent_path(), "TESTBBS.MSG", 40u << 20);
  ASSERT_LT(bomb.size(), 100000u);
  run::Door& d = start({"/unpack=1"});
  uint64_t most = 0;
  h.host().on_clock_moved = [&] { most = std::max(most, bytes_under(mail_dir())); };
  upload(bomb);
  h.host().type("z");
  rep::rep_upload(d);
  h.host().on_clock_moved = nullptr;
  // Only the packet itself was ever in "mail" besides what the unpacker wrote.
  EXPECT_LE(most, limit + bomb.size());
  EXPECT_TRUE(shown("The archive unpacks to more than 1048576 bytes; unpacking was stopped and nothing was kept.\r\n"))
      << screen();
  EXPECT_TRUE(shown("ZIP corrupt. No 'mail\\*.msg' file\r\n"));
  EXPECT_TRUE(names_in(mail_dir()).empty());
  EXPECT_TRUE(logged("(the host's unpacker, at most 1048576 bytes)"));
}

// The host's limit holds when the door asks for more, and Info-ZIP unzip may be chosen instead,
// each of its files held to the limit.
TEST_F(Hostile, BoardLimitAndInfoZipUnzip) {
  for (const char* unpacker : {"host", "unzip"}) {
    SCOPED_TRACE(unpacker);
    DoorHarness fresh(host::kBuild70);
    fresh.options().settings.unpacker = unpacker;
    fresh.options().settings.unpack_limit_mib = 1;
    run::Door& d = fresh.start();  // the door's own limit: 64 MiB
    fs::path mail = fresh.workdir() / "mail";
    write_file(mail / "t.rep", zip_bomb(fresh.workdir().parent_path(), "TESTBBS.MSG", 8u << 20));
    uint64_t most = 0;
    fresh.host().on_clock_moved = [&] { most = std::max(most, bytes_under(mail)); };
    EXPECT_EQ(rep::rep_unpack(d, "t.rep"), 0);
    fresh.host().on_clock_moved = nullptr;
    EXPECT_LE(most, (1u << 20) + 100000u);
    EXPECT_TRUE(names_in(mail).empty());
  }
}

TEST(UnzipCapped, FlatEntriesWithinTheLimitAndRefusals) {
  TempDir dir;
  fs::path target = dir.path() / "out";
  fs::create_directories(target);
  std::string said;
  auto say = [&](std::string_view t) { said += t; };

  write_file(dir.path() / "ok.zip", upload_test::zip_bytes({{"../../up.txt", "12345"}, {"a/b/c.txt", "67"}, {"dir/", ""}}));
  board::UnzipResult r = board::unzip_capped(dir.path() / "ok.zip", target, 7, say);
  EXPECT_EQ(r.status, board::UnzipStatus::unpacked);
  EXPECT_EQ(r.bytes, 7u);
  EXPECT_EQ(names_in(target), (std::vector<std::string>{"c.txt", "up.txt"}));
  EXPECT_EQ(read_file(target / "up.txt"), "12345");
  EXPECT_NE(said.find("  inflating: " + (target / "up.txt").string() + "\r\n"), std::string::npos);
  fs::remove_all(target);
  fs::create_directories(target);

  struct Case {
    const char* what;
    std::string bytes;
    uint64_t limit;
    board::UnzipStatus status;
    const char* line;
  };
  const Case cases[] = {
      {"one byte over", upload_test::zip_bytes({{"a", "12345"}, {"b", "67"}}), 6, board::UnzipStatus::too_large,
       "The archive unpacks to more than 6 bytes; unpacking was stopped and nothing was kept.\r\n"},
      {"a link", upload_test::zip_bytes({{"a", "x"}, {"l", "/etc/passwd", true, 0}}), 100, board::UnzipStatus::link,
       "t.zip holds a symbolic link; it was not unpacked.\r\n"},
      {"encrypted", real_zip(dir.path(), {{"TESTBBS.MSG", "secret"}}, "-P word"), 100,
       board::UnzipStatus::encrypted, "t.zip holds encrypted entries; it was not unpacked.\r\n"},
      {"not an archive", "plain text", 100, board::UnzipStatus::not_an_archive,
       "t.zip is not an archive that can be unpacked.\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    said.clear();
    write_file(dir.path() / "t.zip", c.bytes);
    EXPECT_EQ(board::unzip_capped(dir.path() / "t.zip", target, c.limit, say).status, c.status);
    EXPECT_NE(said.find(c.line), std::string::npos) << said;
    EXPECT_TRUE(names_in(target).empty());
  }
}

TEST_F(Hostile, EncryptedAndOverfullArchivesAreRefusedFromTheirDirectory) {
  std::vector<upload_test::ZipEntry> many;
  for (int i = 0; i < 1001; ++i) many.push_back({"F" + std::to_string(i), "x"});
  struct Case {
    const char* what;
    std::string bytes;
    const char* line;
  };
  const Case cases[] = {
      {"encrypted", real_zip(h.workdir().parent_path(), {{"TESTBBS.MSG", upload_test::rep_bytes("TESTBBS", {})}}, "-P pw"),
       "mail\\t.rep holds encrypted entries, which the door cannot unpack; it was removed.\r\n"},
      {"1001 entries", upload_test::zip_bytes(many),
       "mail\\t.rep holds 1001 entries, more than the 1000 a reply packet may; it was removed.\r\n"},
  };
  run::Door& d = start();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    write_file(mail_dir() / "t.rep", c.bytes);
    EXPECT_EQ(rep::rep_unpack(d, "t.rep"), 0);
    EXPECT_TRUE(shown(c.line)) << screen();
    EXPECT_TRUE(names_in(mail_dir()).empty());
  }
  EXPECT_FALSE(logged("running"));
}

// Xmodem pads the packet to whole blocks of 128 bytes with 0x1A.
TEST_F(Hostile, PaddedReplyPacketIsPosted) {
  const std::string msg = upload_test::rep_bytes("TESTBBS", {email_to("Ann", "padded", "text" + kE)});
  for (const char* options : {"", "-z"}) {
    SCOPED_TRACE(options);
    DoorHarness fresh(host::kBuild70);
    run::Door& d = fresh.start();
    std::string rep = real_zip(fresh.workdir().parent_path(), {{"TESTBBS.MSG", msg}, {"DOOR.ID", "x"}});
    if (*options) {
      // zip -z reads the archive's comment from standard input.
      fs::path work = fresh.workdir().parent_path() / "c";
      fs::create_directories(work);
      write_file(work / "c.zip", rep);
      ASSERT_EQ(run("cd " + quoted(work) + " && echo 'a comment' | zip -q -z c.zip"), 0);
      rep = read_file(work / "c.zip");
    }
    ASSERT_NE(rep.size() % 128, 0u);
    util::ZipListing l = util::zip_listing(padded(rep), 0, padded(rep).size());
    EXPECT_TRUE(l.readable);
    EXPECT_EQ(l.entries, 2u);
    fs::create_directories(fresh.options().settings.dir / "uploads");
    write_file(fresh.options().settings.dir / "uploads" / "TESTBBS.REP", padded(rep));
    fresh.host().type("x");
    rep::rep_upload(d);
    auto email = fresh.host().mail()->list_email("Ann");
    ASSERT_EQ(email.size(), 1u) << fresh.host().screen();
    EXPECT_EQ(email[0].subject, "padded");
  }
}

// Programs the host starts for an archiver line, played by a script put first on PATH.
class HostPrograms : public ::testing::Test {
 protected:
  HostPrograms() {
    old_path_ = std::getenv("PATH");
    setenv("PATH", (bin_.path().string() + ":" + old_path_).c_str(), 1);
    h.options().settings.unpacker = "unzip";
  }
  ~HostPrograms() override { setenv("PATH", old_path_.c_str(), 1); }

  void fake_unzip(const std::string& body) {
    write_file(bin_.path() / "unzip", "#!/bin/sh\n" + body + "\n");
    fs::permissions(bin_.path() / "unzip", fs::perms::owner_all);
  }
  host::HostLink& attach() {
    link = &h.attach_link();
    line = link->alloc(256);
    out = link->alloc(1025);
    return *link;
  }
  uint16_t start_archiver(const std::string& command) {
    link->memory().write_text(line, 256, command);
    wire::Registers r;
    r.set_ah(22);
    r.es = line.segment;
    r.bx = line.offset;
    r.cx = 2;
    r.dx = 1;
    link->ints().int86(wire::kHostInterrupt, r);
    if (r.ax == 0) return 0;
    wire::Registers q;
    q.set_ah(19);
    link->ints().int86(wire::kHostInterrupt, q);
    return q.ax;
  }
  bool ended(uint16_t task) { return link->memory().read16(link->task_entry(task).plus(16)) == 0xFFFF; }
  bool succeeded(uint16_t task) { return link->memory().read16(link->task_entry(task).plus(18)) == 0; }
  void wait_for(uint16_t task) {
    for (int turn = 0; turn < 100000 && !ended(task); ++turn) host::host_yield(*link);
    EXPECT_TRUE(ended(task)) << "the program did not end";
  }
  bool logged(const std::string& what) {
    for (const auto& l : h.host().log().lines())
      if (l.find(what) != std::string::npos) return true;
    return false;
  }
  // Whether the process is gone (or only waits to be reaped).
  static bool gone(pid_t pid) {
    for (int i = 0; i < 200; ++i) {
      std::string text = read_file("/proc/" + std::to_string(pid) + "/stat");
      size_t close = text.rfind(')');
      if (text.empty() || (close != std::string::npos && text.substr(close + 2, 1) == "Z")) return true;
      usleep(10000);
    }
    return false;
  }
  pid_t read_pid(const std::string& name) {
    for (int i = 0; i < 500; ++i) {
      std::string text = read_file(bin_.path() / name);
      if (!text.empty() && text.back() == '\n') return pid_t(std::stol(text));
      usleep(10000);
    }
    return -1;
  }

  TempDir bin_;
  std::string old_path_;
  DoorHarness h{host::kBuild70};
  host::HostLink* link = nullptr;
  wire::FarPtr line, out;
};

// A program runs in a session of its own without a terminal, reading nothing.
TEST_F(HostPrograms, ProgramHasASessionOfItsOwnAndNoTerminal) {
  // /proc/PID/stat: field 5 is the process group, field 6 the session.
  fake_unzip("cut -d' ' -f5,6 /proc/$$/stat > " + quoted(bin_.path() / "ids") + "; echo $$ >> " +
             quoted(bin_.path() / "ids") + "; if tty -s; then echo tty; fi >> " + quoted(bin_.path() / "ids") +
             "; cat > " + quoted(bin_.path() / "input"));
  attach();
  uint16_t task = start_archiver("unzip mail\\t.rep -d mail");
  ASSERT_NE(task, 0);
  wait_for(task);
  std::string ids = read_file(bin_.path() / "ids");
  std::istringstream words(ids);
  long sid = 0, pgid = 0, pid = 0;
  words >> pgid >> sid >> pid;
  EXPECT_EQ(sid, pid) << ids;
  EXPECT_EQ(pgid, pid) << ids;
  EXPECT_EQ(ids.find("tty"), std::string::npos) << ids;
  EXPECT_EQ(read_file(bin_.path() / "input"), "");
}

// An archiver past the board's time limit is stopped with everything it started, and logged.
TEST_F(HostPrograms, ArchiverPastTheTimeLimitIsStopped) {
  h.options().settings.archiver_time_limit = 2;
  fake_unzip("sleep 1000 & echo $! > " + quoted(bin_.path() / "child") + "; wait");
  attach();
  uint16_t task = start_archiver("unzip mail\\t.rep -d mail");
  ASSERT_NE(task, 0);
  pid_t child = read_pid("child");
  ASSERT_GT(child, 0);
  wait_for(task);
  EXPECT_FALSE(succeeded(task));
  EXPECT_TRUE(logged("(unzip) was stopped: it ran longer than 2 seconds"));
  EXPECT_TRUE(gone(child));
}

// When the door's task ends, the programs it started end with it.
TEST_F(HostPrograms, ProgramsEndWithTheDoorThatStartedThem) {
  fake_unzip("sleep 1000 & echo $! > " + quoted(bin_.path() / "child") + "; wait");
  attach();
  ASSERT_NE(start_archiver("unzip mail\\t.rep -d mail"), 0);
  pid_t child = read_pid("child");
  ASSERT_GT(child, 0);
  h.host().door_ended();
  for (int i = 0; i < 500 && h.host().core().programs_running(); ++i) {
    usleep(10000);
    h.host().core().pump_programs();
  }
  EXPECT_FALSE(h.host().core().programs_running());
  EXPECT_TRUE(logged("(unzip) was stopped: the task that started it ended"));
  EXPECT_TRUE(gone(child));
}

// A real Zmodem sender on the caller's side of the line sends `bytes` to the host's receiver.
class Receiving : public HostPrograms {
 protected:
  void send(const std::string& bytes) {
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair_), 0);
    write_file(outbox_.path() / "upload.rep", bytes);
    sender_ = fork();
    if (sender_ == 0) {
      dup2(pair_[1], 0);
      dup2(pair_[1], 1);
      close(pair_[0]);
      close(pair_[1]);
      if (chdir(outbox_.path().c_str()) != 0) _exit(1);
      execlp("sz", "sz", "-b", "-q", "upload.rep", nullptr);
      _exit(127);
    }
    close(pair_[1]);
    h.host().caller().set_transfer_peer(pair_[0]);
    attach();
    host::host_send(*link, wire::kAttachMailbox, link->attach_area, 22);
    link->memory().write_text(line, 256, "zmrecv mail\\testbbs.rep");
    wire::Registers r;
    r.set_ah(15);
    r.es = line.segment;
    r.bx = line.offset;
    r.cx = 3;
    r.dx = 1;
    link->ints().int86(wire::kHostInterrupt, r);
    ASSERT_EQ(r.ax, 1);
    wire::Registers q;
    q.set_ah(19);
    link->ints().int86(wire::kHostInterrupt, q);
    task_ = q.ax;
  }
  ~Receiving() override {
    if (sender_ > 0) {
      kill(sender_, SIGKILL);
      waitpid(sender_, nullptr, 0);
    }
    if (pair_[0] >= 0) close(pair_[0]);
  }
  fs::path stored() { return h.workdir() / "mail" / "testbbs.rep"; }

  TempDir outbox_;
  int pair_[2] = {-1, -1};
  pid_t sender_ = -1;
  uint16_t task_ = 0;
};

std::string noise(size_t size) {
  std::string out(size, '\0');
  uint32_t x = 12345;
  for (char& c : out) c = char((x = x * 1103515245 + 12345) >> 16);
  return out;
}

// A whole upload takes the door's name, and a link someone left under that name in the door's
// folder is replaced, not written through.
TEST_F(Receiving, TheUploadReplacesALinkUnderTheDoorsName) {
  TempDir elsewhere;
  const fs::path target = elsewhere.path() / "kept.txt";
  write_file(target, "not the caller's");
  fs::create_directories(stored().parent_path());
  fs::create_symlink(target, stored());
  const std::string upload = noise(300000);
  send(upload);
  wait_for(task_);
  EXPECT_TRUE(succeeded(task_));
  EXPECT_FALSE(fs::is_symlink(stored()));
  EXPECT_TRUE(read_file(stored()) == upload);
  EXPECT_TRUE(read_file(target) == "not the caller's");  // the link's target is untouched
  EXPECT_TRUE(fs::is_empty(h.options().settings.dir / "tmp"));
}

// More than the board takes: the receiver is stopped, the caller told, and nothing is kept.
TEST_F(Receiving, UploadPastTheReceiveLimitIsStopped) {
  h.options().settings.receive_limit_mib = 1;
  send(noise(3u << 20));
  wait_for(task_);
  EXPECT_FALSE(succeeded(task_));
  EXPECT_FALSE(fs::exists(stored()));
  EXPECT_TRUE(fs::is_empty(h.options().settings.dir / "tmp"));
  EXPECT_TRUE(logged("the transfer was incomplete ("));
  EXPECT_NE(h.host().screen().find("\r\nThe upload is larger than the 1048576 bytes this board takes; the transfer was "
                                   "stopped.\r\n"),
            std::string::npos)
      << h.host().screen();
}

// A receiver stopped mid-transfer (the caller hung up) is logged as incomplete, and its part of
// a file is not stored.
TEST_F(Receiving, ReceiverStoppedMidTransferKeepsNothing) {
  bool hung_up = false;
  h.host().on_clock_moved = [&] {
    if (!hung_up && bytes_under(h.options().settings.dir / "tmp") > 100000) {
      hung_up = true;
      h.host().caller().set_connected(false);
      h.host().core().caller_gone(0);
    }
  };
  send(noise(3u << 20));
  wait_for(task_);
  h.host().on_clock_moved = nullptr;
  ASSERT_TRUE(hung_up);
  EXPECT_FALSE(succeeded(task_));
  EXPECT_FALSE(fs::exists(stored()));
  EXPECT_TRUE(logged("the transfer was incomplete ("));
  EXPECT_FALSE(logged("received "));
}

}  // namespace
