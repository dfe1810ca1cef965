// The host process with the real door programs as its tasks.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <regex>
#include <sys/wait.h>

#include "board/data/mail_store.h"
#include "board/data/user_store.h"
#include "qwk/qwk_header.h"
#include "tests/support/door_harness.h"

namespace {

using testing_support::ShellRun;
using testing_support::shell;

using testing_support::quoted;

// Runs the host program through the shell as an operator would, with a caller's keys piped to its
// standard input, and checks the terminal output, the exit status and what is left on disk. A test
// first makes a board with init, then plays one or more calls, each a separate host process, so
// whatever a later call or a check sees has passed through the board's files. GoogleTest builds a
// new fixture object for every test, which gives each its own temporary directory.
// DoorsWithoutHost needs no board and starts the door programs by themselves.
class LocalNode : public ::testing::Test {
 protected:
  // The flags go into the command line unquoted so that several can be given at once; a value with
  // a space needs its own quotes, as in --user 'Jo Caller'.
  ShellRun init(const std::string& flags) {
    return shell(std::string(ZELVIC_HOST) + " init " + quoted(board()) + " " + flags + " 2>&1");
  }
  // The keys become printf's format inside single quotes: \\r in the C++ source reaches printf as
  // \r and comes out as a carriage return. A percent sign or a single quote in the keys would
  // therefore not arrive as typed. The status is that of the pipeline's last command, so a host
  // stopped after 60 seconds shows up as timeout's non-zero status.
  ShellRun call(const std::string& typed) {
    return shell("printf '" + typed + "' | timeout 60 " + ZELVIC_HOST + " local " + quoted(board()) + " 2>&1");
  }
  std::filesystem::path board() const { return dir.path() / "board"; }
  testing_support::TempDir dir;
};

TEST_F(LocalNode, SysopReachesTheMenuAndQuits) {
  ASSERT_EQ(init("").status, 0);
  ShellRun r = call("x\\rq\\r");
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.out.find("Version 2.17n 7.0, Nov 27 1994\r\n"), std::string::npos) << r.out;
  // The x is echoed and menu text follows on the very next line, so a key without a menu entry
  // neither ends the door nor prints anything in between.
  EXPECT_NE(r.out.find("[Q]uit\r\n: x\r\n[S]et High pointers"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("Resetting...\r\n"), std::string::npos);
}

TEST_F(LocalNode, DownloadWithARelativeBoardPath) {
  ASSERT_EQ(init("").status, 0);
  // The shell changes to the board's parent and names the board by the bare word "board"; call()
  // can't be used here because it passes the path built from dir.
  ShellRun r = shell("cd " + quoted(dir.path()) + " && printf 'd\\ry\\ry\\rn\\rn\\rn\\rz\\rn\\ry\\rq\\r' | timeout 60 " +
                     ZELVIC_HOST + " local board 2>&1");
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.out.find("saved in the board's downloads folder"), std::string::npos) << r.out;
  ShellRun listing = shell("unzip -Z1 " + quoted(board() / "downloads" / "zelvic.qwk"));
  for (const char* name : {"messages.dat", "control.dat", "000.ndx", "001.ndx", "personal.ndx", "door.id"})
    EXPECT_NE(listing.out.find(name), std::string::npos) << name << "\n" << listing.out;
  // The pointers were set: the next download finds no new e-mail.
  ShellRun again = call("d\\ry\\rn\\rn\\rn\\rq\\rq\\r");
  EXPECT_NE(again.out.find("0 New Email Records retrieved."), std::string::npos) << again.out;
}

