// The sample board's network with crashmail set up by scripts/crashmail-setup, over several
// rounds: the uplink's messages are tossed in, the caller's [D] brings each once, his reply
// posted with [U] lies above 1.msg until crashmail's SCAN exports it (once, with the door's tear
// and origin lines and the board's address), and crashmaint's MAINT trims the area between rounds.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <map>
#include <random>
#include <set>

#include "crashmail.h"
#include "tests/support/door_harness.h"
#include "tests/support/packet_records.h"
#include "tests/support/rep_packet.h"

namespace {

using namespace tosser_test;

constexpr int kRounds = 4;
constexpr int kUplinkPerRound = 3;
constexpr int kKeep = 5;
constexpr int kHostKills = 6;  // crashmaint keeps this many messages of the area

class RoundTrip : public ::testing::Test {
 protected:
  void SetUp() override {
    REQUIRE_CRASHMAIL();
    int status = -1;
    std::string out = shell(std::string(ZELVIC_HOST) + " init " + sh_quote(board()) + " 2>&1", &status);
    ASSERT_EQ(status, 0) << out;
    out = shell(std::string(CRASHMAIL_SETUP) + " " + sh_quote(board()) + " --keep " + std::to_string(kKeep) + " 2>&1",
                &status);
    ASSERT_EQ(status, 0) << out;
    ASSERT_NE(read_file(board() / "board.toml").find("/busy=C:\\CRASHMAIL\\CRASHMAIL.PREFS.BUSY"), std::string::npos);
    cm = Crashmail(board() / "crashmail" / "crashmail.prefs");
    std::string prefs = read_file(cm.prefs());
    ASSERT_NE(prefs.find("AREA \"ZELVIC_CHAT\" 1:234/56 MSG \"" + chat().string() + "\""), std::string::npos) << prefs;
    ASSERT_NE(prefs.find("MSG_HIGHWATER"), std::string::npos);
  }
  fs::path board() const { return dir.path() / "board"; }
  fs::path chat() const { return board() / "fidonet" / "chat"; }
  std::string local(const std::string& keys) {
    return shell("printf '" + keys + "' | timeout 60 " + ZELVIC_HOST + " local " + sh_quote(board()) + " 2>&1");
  }
  // [D] of the echo network only, pointers set: the subjects of its ZELVIC_CHAT messages.
  std::vector<std::string> download() {
    fs::remove_all(board() / "downloads");
    fs::create_directories(board() / "downloads");
    std::string screen = local("d\\rn\\rn\\rn\\rn\\ry\\rz\\rn\\ry\\rq\\r");
    EXPECT_NE(screen.find("Setting Zelvic Echo Net High Msg Read"), std::string::npos) << screen;
    const fs::path unpacked = dir.path() / "unpacked";
    fs::remove_all(unpacked);
    fs::create_directories(unpacked);
    shell("cd " + sh_quote(unpacked) + " && unzip -q " + sh_quote(board() / "downloads" / "zelvic.qwk"));
    std::vector<std::string> subjects;
    for (const auto& r : echo_test::records(testing_support::read_file(unpacked / "messages.dat"), 2))
      if (r.header.conference == 65) subjects.push_back(echo_test::trimmed(r.header.subject));
    return subjects;
  }
  // The caller's reply packet in uploads/: one reply in ZELVIC_CHAT, and one in LINUX_TALK too.
  void put_reply_packet(const std::string& subject, bool squish_too = false, const std::string& text = "",
                        const std::string& reference = "") {
    upload_test::Reply r;
    r.conference = 65;
    r.subject = subject;
    r.text = "An answer from the board." + upload_test::kE + text;
    r.reference = reference;
    std::vector<upload_test::Reply> replies{r};
    if (squish_too) {
      r.conference = 66;
      replies.push_back(r);
    }
    const fs::path work = dir.path() / "rep";
    fs::remove_all(work);
    fs::create_directories(work);
    testing_support::write_file(work / "ZELVIC.MSG", upload_test::rep_bytes("ZELVIC", replies));
    fs::remove_all(board() / "uploads");
    fs::create_directories(board() / "uploads");
    shell("cd " + sh_quote(work) + " && zip -q " + sh_quote(board() / "uploads" / "zelvic.rep") + " ZELVIC.MSG");
  }
  std::string upload(const std::string& subject) {
    put_reply_packet(subject);
    return local("u\\rz\\rq\\r");
  }
  uint16_t tosser_mark() { return stored_reply_to(read_file(chat() / "1.msg")); }
  std::map<int, std::string> area_files() {
    std::map<int, std::string> out;
    for (const auto& e : fs::directory_iterator(chat())) {
      const std::string name = e.path().filename().string();
      if (name.size() > 4 && name.substr(name.size() - 4) == ".msg" && std::isdigit(static_cast<unsigned char>(name[0])))
        out[std::stoi(name)] = read_file(e.path());
    }
    return out;
  }

