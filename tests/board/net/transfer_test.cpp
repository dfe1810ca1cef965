// Packets over the telnet line: the real zelvic-host serve runs the real door and lrzsz on the
// board's side, and the scripted caller runs lrzsz on its own side of the connection.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <sstream>

#include "board/data/mail_store.h"
#include "tests/support/serve_fixture.h"
#include "tests/support/rep_packet.h"
#include "tests/support/zip_writer.h"

namespace {

using namespace serve_test;
namespace fs = std::filesystem;

std::vector<std::string> zip_names(const fs::path& zip) {
  std::string list = "'" + (zip.parent_path() / "names").string() + "'";
  if (shell("unzip -Z1 " + quoted(zip) + " >" + list + " 2>/dev/null") != 0) return {};
  std::vector<std::string> names;
  std::istringstream in(read_file(zip.parent_path() / "names"));
  for (std::string line; std::getline(in, line);) names.push_back(line);
  std::sort(names.begin(), names.end());
  return names;
}

std::vector<fs::path> files_in(const fs::path& dir) {
  std::vector<fs::path> out;
  for (const auto& e : fs::directory_iterator(dir))
    if (e.is_regular_file()) out.push_back(e.path());
  return out;
}

class Transfer : public Serve {
 protected:
  // Answers the door's questions after [D] as a caller who wants everything would, up to the
  // protocol prompt.  False when something else came.
  bool answer_download_questions(Caller& c) {
    for (int question = 0; question < 12; ++question) {
      switch (c.wait_for_any({"Select: ", "(y/N)?", "Download with [X]modem, [Y]modem, [Z]modem or [Q]uit: "})) {
        case 0: c.type("2"); break;  // the board's own message base time
        case 1: c.type("y"); break;
        case 2: return true;
        default: return false;
      }
    }
    return false;
  }
  fs::path caller_dir(const std::string& name) {
    fs::path d = dir_.path() / name;
    fs::create_directories(d);
    return d;
  }
  // The sysop calls in, asks for [U] by Zmodem, and his terminal's sz sends `rep` when the board's
  // receiver asks for a file; the caller is left where the sender ended.
  void send_reply_packet(Caller& c, const std::string& rep) {
    const fs::path outgoing = caller_dir("outgoing");
    testing_support::write_file(outgoing / "my-reply.rep", rep);
    ASSERT_TRUE(log_in(c, "Sysop", "sysop", true)) << c.screen;
    c.type("u");
    ASSERT_TRUE(c.wait_for("Upload with [X]modem, [Y]modem, [Z]modem or [Q]uit: ")) << c.screen;
    c.type("z");
    ASSERT_TRUE(c.wait_for("**\x18" "B01")) << c.screen;
    EXPECT_EQ(c.run_transfer({"sz", "-b", "-q", "my-reply.rep"}, outgoing), 0);
  }
};

// One call downloads the packet three times, a protocol each time (the door offers the transfer
// again after each); every copy arrives whole and unzips to the packet's files.
TEST_F(Transfer, DownloadWithEachProtocolUnzipsToThePacketsFiles) {
  make_board(2);
  start();
  auto c = call();
  ASSERT_TRUE(log_in(*c, "Sysop", "sysop", true)) << c->screen;
  c->type("d");
  ASSERT_TRUE(answer_download_questions(*c)) << c->screen;

  struct Case {
    const char* key;
    std::vector<std::string> receiver;
    bool padded;  // Xmodem fills the last block
  };
  const Case cases[] = {
      {"z", {"rz", "-b", "-q"}, false},
      {"y", {"rb", "-b", "-q"}, false},
      {"x", {"rx", "-b", "-q", "-c", "zelvic.qwk"}, true},
  };
  const std::vector<std::string> expected = {"000.ndx", "001.ndx", "002.ndx", "065.ndx", "066.ndx", "control.dat",
                                             "door.id",     "goodbye.txt", "hello.txt", "messages.dat",
                                             "newfiles.dat", "personal.ndx", "toreader.ext", "welcome.txt"};
  const fs::path sent = board() / "door" / "zelvic.qwk";
  for (size_t i = 0; i < std::size(cases); ++i) {
    const Case& k = cases[i];
    SCOPED_TRACE(k.key);
    if (i > 0) {
      ASSERT_TRUE(c->wait_for("If your download failed, do you want to try again (y/N)? ")) << c->screen;
      c->type("y");
      ASSERT_TRUE(c->wait_for("Download with [X]modem, [Y]modem, [Z]modem or [Q]uit: ")) << c->screen;
    }
    fs::path got_dir = caller_dir(std::string("got-") + k.key);
    c->type(k.key);
    EXPECT_EQ(c->run_transfer(k.receiver, got_dir), 0);
    auto got = files_in(got_dir);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].filename(), "zelvic.qwk");
    std::string bytes = read_file(got[0]), original = read_file(sent);
    ASSERT_FALSE(original.empty());
    if (k.padded) {
      ASSERT_GE(bytes.size(), original.size());
      EXPECT_LT(bytes.size() - original.size(), 128u);
      bytes.resize(original.size());
    }
    EXPECT_TRUE(bytes == original) << "received " << bytes.size() << " of " << original.size() << " bytes";
    EXPECT_EQ(zip_names(got[0]), expected);
  }
  EXPECT_TRUE(c->board_binary);
  ASSERT_TRUE(c->wait_for("If your download failed, do you want to try again (y/N)? ")) << c->screen;
  c->type("n");
  ASSERT_TRUE(c->wait_for("Set High Msg Pointers (Y/n)? ")) << c->screen;
  c->type("y");
  ASSERT_TRUE(c->wait_for("[Q]uit\r\n: ")) << c->screen;
  c->type("q");
  EXPECT_TRUE(c->wait_closed());
  EXPECT_EQ(stop(), 0);

  std::string l = log();
  std::string size = std::to_string(fs::file_size(sent));
  for (const char* program : {"sz", "sb", "sx"})
    EXPECT_NE(l.find(std::string("node 0: transfer ") + program + " zelvic.qwk (" + size + " bytes)"),
              std::string::npos)
        << program << "\n" << l;
  EXPECT_NE(l.find("(sz) ended with status 0"), std::string::npos) << l;
}