// A reply as an offline reader writes it: a header block, then the text in 128-byte blocks.
std::string reply_record(char status, uint16_t conference, const std::string& to, const std::string& subject,
                         const std::string& text) {
  // The newline is swapped for 0xE3, the line end of QWK message text, one byte for one byte, so
  // the length used for padding stays the same.
  std::string body = text;
  for (char& c : body)
    if (c == '\n') c = char(0xE3);
  // Rounds up to whole blocks and fills with blanks: "Remember the milk.\n" has 19 bytes, and (19
  // + 127) / 128 * 128 gives 128. A text of exactly 128 bytes stays as it is, and an empty one
  // gets no text block at all.
  body.resize((body.size() + 127) / 128 * 128, ' ');
  qwk::QwkHeader h;
  h.status = status;
  // In a reply this field carries the conference as text; the same value goes into the binary
  // conference field below, and the two must agree.
  h.number = std::to_string(conference);
  h.date = "12-22-26";
  h.time = "10:00";
  h.to = to;
  h.from = "SYSOP";
  h.subject = subject;
  h.password = "";
  h.reference = "0";
  // The count includes the header's own block, so a text padded to 128 bytes gives 2.
  h.blocks = std::to_string(1 + body.size() / 128);
  h.conference = conference;
  qwk::QwkBlock block = qwk::qwk_header_build(h);
  // The size is passed explicitly because the binary header fields may hold zero bytes, which
  // would end a C string early.
  return std::string(reinterpret_cast<const char*>(block.data()), block.size()) + body;
}

TEST_F(LocalNode, UploadPostsEmailAndAResponseThatTheNextDownloadBrings) {
  ASSERT_EQ(init("--user 'Jo Caller'").status, 0);
  // The packet opens with one 128-byte block holding the board's id: 6 letters and 122 blanks. The
  // records after it must start on a block boundary.
  std::string id = "ZELVIC" + std::string(122, ' ');
  std::string rep = id + reply_record('+', 0, "JO CALLER", "Note to self", "Remember the milk.\n") +
                    reply_record(' ', 1, "ALL", "Welcome to the board", "Thanks, glad to be here.\n");
  testing_support::TempDir staging;
  {
    // The stream is a temporary that is destroyed at the semicolon, so the file is flushed and
    // closed before zip reads it.
    std::ofstream(staging.path() / "ZELVIC.MSG", std::ios::binary) << rep;
  }
  // Changing into the staging directory keeps directory names out of the archive, which then holds
  // plain ZELVIC.MSG.
  ASSERT_EQ(shell("cd " + quoted(staging.path()) + " && zip -q " + quoted(board() / "uploads" / "zelvic.rep") +
                  " ZELVIC.MSG").status, 0);
  ShellRun up = shell("printf 'u\\rz\\rq\\r' | timeout 60 " + std::string(ZELVIC_HOST) + " local " + quoted(board()) +
                      " --user 'Jo Caller' 2>&1");
  EXPECT_NE(up.out.find("Email to JO CALLER"), std::string::npos) << up.out;
  EXPECT_NE(up.out.find("Msg reply"), std::string::npos) << up.out;
  // The packet taken is set aside: a second [U] finds nothing to post again.
  EXPECT_FALSE(std::filesystem::exists(board() / "uploads" / "zelvic.rep"));
  EXPECT_TRUE(std::filesystem::exists(board() / "uploads" / "done" / "zelvic.rep"));
  ShellRun again = shell("printf 'u\\rz\\rq\\r' | timeout 60 " + std::string(ZELVIC_HOST) + " local " +
                         quoted(board()) + " --user 'Jo Caller' 2>&1");
  EXPECT_NE(again.out.find("[no reply packet in the board's uploads folder]"), std::string::npos) << again.out;

  std::string error;
  auto mail = board::MailStore::open(board(), error);
  ASSERT_TRUE(mail) << error;
  auto threads = mail->list_threads(0);
  ASSERT_FALSE(threads.empty());
  // This is read after the second [U], so a reply posted twice would also show here as a higher
  // count.
  EXPECT_EQ(threads[0].responses, 2);
  EXPECT_EQ(threads[0].posts.back().author, "Jo Caller");
  // The 0xE3 line end of the packet is stored as a carriage return, and the blanks that filled the
  // block are gone.
  EXPECT_EQ(mail->read_text(threads[0].posts.back().text_position), "Thanks, glad to be here.\r");

  ShellRun down = shell("printf 'd\\ry\\rn\\rn\\rn\\rn\\rz\\rn\\rn\\rq\\r' | timeout 60 " + std::string(ZELVIC_HOST) +
                        " local " + quoted(board()) + " --user 'Jo Caller' 2>&1");
  EXPECT_NE(down.out.find("2 New Email Records retrieved."), std::string::npos) << down.out;  // the board's and ours
  testing_support::TempDir unpacked;
  ASSERT_EQ(shell("unzip -q " + quoted(board() / "downloads" / "zelvic.qwk") + " -d " + quoted(unpacked.path())).status, 0);
  std::string dat = testing_support::read_file(unpacked.path() / "messages.dat");
  EXPECT_NE(dat.find("Remember the milk."), std::string::npos);
  // The list and the control file that names this caller do not stay for the next.
  EXPECT_FALSE(std::filesystem::exists(board() / "door" / "qwklist"));
  EXPECT_FALSE(std::filesystem::exists(board() / "door" / "qwk" / "control.dat"));

  // The log tells the sysop what each call did: the replies with their destinations, the packet
  // (its conference index records are its messages), and why the door ended.
  uint64_t messages = 0;
  for (const auto& f : std::filesystem::directory_iterator(unpacked.path())) {
    std::string name = f.path().filename().string();
    // Takes only the numbered indexes such as 000.ndx, 7 characters starting with a digit.
    // personal.ndx lists messages that a conference index has too and would count them twice. An
    // index record is 5 bytes, so 10 bytes mean 2 messages.
    if (name.size() == 7 && std::isdigit(static_cast<unsigned char>(name[0])) && name.ends_with(".ndx"))
      messages += f.file_size() / 5;
  }
  ASSERT_EQ(messages, 2u);  // the two e-mails asked for
  std::string log = testing_support::read_file(board() / "host.log");
  for (std::string line : {std::string("node 0: Jo Caller is online"),
                           std::string("e-mail from Jo Caller to JO CALLER stored"),
                           std::string("response by Jo Caller to message 1 in folder 0 stored"),
                           "node 0: packet zelvic.qwk made: " + std::to_string(messages) + " messages, " +
                               std::to_string(std::filesystem::file_size(board() / "downloads" / "zelvic.qwk")) +
                               " bytes",
                           std::string("node 0: the door (task 1) ended: the caller quit")})
    EXPECT_NE(log.find(line), std::string::npos) << line << "\n" << log;
}

