// Many callers in the door at once on a board whose nodes have folders of their own: the real
// host serves sixteen telnet callers at the same time, each downloading a packet by Zmodem and
// uploading a reply packet with e-mail, a folder reply and replies into both echo areas.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <sstream>
#include <thread>

#include "board/data/mail_store.h"
#include "squish/kit.h"
#include "tests/support/serve_fixture.h"
#include "tests/support/rep_packet.h"
#include "tests/support/zip_writer.h"
#include "util/le.h"

namespace {

using namespace serve_test;
namespace fs = std::filesystem;

constexpr int kCallers = 16;

std::string two_digits(int i) { return (i < 10 ? "0" : "") + std::to_string(i); }
std::string caller_name(int i) { return "Caller " + two_digits(i); }

class Nodes : public Serve {
 protected:
  void make_node_board() {
    make_board(kCallers);
    set("logins_per_address", std::to_string(kCallers));
    set("login_nodes", std::to_string(kCallers));  // every caller at the login at once
    set("node_folders", "true");
  }
  int host_command(const std::string& args, const std::string& input) {
    fs::path in = dir_.path() / "stdin";
    testing_support::write_file(in, input);
    return shell(std::string(ZELVIC_HOST) + " " + args + " <" + quoted(in) + " >/dev/null");
  }
  void add_caller(int i) {
    const std::string b = quoted(board()), name = "'" + caller_name(i) + "'";
    ASSERT_EQ(host_command("user add " + b + " " + name + " --screen standard,cp437", "pw " + two_digits(i) + "\n"), 0);
    ASSERT_EQ(host_command("mail add " + b + " --to " + name + " --from Sysop --subject 'For caller " +
                               two_digits(i) + "'",
                           "Only yours.\n"),
              0);
    ASSERT_EQ(host_command("areas " + b + " 1 --user " + name + " --subscribe ZELVIC_CHAT LINUX_TALK", ""), 0);
  }
  static bool log_in_standard(Caller& c, const std::string& name, const std::string& password) {
    return c.log_in(name, password) && c.wait_for("[Q]uit\r\n: ");
  }
  fs::path caller_dir(int i, const std::string& what) {
    fs::path d = dir_.path() / ("caller" + two_digits(i)) / what;
    fs::create_directories(d);
    return d;
  }