// The caller sends a reply packet under a name of its own; the board stores it under the door's
// name, the door unpacks it and posts the replies.
TEST_F(Transfer, UploadedReplyPacketIsStoredUnderTheDoorsNameAndPosted) {
  make_board(2);
  start();
  upload_test::Reply letter;
  letter.to = "JO CALLER";
  letter.from = "SYSOP";
  letter.subject = "Over the line";
  letter.text = "Sent by Zmodem." + upload_test::kE;
  std::string rep = upload_test::zip_bytes({{"ZELVIC.MSG", upload_test::rep_bytes("ZELVIC", {letter})}});
  auto c = call();
  ASSERT_NO_FATAL_FAILURE(send_reply_packet(*c, rep));
  EXPECT_TRUE(c->wait_for("Upload is completed\r\n")) << c->screen;
  EXPECT_TRUE(c->wait_for("Updating 'mail\\ZELVIC.MSG'\r\n")) << c->screen;
  ASSERT_TRUE(c->wait_for("[Q]uit\r\n: ")) << c->screen;
  c->type("q");
  EXPECT_TRUE(c->wait_closed());
  EXPECT_EQ(stop(), 0);

  std::string l = log();
  EXPECT_NE(l.find("node 0: received " + std::to_string(rep.size()) + " bytes as zelvic.rep"), std::string::npos)
      << l;
  EXPECT_FALSE(fs::exists(board() / "door" / "mail" / "my-reply.rep"));
  std::string error;
  auto mail = board::MailStore::open(board(), error);
  ASSERT_TRUE(mail) << error;
  auto email = mail->list_email("Jo Caller");
  ASSERT_EQ(email.size(), 1u);
  EXPECT_EQ(email[0].subject, "Over the line");
  EXPECT_EQ(email[0].text, "Sent by Zmodem.\r");
}

// The caller hangs up while the door posts his packet, waiting out the tosser's busy file with his
// echo reply: the host lets the door finish the packet (the reply is kept for the sysop) instead
// of stopping it ten seconds after the hang-up, in the middle of the reply.
TEST_F(Transfer, ACallerWhoHangsUpAfterTheUploadHasItsPacketFinished) {
  make_board(2);
  set("door_command", "'qwkdoor /busy=C:\\FIDONET\\TOSSER.BUSY C:\\DOOR'");
  testing_support::write_file(board() / "fidonet" / "tosser.busy", "");  // the tosser's: waited for
  start();
  upload_test::Reply echo;
  echo.conference = 65;  // ZELVIC_CHAT
  echo.to = "ALL";
  echo.from = "SYSOP";
  echo.subject = "While the tosser runs";
  echo.text = "Posted after the hang-up." + upload_test::kE;
  const std::string rep = upload_test::zip_bytes({{"ZELVIC.MSG", upload_test::rep_bytes("ZELVIC", {echo})}});
  auto c = call();
  ASSERT_NO_FATAL_FAILURE(send_reply_packet(*c, rep));
  ASSERT_TRUE(c->wait_for("Waiting for data file to unlock.\r\n")) << c->screen;
  c->hang_up();

  // The door waits out the busy file (six pauses of two seconds), then ends by itself.
  std::string l;
  for (auto until = Clock::now() + std::chrono::seconds(90); Clock::now() < until; usleep(50000)) {
    l = log();
    if (l.find("the door (task 1) ended: ") != std::string::npos) break;
  }
  EXPECT_NE(l.find("ended: the caller hung up"), std::string::npos) << l;
  EXPECT_EQ(l.find("did not end after the caller left"), std::string::npos) << l;
  EXPECT_EQ(stop(), 0);
  // The reply waited out the tosser and was kept for the sysop: the door finished it.
  ASSERT_TRUE(fs::is_directory(board() / "door" / "mail" / "unposted")) << l;
  EXPECT_EQ(files_in(board() / "door" / "mail" / "unposted").size(), 1u) << l;
  EXPECT_TRUE(fs::exists(board() / "fidonet" / "tosser.busy"));  // the tosser's stays
}

}  // namespace