// What holds password hashes and callers' mail is the board owner's alone, whatever the umask.
TEST_F(LocalNode, BoardFilesAreTheOwnersOnly) {
  // The umask is set inside the command and leaves the test process alone. With 022, a file
  // created with the usual mode would be readable by everyone, so the tight permissions must come
  // from the host itself.
  ASSERT_EQ(shell("umask 022 && " + std::string(ZELVIC_HOST) + " init " + quoted(board()) + " >/dev/null").status, 0);
  ASSERT_EQ(shell("umask 022 && printf 'd\\ry\\ry\\rn\\rn\\rn\\rz\\rn\\ry\\rq\\r' | timeout 60 " +
                  std::string(ZELVIC_HOST) + " local " + quoted(board()) + " >/dev/null 2>&1").status, 0);
  namespace fs = std::filesystem;
  // Only the bits for group and others are compared; what the owner may do is not tested.
  const auto others = fs::perms::group_all | fs::perms::others_all;
  for (const char* name : {"board.db", "host.log", "downloads", "downloads/zelvic.qwk", "uploads", "door/qwk",
                           "door/mail", "door/qhigh", "door/bull"}) {
    fs::path p = board() / name;
    ASSERT_TRUE(fs::exists(p)) << name;
    EXPECT_EQ(fs::status(p).permissions() & others, fs::perms::none) << name;
  }
}

TEST_F(LocalNode, EndOfInputHangsUp) {
  ASSERT_EQ(init("--host-version 6.69B --user 'Jo Caller'").status, 0);
  // The input stops after the d, while the door is still in the download. The user is given in
  // small letters although the board was made for "Jo Caller", so the name must be found whatever
  // its case.
  ShellRun r = shell("printf 'd\\r' | timeout 60 " + std::string(ZELVIC_HOST) + " local " + quoted(board()) +
                " --user 'jo caller' 2>&1");
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.out.find("Version 2.17n 6.69B"), std::string::npos) << r.out;
  // "Resetting" is printed when a caller quits from the menu; its absence shows that the call
  // ended another way.
  EXPECT_EQ(r.out.find("Resetting"), std::string::npos);
}