  // One caller's whole call; answers what went wrong, empty when nothing did.
  std::string call_and_trade(int i) {
    auto c = call();
    const std::string who = caller_name(i) + ": ";
    if (!log_in_standard(*c, caller_name(i), "pw " + two_digits(i))) return who + "no menu\n" + c->screen;
    c->type("d");
    for (int question = 0;; ++question) {
      int k = c->wait_for_any({"Select: ", "(y/N)?", "Download with [X]modem, [Y]modem, [Z]modem or [Q]uit: "});
      if (k < 0 || question > 12) return who + "download questions\n" + c->screen;
      if (k == 2) break;
      c->type(k == 0 ? "2" : "y");
    }
    c->type("z");
    // The caller's terminal starts its receiver when the board's sender asks for one, as a real
    // one does: what a receiver sends before is typed text for the door.
    if (!c->wait_for("**\x18" "B00")) return who + "no sender\n" + c->screen;
    if (c->run_transfer({"rz", "-b", "-q"}, caller_dir(i, "got")) != 0) return who + "rz failed";
    if (!c->wait_for("If your download failed, do you want to try again (y/N)?")) return who + "retry\n" + c->screen;
    c->type("n");
    if (!c->wait_for("Set High Msg Pointers (Y/n)?")) return who + "pointers\n" + c->screen;
    c->type("y");
    if (!c->wait_for("High Message Pointers removed.\r\n") || !c->wait_for("[Q]uit\r\n: "))
      return who + "after the pointers\n" + c->screen;

    c->type("u");
    if (!c->wait_for("Upload with [X]modem, [Y]modem, [Z]modem or [Q]uit: ")) return who + "upload\n" + c->screen;
    c->type("z");
    if (!c->wait_for("**\x18" "B01")) return who + "no receiver\n" + c->screen;
    if (c->run_transfer({"sz", "-b", "-q", "reply.rep"}, caller_dir(i, "out")) != 0) return who + "sz failed";
    if (!c->wait_for("Upload is completed\r\n") || !c->wait_for("[Q]uit\r\n: ")) return who + "posting\n" + c->screen;
    // The unpacker's lines name the files as the door does, relative to the node's own folder.
    if (c->screen.find("inflating: mail\\") == std::string::npos)
      return who + "the unpacker's lines do not name the node folder's files as the door does\n" + c->screen;
    c->type("q");
    if (!c->wait_closed()) return who + "no hang-up\n" + c->screen;
    if (c->screen.find("Already posted") != std::string::npos || c->screen.find("not posted") != std::string::npos ||
        c->screen.find("unposted") != std::string::npos)
      return who + "a reply was not posted as it should\n" + c->screen;
    return {};
  }
};

// Sixteen callers at once: each packet is whole and holds its caller's own mail, every reply is
// posted exactly once, the *.MSG area and the Squish base are sound, and each caller's pointer
// files are his.
TEST_F(Nodes, SixteenCallersDownloadAndUploadAtOnce) {
  make_node_board();
  for (int i = 0; i < kCallers; ++i) add_caller(i);
  for (int i = 0; i < kCallers; ++i) {
    std::vector<upload_test::Reply> replies(4);
    const std::string n = two_digits(i);
    replies[0].to = "SYSOP";
    replies[0].subject = "mail " + n;
    replies[1].conference = 1;  // folder 0
    replies[1].subject = "folder " + n;
    replies[2].conference = 65;  // ZELVIC_CHAT
    replies[2].subject = "chat " + n;
    replies[3].conference = 66;  // LINUX_TALK
    replies[3].subject = "linux " + n;
    for (auto& r : replies) {
      r.from = caller_name(i);
      r.text = "From caller " + n + " about " + r.subject + "." + upload_test::kE + std::string(400, char('a' + i)) +
               upload_test::kE;
    }
    testing_support::write_file(caller_dir(i, "out") / "reply.rep",
                                upload_test::zip_bytes({{"ZELVIC.MSG", upload_test::rep_bytes("ZELVIC", replies)}}));
  }
  start();
  std::vector<std::string> faults(kCallers);
  std::vector<std::thread> calls;
  for (int i = 0; i < kCallers; ++i) calls.emplace_back([&, i] { faults[size_t(i)] = call_and_trade(i); });
  for (auto& t : calls) t.join();
  for (const std::string& f : faults) EXPECT_EQ(f, "");
  EXPECT_EQ(stop(), 0);

  // Each packet arrived whole and is its caller's: his e-mail in it, nobody else's.
  for (int i = 0; i < kCallers; ++i) {
    SCOPED_TRACE(caller_name(i));
    const fs::path got = dir_.path() / ("caller" + two_digits(i)) / "got" / "zelvic.qwk";
    ASSERT_TRUE(fs::exists(got));
    EXPECT_EQ(shell("unzip -tqq " + quoted(got) + " >/dev/null 2>&1"), 0);
    const fs::path messages = got.parent_path() / "messages.dat";
    ASSERT_EQ(shell("unzip -p " + quoted(got) + " messages.dat >" + quoted(messages)), 0);
    const std::string dat = read_file(messages);
    for (int j = 0; j < kCallers; ++j)
      EXPECT_EQ(dat.find("For caller " + two_digits(j)) != std::string::npos, i == j) << j;
  }

  // E-mail and folder replies: each once.
  std::string error;
  auto mail = board::MailStore::open(board(), error);
  ASSERT_TRUE(mail) << error;
  std::map<std::string, int> email, folder;
  for (const auto& e : mail->list_email("Sysop")) ++email[e.subject];
  for (const auto& t : mail->list_threads(0)) ++folder[t.subject];
  for (int i = 0; i < kCallers; ++i) {
    EXPECT_EQ(email["mail " + two_digits(i)], 1) << i;
    EXPECT_EQ(folder["folder " + two_digits(i)], 1) << i;
  }

  // The *.MSG area: the three stored messages and one file per reply, each whole; no temporary.
  const fs::path chat = board() / "fidonet" / "chat";
  std::map<std::string, int> in_chat;
  int numbered = 0;
  for (const auto& e : fs::directory_iterator(chat)) {
    const std::string name = e.path().filename().string();
    EXPECT_EQ(name.find(".tmp"), std::string::npos) << name;
    if (name == "1.msg" || name.size() < 5 || name.substr(name.size() - 4) != ".msg" ||
        name.find_first_not_of("0123456789") != name.size() - 4)
      continue;
    ++numbered;
    const std::string bytes = read_file(e.path());
    ASSERT_GT(bytes.size(), 190u);
    const std::string subject = util::get_text(reinterpret_cast<const uint8_t*>(bytes.data()) + 72, 72);
    ++in_chat[subject];
    if (subject.rfind("chat ", 0) == 0) {
      EXPECT_NE(bytes.find("From caller " + subject.substr(5) + " about " + subject + "."), std::string::npos);
    }
  }
  EXPECT_EQ(numbered, 3 + kCallers);
  for (int i = 0; i < kCallers; ++i) EXPECT_EQ(in_chat["chat " + two_digits(i)], 1) << i;

  // The Squish base: each reply once, and the base passes the check.
  squish::Kit kit;
  squish::kit_start(kit, 1);
  squish::KitArea* a = squish::open_area(kit, (board() / "fidonet" / "linux").string(), squish::kAreaOpenExisting,
                                     squish::kAreaTypeSquish);
  ASSERT_NE(a, nullptr);
  std::map<std::string, int> in_base;
  for (uint32_t n = 1; n <= squish::area_high_message(a); ++n) {
    squish::KitMessage* m = squish::open_message(a, squish::kMessageRead, n);
    ASSERT_NE(m, nullptr) << n;
    squish::MessageHeader x;
    squish::read_message(m, &x, 0, 0, nullptr, 0, nullptr);
    ++in_base[x.subject];
    squish::close_message(m);
  }
  EXPECT_EQ(squish::area_high_message(a), uint32_t(2 + kCallers));
  squish::close_area(a);
  for (int i = 0; i < kCallers; ++i) EXPECT_EQ(in_base["linux " + two_digits(i)], 1) << i;
  const fs::path check = dir_.path() / "check.txt";
  EXPECT_EQ(shell(std::string(SQUISH_CHECK_TOOL) + " " + quoted(board() / "fidonet" / "linux") + " >" + quoted(check)),
            0)
      << read_file(check);

  // The pointer files are the callers' own and shared by every node: per caller a bulletin
  // pointer file and a record of the replies he posted, whole, in the shared folders; his stored
  // pointers are gone (he set them); each node's work folders are its own.  The board's MSGID
  // counter is there too, one for every node.
  std::set<std::string> bull, posted;
  for (const auto& e : fs::directory_iterator(board() / "door" / "bull")) {
    EXPECT_EQ(fs::file_size(e.path()), 64u) << e.path();
    bull.insert(e.path().filename().string());
  }
  for (const auto& e : fs::directory_iterator(board() / "door" / "qhigh")) {
    const std::string name = e.path().filename().string();
    if (name == "msgid.dat") {
      EXPECT_EQ(fs::file_size(e.path()), 8u);
      continue;
    }
    ASSERT_NE(name.find(".r"), std::string::npos) << "left in qhigh: " << name;
    EXPECT_TRUE(fs::file_size(e.path()) >= 2 * 48 && fs::file_size(e.path()) % 48 == 0) << name;
    posted.insert(name);
  }
  EXPECT_EQ(bull.size(), size_t(kCallers));
  EXPECT_EQ(posted.size(), size_t(kCallers));
  int node_folders = 0;
  for (const auto& e : fs::directory_iterator(board() / "door")) {
    const std::string name = e.path().filename().string();
    if (name.rfind("node", 0) != 0) continue;
    ++node_folders;
    EXPECT_FALSE(fs::is_symlink(e.path() / "qwk"));
    EXPECT_FALSE(fs::is_symlink(e.path() / "mail"));
    EXPECT_TRUE(fs::is_symlink(e.path() / "qhigh"));
    EXPECT_TRUE(fs::is_symlink(e.path() / "control.dat"));
  }
  EXPECT_EQ(node_folders, kCallers);
  EXPECT_TRUE(fs::is_empty(board() / "door" / "qwk"));
  EXPECT_TRUE(fs::is_empty(board() / "door" / "mail"));
}

// The same caller on two nodes: the second call is kept out of the door with a line that says
// why; another caller gets in meanwhile.
TEST_F(Nodes, TheSameCallerIsInTheDoorOnOneNodeOnly) {
  make_board(3);
  set("node_folders", "true");
  start();
  auto first = call();
  ASSERT_TRUE(log_in(*first, "Jo Caller", "pass word 2", false)) << first->screen;
  auto second = call();
  ASSERT_TRUE(second->wait_for("Name: "));
  second->type("Jo Caller");
  ASSERT_TRUE(second->wait_for("Password: "));
  second->type("pass word 2");
  EXPECT_TRUE(second->wait_for(" already.\r\nYour message pointers are in use there; leave the door on that node "
                               "first.\r\n"))
      << second->screen;
  EXPECT_NE(second->screen.find("You are in the Zelvic QWK door on node "), std::string::npos) << second->screen;
  EXPECT_TRUE(second->wait_closed());
  auto other = call();
  ASSERT_TRUE(log_in(*other, "Sysop", "sysop", true)) << other->screen;
  other->type("q");
  first->type("q");
  EXPECT_TRUE(other->wait_closed());
  EXPECT_TRUE(first->wait_closed());
  EXPECT_EQ(stop(), 0);
}

}  // namespace