  testing_support::TempDir dir;
  Crashmail cm;
};

TEST_F(RoundTrip, EveryMessageOnceEachWayOverSeveralRounds) {
  std::map<std::string, int> to_caller, to_uplink;
  std::set<std::string> sent_up, sent_down;
  for (const auto& s : download()) ++to_caller[s];  // the sample messages
  for (int round = 1; round <= kRounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    for (int k = 1; k <= kUplinkPerRound; ++k) {
      const std::string subject = "Uplink r" + std::to_string(round) + " m" + std::to_string(k);
      cm.uplink_message("ZELVIC_CHAT", subject, "Text of " + subject);
      sent_down.insert(subject);
    }
    int status = -1;
    std::string out = cm.run("TOSS", &status);
    ASSERT_EQ(status, 0) << out;
    ASSERT_TRUE(fs::is_empty(board() / "crashmail" / "inbound")) << out;

    // The door neither moves 1.msg nor is misled by it; the tosser's mark stays below the tossed.
    const std::string mark_file = read_file(chat() / "1.msg");
    for (const auto& s : download()) ++to_caller[s];
    const std::string reply = "Door reply r" + std::to_string(round);
    std::string screen = upload(reply);
    ASSERT_NE(screen.find("Zelvic Echo Net Msg - ZELVIC_CHAT"), std::string::npos) << screen;
    sent_up.insert(reply);
    EXPECT_EQ(read_file(chat() / "1.msg"), mark_file);
    // The reply lies above the tosser's mark until it is exported.
    auto files = area_files();
    ASSERT_FALSE(files.empty());
    EXPECT_EQ(stored_subject(files.rbegin()->second), reply);
    EXPECT_GT(files.rbegin()->first, tosser_mark());
    EXPECT_FALSE(fs::exists(board() / "crashmail" / "crashmail.prefs.busy"));

    out = cm.run("SCAN", &status);
    ASSERT_EQ(status, 0) << out;
    EXPECT_EQ(tosser_mark(), area_files().rbegin()->first) << out;
    for (const Packet& p : cm.take_packets()) {
      EXPECT_TRUE(p.whole);
      EXPECT_EQ(p.orig_node, 56);
      EXPECT_EQ(p.orig_net, 234);
      EXPECT_EQ(p.dest_node, 1);
      for (const PacketMessage& m : p.messages) {
        ++to_uplink[m.subject];
        EXPECT_EQ(m.from, "Sysop");
        EXPECT_EQ(m.orig_node, 56);
        EXPECT_EQ(m.text.rfind("AREA:ZELVIC_CHAT\r", 0), 0u) << m.text;
        EXPECT_NE(m.text.find("An answer from the board.\r"), std::string::npos) << m.text;
        // Every line ends with a CR alone: no LF of the door's reaches the network.
        EXPECT_NE(m.text.find("\r--- ZelvicQWK V2.17n\r * Origin: Zelvic Sample Board, Springfield - (1:234/56)\r"),
                  std::string::npos)
            << m.text;
        EXPECT_EQ(m.text.find('\n'), std::string::npos) << m.text;
      }
    }
    // A second scan finds nothing new.
    out = cm.run("SCAN", &status);
    EXPECT_TRUE(cm.take_packets().empty()) << out;

    // Old messages go, without renumbering; the marks are left alone.
    const uint16_t mark = tosser_mark();
    out = cm.maint(&status);
    ASSERT_EQ(status, 0) << out;
    EXPECT_LE(area_files().size(), size_t(kKeep) + 1);
    EXPECT_EQ(tosser_mark(), mark);
    EXPECT_TRUE(fs::exists(chat() / "zelvic.msg"));
  }
  for (const auto& s : download()) ++to_caller[s];  // the last round's news

  for (const auto& s : sent_down) EXPECT_EQ(to_caller[s], 1) << s;
  for (const auto& s : sent_up) EXPECT_EQ(to_uplink[s], 1) << s;
  for (const auto& [s, n] : to_caller) EXPECT_EQ(n, 1) << s;
  EXPECT_EQ(to_uplink.size(), sent_up.size());  // nothing tossed in went back up
}

// The door's replies carry a MSGID of their own, so the uplink's crashmail knows a packet of
// them that the network delivers twice: the second copy goes to its BAD area as a dupe, and its
// echo area holds each reply once.  A reply to a message with a MSGID carries REPLY; the MSGID a
// caller wrote into his text is no control line of the exported message.
TEST_F(RoundTrip, APacketDeliveredTwiceIsCaughtByTheUplinksDupeCheck) {
  cm.uplink_message("ZELVIC_CHAT", "With a MSGID", "The uplink asks.", true);
  int status = -1;
  std::string out = cm.run("TOSS", &status);
  ASSERT_EQ(status, 0) << out;
  int parent = 0;
  std::string parent_msgid;
  for (const auto& [n, bytes] : area_files())
    if (stored_subject(bytes) == "With a MSGID") {
      parent = n;
      const size_t at = bytes.find("\x01MSGID: ");
      ASSERT_NE(at, std::string::npos);
      parent_msgid = bytes.substr(at + 8, bytes.find('\r', at) - at - 8);
    }
  ASSERT_GT(parent, 0);

  put_reply_packet("Re: With a MSGID", false, "\x01MSGID: 1:234/99 00000001" + upload_test::kE, std::to_string(parent));
  std::string screen = local("u\\rz\\rq\\r");
  ASSERT_NE(screen.find("Zelvic Echo Net Msg - ZELVIC_CHAT"), std::string::npos) << screen;
  out = cm.run("SCAN", &status);
  ASSERT_EQ(status, 0) << out;
  const std::vector<std::string> packets = cm.take_packet_files();
  ASSERT_EQ(packets.size(), 1u) << out;
  const Packet p = parse_packet(packets[0]);
  ASSERT_EQ(p.messages.size(), 1u);
  const std::string& text = p.messages[0].text;
  const size_t msgid = text.find("\x01MSGID: 1:234/56 ");
  ASSERT_NE(msgid, std::string::npos) << text;
  EXPECT_EQ(text.find("\x01MSGID:", msgid + 1), std::string::npos) << text;
  EXPECT_NE(text.find("\r\x01REPLY: " + parent_msgid + "\r"), std::string::npos) << text;
  EXPECT_NE(text.find("\r\x01" "CHRS: CP437 2\r"), std::string::npos) << text;
  EXPECT_NE(text.find("\r@MSGID: 1:234/99 00000001\r"), std::string::npos) << text;
  EXPECT_EQ(text.find('\n'), std::string::npos) << text;

  // The uplink, 1:234/1, takes the packet, and then the same packet once more.
  const fs::path up_dir = dir.path() / "uplink";
  const fs::path up_chat = up_dir / "chat";
  fs::create_directories(up_chat);
  Crashmail up;
  up.configure(up_dir, {{"ZELVIC_CHAT", up_chat}}, 0, "1:234/1", "1:234/56");
  auto holding = [](const fs::path& area) {
    int n = 0;
    for (const auto& e : fs::directory_iterator(area))
      if (stored_subject(read_file(e.path())) == "Re: With a MSGID") ++n;
    return n;
  };
  for (const char* name : {"00000001.pkt", "00000002.pkt"}) {
    SCOPED_TRACE(name);
    testing_support::write_file(up_dir / "inbound" / name, packets[0]);
    out = up.run("TOSS", &status);
    ASSERT_EQ(status, 0) << out;
    EXPECT_TRUE(fs::is_empty(up_dir / "inbound")) << out;
    EXPECT_EQ(holding(up_chat), 1) << out;
  }
  EXPECT_EQ(holding(up_dir / "bad"), 1) << read_file(up_dir / "crashmail.log");
}

// The host killed at a random moment of an upload, a bounded number of times: the area and the
// base stay readable by crashmail and squish-check, nothing there changes but for whole replies.
TEST_F(RoundTrip, TheHostKilledDuringAnUploadLeavesTheAreasWhole) {
  const fs::path keys = dir.path() / "keys";
  testing_support::write_file(keys, "u\rz\rq\r");
  auto start_upload = [&] {
    pid_t pid = ::fork();
    if (pid == 0) {
      ::setpgid(0, 0);
      int in = ::open(keys.c_str(), O_RDONLY);
      int out = ::open("/dev/null", O_WRONLY);
      ::dup2(in, 0);
      ::dup2(out, 1);
      ::dup2(out, 2);
      ::execl(ZELVIC_HOST, ZELVIC_HOST, "local", board().c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::setpgid(pid, pid);
    return pid;
  };
  // Waits until the host and the door it ran are gone (bounded), then ends what is left.
  auto reap = [](pid_t pid) {
    ::waitpid(pid, nullptr, 0);
    for (int i = 0; i < 200 && ::kill(-pid, 0) == 0; ++i) ::usleep(50 * 1000);
    if (::kill(-pid, 0) == 0) ::kill(-pid, SIGKILL);
  };
  auto before = area_files();
  put_reply_packet("timed", true);
  // The kills fall over the time until the reply is there, and a little past it.
  auto t0 = std::chrono::steady_clock::now();
  pid_t timed = start_upload();
  for (int i = 0; i < 2000 && area_files().size() == before.size(); ++i) ::usleep(5 * 1000);
  const int64_t span =
      std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - t0).count() * 3 / 2;
  reap(timed);
  ASSERT_GT(area_files().size(), before.size());

  std::mt19937 random(1224);
  for (int k = 0; k < kHostKills; ++k) {
    SCOPED_TRACE("kill " + std::to_string(k));
    before = area_files();
    put_reply_packet("host killed " + std::to_string(k), true);
    pid_t pid = start_upload();
    ::usleep(useconds_t(std::uniform_int_distribution<int64_t>(0, span)(random)));
    ::kill(pid, SIGKILL);
    reap(pid);
    for (const auto& [n, bytes] : area_files()) {
      if (before.count(n)) {
        EXPECT_EQ(bytes, before[n]) << n;
        continue;
      }
      EXPECT_TRUE(ends_with(bytes, std::string(" * Origin: Zelvic Sample Board, Springfield - (1:234/56)\r") + '\0'))
          << n << " is not whole";
    }
    int status = -1;
    std::string out = shell(std::string(SQUISH_CHECK_TOOL) + " " + sh_quote(board() / "fidonet" / "linux") + " 2>&1", &status);
    EXPECT_EQ(status, 0) << out;
  }
  std::map<std::string, int> exported;
  std::string out;
  ASSERT_NO_FATAL_FAILURE(cm.scan(exported, out));
  std::map<std::string, int> posted;
  for (const auto& [n, bytes] : area_files())
    if (n >= 5) ++posted[stored_subject(bytes)];
  EXPECT_EQ(exported, posted) << out;
  EXPECT_GE(posted["timed"], 1);
}

}  // namespace