TEST_F(LocalNode, OldBuildRefusesNewerHost) {
  ASSERT_EQ(init("--host-version 6.69B").status, 0);
  // The sysop set the version text the host answers.
  std::string toml = testing_support::read_file(board() / "board.toml");
  // 22 is the length of the text being replaced. Should init write that setting differently, find
  // gives npos and replace throws, so the test fails instead of running with an unchanged file.
  toml.replace(toml.find("version_text = '6.69B'"), 22, "version_text = '7.1'");
  std::ofstream(board() / "board.toml") << toml;
  ShellRun r = call("q\\r");
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.out.find("This QWK version requires Zelvic V6.69B or below\r\n"), std::string::npos) << r.out;
  // The sysop, who did not see the caller's screen, reads in the log what the door told him.
  EXPECT_NE(testing_support::read_file(board() / "host.log")
                .find("ended: a setting does not let the door run (status 2) (the door said \"This QWK version "
                      "requires Zelvic V6.69B or below\")\n"),
            std::string::npos)
      << testing_support::read_file(board() / "host.log");
}

// A mistyped switch in door_command is passed over by the door, which keeps its configuration
// directory and so its networks, and the host's log names it once.
TEST_F(LocalNode, AMistypedSwitchIsLoggedAndTheDoorKeepsItsNetworks) {
  ASSERT_EQ(init("").status, 0);
  std::string toml = testing_support::read_file(board() / "board.toml");
  // 24 is the length of the replaced start of the setting, up to and including the blank after
  // qwkdoor; the switches that follow it are kept.
  toml.replace(toml.find("door_command = 'qwkdoor "), 24, "door_command = 'qwkdoor /zipp ");
  std::ofstream(board() / "board.toml") << toml;
  ShellRun r = call("d\\ry\\ry\\ry\\ry\\ry\\rq\\rn\\rq\\r");
  EXPECT_NE(r.out.find("Collect new Zelvic Echo Net messages (y/N)?"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("qwk.cfg"), std::string::npos) << r.out;
  std::string log = testing_support::read_file(board() / "host.log");
  const std::string line = "door_command: the door passes over /zipp (none of its switches";
  // This must be asserted first: if the line were missing, find and rfind would both give npos and
  // the comparison below would pass.
  ASSERT_NE(log.find(line), std::string::npos) << log;
  EXPECT_EQ(log.find(line), log.rfind(line)) << log;  // once
}

TEST_F(LocalNode, DoorsWithoutHost) {
  for (auto [door, text] : {std::pair{QWKDOOR_70, "Zelvic BBS 7.0 not running.\n"},
                            std::pair{QWKDOOR_669B, "Zelvic BBS not running.\n"}}) {
    // Removing ZELVIC_TASK makes sure the door finds no host even when the tests themselves are
    // run from within one.
    ShellRun r = shell(std::string("env -u ZELVIC_TASK ") + door);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, text);
  }
}

TEST_F(LocalNode, SysopRestrictsFoldersAndLibraries) {
  ASSERT_EQ(init("").status, 0);
  std::string set = std::string(ZELVIC_HOST) + " user set " + quoted(board()) + " Sysop ";
  EXPECT_EQ(shell(set + "--folders 0,2-4 --skip 3 --libraries '' 2>&1").status, 0);
  // In turn: a number out of range, a range without an end, something that is no number, and a
  // range running backwards.
  for (const char* bad : {"--folders 64", "--skip 1-", "--libraries x", "--folders 5-2"})
    EXPECT_NE(shell(set + bad + " 2>&1").status, 0) << bad;
  std::string error;
  auto store = board::UserStore::open(board(), error);
  ASSERT_TRUE(store) << error;
  auto u = store->find("sysop");
  ASSERT_TRUE(u);
  // Bit n stands for folder n: 0,2-4 sets bits 0, 2, 3 and 4, which is 11101, and skipping 3 sets
  // bit 3 alone. Since the refused commands ran after the good one, these values also show that
  // they changed nothing.
  EXPECT_EQ(u->folder_access, 0b11101u);
  EXPECT_EQ(u->folder_skip, 0b1000u);
  EXPECT_EQ(u->library_access, 0u);
}

TEST_F(LocalNode, UnknownUserIsRefused) {
  ASSERT_EQ(init("").status, 0);
  // The empty input keeps the test from waiting for keys if the host were to let this user in.
  ShellRun r = shell(std::string(ZELVIC_HOST) + " local " + quoted(board()) + " --user Nobody </dev/null 2>&1");
  EXPECT_NE(r.status, 0);
  EXPECT_NE(r.out.find("no user named"), std::string::npos);
}

// What callers wrote reaches the sysop's terminal with its control characters escaped.
TEST_F(LocalNode, MailAndPostListsShowControlCharactersEscaped) {
  ASSERT_EQ(init("").status, 0);
  {
    // The block closes the store before the host processes below open the same board.
    std::string error;
    auto mail = board::MailStore::open(board(), error);
    ASSERT_TRUE(mail) << error;
    board::Email e;
    e.recipient = "Sysop";
    e.sender = "Eve\x1B]0;owned\x07";
    e.subject = "clear \x1B[2J";
    // C2 9B is UTF-8 for U+009B, a single character that starts a terminal sequence just as ESC [
    // does. The literal is split because the 6 would otherwise be read as another hex digit of
    // \x9B.
    e.text = "line\rbell\x07\r\xC2\x9B" "6n\r";
    e.state = 1;
    mail->add_email(e);
    ASSERT_TRUE(mail->post(0, std::nullopt, "Mal\x1B[31m", "red\x1B[0m", "text\x1B[5m\r", 46000, 0));
  }
  ShellRun mail = shell(std::string(ZELVIC_HOST) + " mail list " + quoted(board()) + " --to Sysop 2>&1");
  ShellRun posts = shell(std::string(ZELVIC_HOST) + " post list " + quoted(board()) + " 0 2>&1");
  for (const ShellRun* r : {&mail, &posts}) {
    EXPECT_EQ(r->status, 0) << r->out;
    EXPECT_EQ(r->out.find('\x1B'), std::string::npos) << r->out;
    EXPECT_EQ(r->out.find('\x07'), std::string::npos) << r->out;
  }
  EXPECT_NE(mail.out.find("From: Eve\\x1B]0;owned\\x07"), std::string::npos) << mail.out;
  EXPECT_NE(mail.out.find("Subject: clear \\x1B[2J\n"), std::string::npos) << mail.out;
  // Carriage returns in the stored text come out as line breaks, while the two bytes of U+009B are
  // each written as an escape.
  EXPECT_NE(mail.out.find("line\nbell\\x07\n\\xC2\\x9B6n\n"), std::string::npos) << mail.out;
  EXPECT_NE(posts.out.find("Subject: red\\x1B[0m"), std::string::npos) << posts.out;
  EXPECT_NE(posts.out.find("by Mal\\x1B[31m, "), std::string::npos) << posts.out;
  EXPECT_NE(posts.out.find("text\\x1B[5m\n"), std::string::npos) << posts.out;
}

}  // namespace

namespace {

// The sysop's listings give the year in full, whatever the door shows callers.
TEST_F(LocalNode, ListingsShowFullDates) {
  ASSERT_EQ(init("").status, 0);
  const std::regex full(R"(\b20[0-9]{2}-[01][0-9]-[0-3][0-9] [0-2][0-9]:[0-5][0-9]\b)");
  for (const char* listing : {" mail list ", " post list "}) {
    // The second character tells the listings apart: only "post list" takes a folder number.
    ShellRun r = shell(std::string(ZELVIC_HOST) + listing + quoted(board()) + (listing[1] == 'p' ? " 0" : "") + " 2>&1");
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_TRUE(std::regex_search(r.out, full)) << listing << "\n" << r.out;
    // Matches a date ending in a year counted from 1900, such as /126 for 2026.
    EXPECT_FALSE(std::regex_search(r.out, std::regex(R"(/1[0-9]{2} )"))) << r.out;
  }
}

}  // namespace
