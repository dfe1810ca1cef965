// The upload driver: the protocol prompt, the receiver through the local node's uploads folder,
// unpacking through the host's archiver with the door's checks, and the reply file's end.
#include <gtest/gtest.h>

#include <sqlite3.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "tests/support/door_harness.h"
#include "host/link.h"
#include "rep/dispatch.h"
#include "rep/upload.h"
#include "util/zip_listing.h"
#include "tests/support/rep_packet.h"
#include "upload_fixture.h"
#include "tests/support/zip_writer.h"

using testing_support::DoorHarness;
using testing_support::names_in;
using testing_support::write_file;
using upload_test::kE;
using upload_test::Reply;
using upload_test::email_to;
using upload_test::ZipEntry;
namespace fs = std::filesystem;

namespace {

// Sorts the subjects, so the tests compare them without relying on the order in which the mail
// store lists e-mail.
template <class Emails>
std::vector<std::string> subjects(const Emails& email) {
  std::vector<std::string> out;
  for (const auto& e : email) out.push_back(e.subject);
  std::sort(out.begin(), out.end());
  return out;
}

class Upload : public upload_test::UploadFixture {};

// Takes one packet the whole way: typed answer, receiver, archiver, posting and clearing of
// "mail". It carries both kinds of reply, a private e-mail and a response to a public message.
TEST_F(Upload, PacketFromTheUploadsFolderPostsItsReplies) {
  // The folder has to exist before start(), which publishes the store's folders to the host just
  // before the door runs.
  mail().set_folder(0, "General");
  mail().post(0, std::nullopt, "Ann", "Meeting", "when?\r", 46000, 0);
  run::Door& d = start();
  Reply response;
  // Conference numbers in a reply are one above the folder index: conference 1 here ends up in
  // folder 0, where the thread "Meeting" was posted.
  response.conference = 1;
  response.text = "Friday." + kE;
  response.subject = "Meeting";
  // A reader sends the message file and its own identification beside it.
  upload(upload_test::zip_bytes({{"TESTBBS.MSG", upload_test::rep_bytes("TESTBBS", {email_to("Ann", "Hi Ann",
                                                                                                "Hello" + kE + "Ann" + kE),
                                                                                       response})},
                                 {"DOOR.ID", "DOOR = reader\r\n"}}));
  // Input is queued before the call because rep_upload reads it while running. "Zap" counts as the
  // answer Z, so the letter's case and what follows it do not matter here.
  h.host().type("Zap");
  rep::rep_upload(d);

  auto email = mail().list_email("Ann");
  ASSERT_EQ(email.size(), 1u);
  EXPECT_EQ(email[0].subject, "Hi Ann");
  // Each kE in the packet's text is stored as a carriage return: "Hello" kE "Ann" kE becomes
  // "Hello\rAnn\r".
  EXPECT_EQ(email[0].text, "Hello\rAnn\r");
  auto threads = mail().list_threads(0);
  ASSERT_EQ(threads.size(), 1u);
  // This must stop the test on failure, since the next line indexes posts[1]. Entry 0 is the
  // message that opened the thread, entry 1 the response.
  ASSERT_EQ(threads[0].responses, 1);
  EXPECT_EQ(mail().read_text(threads[0].posts[1].text_position).value_or(""), "Friday.\r");

  EXPECT_TRUE(shown("\r\nFile TESTBBS.REP is ready for uploading.\r\n"
                    "Upload with [X]modem, [Y]modem, [Z]modem or [Q]uit: "));
  EXPECT_TRUE(shown("Upload is completed\r\nExecuting: PKunzip V2.04g\r\n"));
  EXPECT_TRUE(shown("Updating 'mail\\TESTBBS.MSG'\r\n"));
  // The archive, the reply file and the reader's other file are gone.
  EXPECT_TRUE(names_in(mail_dir()).empty());
}

TEST_F(Upload, ProtocolPrompt) {
  run::Door& d = start();
  // Only the last of these answers ends the prompt. "quit", "w" and the empty line each bring it
  // up again, so four answers give four prompts and a result of 1.
  for (const char* answer : {"quit", "w", "", "Q"}) h.host().type(answer);
  EXPECT_EQ(rep::rep_receive(d, "mail\\TESTBBS.rep"), 1);
  size_t prompts = 0;
  // Stepping one past each match keeps find() from returning the same prompt forever.
  for (size_t at = 0; (at = screen().find("[Q]uit: ", at)) != std::string::npos; ++at) ++prompts;
  EXPECT_EQ(prompts, 4u);
  // No answer within the time-out quits as well; nothing was received either time.
  EXPECT_EQ(rep::rep_receive(d, "mail\\TESTBBS.rep"), 1);
  EXPECT_TRUE(names_in(mail_dir()).empty());

  // These bytes are no archive, yet the receive below succeeds: the receiver only moves the file,
  // and its contents are first judged by rep_unpack.
  upload("packet");
  h.host().type("zmodem");
  EXPECT_EQ(rep::rep_receive(d, "mail\\TESTBBS.rep"), 0);
  // The file was asked for as TESTBBS.rep but lies in the folder under a lower-case name, so later
  // steps cannot count on the case they asked for.
  EXPECT_EQ(names_in(mail_dir()), std::vector<std::string>{"testbbs.rep"});
}

TEST_F(Upload, ArchiverChoiceAndFlatEntries) {
  struct Case {
    std::vector<std::string> args;
    const char* notice;
  };
  const std::string msg = upload_test::rep_bytes("TESTBBS", {});
  // Without a switch the first test saw V2.04g; "/pk=1" selects V1.1, and "/unz" wins when both
  // are given.
  for (const Case& c : {Case{{"/pk=1"}, "Executing: PKunzip V1.1\r\n"}, Case{{"/unz", "/pk=1"}, "Executing: Info_unzip\r\n"}}) {
    SCOPED_TRACE(c.notice);
    // Each case needs its own door, because the switches are handed over at start. The fixture's
    // own harness is not started here, so the checks read the screen of `fresh` instead of calling
    // shown().
    DoorHarness fresh(host::kBuild70);
    run::Door& d = fresh.start(c.args);
    fs::path mail = fresh.workdir() / "mail";
    // Paths in the archive never reach past "mail": every entry lands flat in it.
    write_file(mail / "Reply.Rep", upload_test::zip_bytes({{"../../outside.msg", msg}, {"sub/dir/inner.txt", "x"},
                                                          {"/abs/path.txt", "y"}}));
    // The file on disk is "Reply.Rep", so this also needs the name to be matched without regard to
    // letter case.
    EXPECT_EQ(rep::rep_unpack(d, "reply.rep"), 0);
    EXPECT_NE(fresh.host().screen().find(c.notice), std::string::npos);
    // The list is exact: directories in entry names are dropped, and the archive itself is gone
    // after unpacking.
    EXPECT_EQ(names_in(mail), (std::vector<std::string>{"inner.txt", "outside.msg", "path.txt"}));
    // Seen from "mail", "../../outside.msg" points to the parent of the work directory. The check
    // after this one covers the level in between.
    EXPECT_FALSE(fs::exists(fresh.workdir().parent_path() / "outside.msg"));
    EXPECT_FALSE(fs::exists(fresh.workdir() / "outside.msg"));
  }
}

TEST_F(Upload, ArchivesRefusedBeforeUnpacking) {
  struct Case {
    const char* what;
    std::string name;
    std::string bytes;
    const char* line;
  };
  const std::string msg = upload_test::rep_bytes("TESTBBS", {email_to("Ann", "s", "t" + kE)});
  ZipEntry big{"TESTBBS.MSG", msg, false, 0};
  // The entry claims a size it does not have, so no huge archive is needed. The limit is 64 << 20
  // = 67108864; this entry claims 67108865, and the one byte of A.TXT makes the 67108866 in the
  // expected line. The sizes are therefore added up over the entries.
  big.listed_size = (64u << 20) + 1;
  const Case cases[] = {
      {"over the limit", "t.rep", upload_test::zip_bytes({{"A.TXT", "a"}, big}),
       "mail\\t.rep would unpack to 67108866 bytes, more than the 67108864 allowed; it was removed.\r\n"},
      {"a link", "t.rep", upload_test::zip_bytes({{"TESTBBS.MSG", msg}, {"x.msg", "/etc/passwd", true, 0}}),
       "mail\\t.rep is not a reply packet the door can unpack; it was removed.\r\n"},
      {"not an archive", "t.rep", msg, "mail\\t.rep is not a reply packet the door can unpack; it was removed.\r\n"},
      {"a blank in its name", "my reply.rep", upload_test::zip_bytes({{"TESTBBS.MSG", msg}}),
       "'my reply.rep' is not a file name the unpacker can take; it was removed.\r\n"},
      {"a quote in its name", "a\"b.rep", upload_test::zip_bytes({{"TESTBBS.MSG", msg}}),
       "'a\"b.rep' is not a file name the unpacker can take; it was removed.\r\n"},
  };
  run::Door& d = start();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    write_file(mail_dir() / c.name, c.bytes);
    // A refused archive also returns 0, so the result does not tell whether anything was unpacked;
    // the message and the emptied folder do.
    EXPECT_EQ(rep::rep_unpack(d, c.name), 0);
    EXPECT_TRUE(shown(c.line)) << screen();
    EXPECT_TRUE(names_in(mail_dir()).empty());
  }
  EXPECT_TRUE(mail().list_email("").empty());
  // A log line with "running" is taken as the sign that the archiver was started. The refusal has
  // to come before that, not after files have been written.
  for (const auto& line : h.host().log().lines()) EXPECT_EQ(line.find("running"), std::string::npos) << line;
}

TEST_F(Upload, LimitSetByTheSysop) {
  run::Door& d = start({"/unpack=1"});
  // The switch counts in units of 1 << 20 bytes, so 1 means 1048576. The entry below holds 1048577
  // bytes, a single byte too many.
  EXPECT_EQ(d.unpack_limit, 1u << 20);
  write_file(mail_dir() / "t.rep", upload_test::zip_bytes({{"big.txt", std::string((1 << 20) + 1, 'x')}}));
  EXPECT_EQ(rep::rep_unpack(d, "t.rep"), 0);
  EXPECT_TRUE(shown("more than the 1048576 allowed; it was removed.\r\n"));
  EXPECT_TRUE(names_in(mail_dir()).empty());
}

TEST_F(Upload, ReplyFileEnds) {
  run::Door& d = start();
  // Only the BBS ID block: nothing posted, the file deleted.  Two message files, neither named by
  // the BBS ID: only the first is read, and the other goes with the rest; a short piece at the
  // end is ignored.
  std::string a = upload_test::rep_bytes("TESTBBS", {email_to("Ann", "from A", "a" + kE)}) + std::string(104, 'z');
  // The 104 bytes added to A.MSG are less than one 128-byte block of the reply format, so they
  // cannot hold another message header.
  upload(upload_test::zip_bytes({{"A.MSG", a}, {"B.MSG", upload_test::rep_bytes("TESTBBS", {email_to("Bo", "from B", "b")})}}));
  h.host().type("x");
  rep::rep_upload(d);
  // An empty name lists the e-mail to everyone. One in total and one for Ann together show that
  // nothing from B.MSG reached Bo.
  EXPECT_EQ(mail().list_email("").size(), 1u);
  EXPECT_EQ(mail().list_email("Ann").size(), 1u);
  EXPECT_TRUE(names_in(mail_dir()).empty());

  upload(upload_test::zip_bytes({{"ONLY.MSG", upload_test::rep_bytes("TESTBBS", {})}}));
  h.host().type("y");
  rep::rep_upload(d);
  EXPECT_TRUE(shown("Updating 'mail\\ONLY.MSG'\r\n"));
  EXPECT_EQ(mail().list_email("").size(), 1u);
  EXPECT_TRUE(names_in(mail_dir()).empty());

  // The receiver brought nothing: the transfer failed, and nothing is unpacked or posted.
  fs::remove_all(uploads());
  h.host().type("z");
  rep::rep_upload(d);
  EXPECT_TRUE(shown("The transfer did not complete.\r\n"));
  // The search starts at the failure message because the two uploads before it have already
  // printed "Upload is completed". It relies on the check above: were that message missing, this
  // one would find nothing and pass.
  EXPECT_EQ(screen().find("Upload is completed", screen().find("The transfer did not complete.")), std::string::npos);
  EXPECT_EQ(mail().list_email("").size(), 1u);
  EXPECT_TRUE(names_in(mail_dir()).empty());
}

TEST_F(Upload, TheRepliesTheHostRefusedAreKeptAsideAndNothingElse) {
  run::Door& d = start();
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open((h.options().settings.dir / "board.db").c_str(), &db), SQLITE_OK);
  // Makes the store refuse e-mail to one recipient only. The text 'full' given to RAISE comes back
  // as the error and is looked for in the host's log at the end.
  ASSERT_EQ(sqlite3_exec(db,
                         "CREATE TRIGGER refuse BEFORE INSERT ON email WHEN NEW.recipient = 'Full' "
                         "BEGIN SELECT RAISE(ABORT, 'full'); END;",
                         nullptr, nullptr, nullptr),
            SQLITE_OK);
  // The trigger is part of the database's schema, so it outlives this connection and acts on the
  // inserts the host makes through its own.
  sqlite3_close(db);
  const Reply lost = email_to("Full", "lost", "x" + kE);
  // The refused reply stands between two good ones, to show that a refusal does not stop the
  // replies after it.
  const std::string msg = upload_test::rep_bytes("TESTBBS", {email_to("Ann", "fine", "y" + kE), lost,
                                                             email_to("Bo", "also fine", "z" + kE)});
  const std::string only_lost = upload_test::rep_bytes("TESTBBS", {lost});
  // What a caller placed in the folder of kept replies, and a file "unposted" his packet brings,
  // take the place of nothing kept there.
  fs::create_directories(mail_dir() / "unposted");
  write_file(mail_dir() / "unposted" / "TESTBBS.MSG.1", "placed");
  // The same packet is sent twice. In the second round the posted replies are recognised and
  // skipped, while the refused one is tried again and kept again. With TESTBBS.MSG taken by the
  // first round and TESTBBS.MSG.1 by the placed file, the second copy becomes TESTBBS.MSG.2.
  for (int round = 0; round < 2; ++round) {
    upload(upload_test::zip_bytes({{"TESTBBS.MSG", msg}, {"unposted", "brought"}}));
    h.host().type("z");
    rep::rep_upload(d);
  }
  EXPECT_EQ(mail().list_email("Ann").size(), 1u);
  EXPECT_EQ(mail().list_email("Bo").size(), 1u);
  EXPECT_TRUE(shown("Email to Ann\r\n"
                    "Email to Full\r\n"
                    "The host did not take the e-mail to Full; it was not posted.\r\n"
                    "Email to Bo\r\n"
                    "The reply file is kept as mail\\unposted\\TESTBBS.MSG for the sysop.\r\n"));
  EXPECT_TRUE(shown("Already posted: fine\r\n"
                    "Email to Full\r\n"
                    "The host did not take the e-mail to Full; it was not posted.\r\n"
                    "Already posted: also fine\r\n"
                    "The reply file is kept as mail\\unposted\\TESTBBS.MSG.2 for the sysop.\r\n"));
  EXPECT_EQ(names_in(mail_dir() / "unposted"),
            (std::vector<std::string>{"TESTBBS.MSG", "TESTBBS.MSG.1", "TESTBBS.MSG.2"}));
  auto slurp_kept = [&](const char* name) { return testing_support::read_file(mail_dir() / "unposted" / name); };
  // Each kept file holds the first block and the refused reply alone.
  EXPECT_EQ(slurp_kept("TESTBBS.MSG"), only_lost);
  EXPECT_EQ(slurp_kept("TESTBBS.MSG.1"), "placed");
  EXPECT_EQ(slurp_kept("TESTBBS.MSG.2"), only_lost);
  // The host's log says what it refused.
  bool logged = false;
  for (const auto& line : h.host().log().lines())
    logged = logged || line.find("to Full refused: it could not be stored: full") != std::string::npos;
  EXPECT_TRUE(logged);
  // A later upload does not take a kept file for its reply file.
  EXPECT_FALSE(rep::mail_file(d, ".msg"));
}

// Nothing in the shared "mail" folder but what the caller's own packet brought is unpacked or
// posted: what an earlier upload or another caller left is set aside first.
TEST_F(Upload, OnlyTheCallersOwnPacketIsPosted) {
  struct Case {
    const char* what;
    std::vector<std::pair<std::string, std::string>> planted;  // in "mail" before the upload
    std::vector<ZipEntry> packet;
  };
  // Every message here goes to Ann and only the subject tells them apart, so her list of subjects
  // shows which file was read.
  const std::string own = upload_test::rep_bytes("TESTBBS", {email_to("Ann", "own", "mine" + kE)});
  const std::string foreign = upload_test::rep_bytes("TESTBBS", {email_to("Ann", "planted", "not mine" + kE)});
  const std::string other_board = upload_test::rep_bytes("OTHERBBS", {email_to("Ann", "planted", "x" + kE)});
  const Case cases[] = {
      {"a reply file for another board", {{"TESTBBS.MSG", other_board}}, {{"TESTBBS.MSG", own}}},
      {"an archive that sorts first", {{"A.REP", upload_test::zip_bytes({{"TESTBBS.MSG", foreign}})}},
       {{"TESTBBS.MSG", own}}},
      {"a reply file that sorts first", {{"1.MSG", foreign}}, {{"TESTBBS.MSG", own}}},
      {"two reply files in the packet", {}, {{"A.MSG", foreign}, {"TESTBBS.MSG", own}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    DoorHarness fresh(host::kBuild70);
    run::Door& d = fresh.start();
    fs::path mail = fresh.workdir() / "mail";
    for (const auto& [name, bytes] : c.planted) write_file(mail / name, bytes);
    fs::create_directories(fresh.options().settings.dir / "uploads");
    write_file(fresh.options().settings.dir / "uploads" / "TESTBBS.REP", upload_test::zip_bytes(c.packet));
    fresh.host().type("z");
    // rep_upload throws host::DoorExit when a reply file names another board. In the first case
    // that would happen if the planted file were read instead of the caller's.
    EXPECT_NO_THROW(rep::rep_upload(d));
    // In the last case A.MSG sorts first, but the file named after the BBS ID is preferred. The
    // first file is taken only when none has that name, as in ReplyFileEnds.
    EXPECT_EQ(subjects(fresh.host().mail()->list_email("Ann")), std::vector<std::string>{"own"});
    // What was planted waits in "mail\leftover"; the packet's other file is gone with the rest.
    std::vector<std::string> left = names_in(mail);
    // With nothing to set aside, the "leftover" folder must not even be created.
    if (c.planted.empty()) {
      EXPECT_TRUE(left.empty());
    } else {
      EXPECT_EQ(left, std::vector<std::string>{"leftover"});
      // Looking at the first planted file is enough, as no case plants more than one.
      EXPECT_EQ(names_in(mail / "leftover"), std::vector<std::string>{c.planted[0].first});
      EXPECT_NE(fresh.host().screen().find("What an earlier upload left in mail was set aside in "
                                           "mail\\leftover (1 file).\r\n"),
                std::string::npos);
    }
  }
}

TEST_F(Upload, WhatOnePacketHeldBesidesItsReplyFileIsNotPostedByTheNext) {
  run::Door& d = start();
  upload(upload_test::zip_bytes({{"TESTBBS.MSG", upload_test::rep_bytes("TESTBBS", {email_to("Ann", "first", "a" + kE)})},
                                 {"B.MSG", upload_test::rep_bytes("TESTBBS", {email_to("Ann", "planted", "b" + kE)})}}));
  h.host().type("z");
  rep::rep_upload(d);
  upload(upload_test::zip_bytes({{"TESTBBS.MSG", upload_test::rep_bytes("TESTBBS", {email_to("Ann", "second", "c" + kE)})}}));
  h.host().type("z");
  rep::rep_upload(d);
  EXPECT_EQ(subjects(mail().list_email("Ann")), (std::vector<std::string>{"first", "second"}));
  // An empty folder, without "leftover", shows that B.MSG was deleted at the end of the first
  // upload and was not merely set aside by the second.
  EXPECT_TRUE(names_in(mail_dir()).empty());
}

TEST_F(Upload, ReplyFileForAnotherBoardIsSetAsideAndBlocksNoLaterUpload) {
  run::Door& d = start();
  const std::string wrong = upload_test::rep_bytes("OTHERBBS", {email_to("Ann", "wrong", "x" + kE)});
  upload(upload_test::zip_bytes({{"TESTBBS.MSG", wrong}}));
  h.host().type("z");
  // Stays -1 if rep_upload returns normally, so a missing exception cannot be mistaken for an exit
  // status.
  int status = -1;
  try {
    rep::rep_upload(d);
  } catch (const host::DoorExit& e) {
    status = e.status;
  }
  EXPECT_EQ(status, 5) << "the exit status tells the host a packet was refused";
  EXPECT_TRUE(shown("BBS ID is incorrect: 'OTHERBBS'\r\n"
                    "The reply file is kept as mail\\unposted\\TESTBBS.MSG for the sysop.\r\n"));
  EXPECT_EQ(names_in(mail_dir()), std::vector<std::string>{"unposted"});
  // A file for another board is kept whole, unlike one with single refused replies, of which only
  // those are kept.
  EXPECT_EQ(testing_support::read_file(mail_dir() / "unposted" / "TESTBBS.MSG"), wrong);

  // The next caller's upload posts his own reply.
  upload(upload_test::zip_bytes({{"TESTBBS.MSG", upload_test::rep_bytes("TESTBBS", {email_to("Ann", "right", "y" + kE)})}}));
  h.host().type("z");
  // The same door object is used again after the DoorExit was caught, so the refused packet must
  // leave nothing behind that would make this upload fail too.
  ASSERT_NO_THROW(rep::rep_upload(d));
  EXPECT_EQ(subjects(mail().list_email("")), std::vector<std::string>{"right"});
}

// The listing is read from the directory at the end of the archive. The total is that of the
// unpacked sizes, 5 + 2 = 7. Of the cuts, size - 1 damages the 22-byte end record, and size - 23
// removes it together with the last byte of the directory.
TEST(ZipListing, CentralDirectory) {
  std::string z = upload_test::zip_bytes({{"A", "12345"}, {"B", "67"}});
  util::ZipListing l = util::zip_listing(z, 0, z.size());
  EXPECT_TRUE(l.readable);
  EXPECT_EQ(l.entries, 2u);
  EXPECT_EQ(l.total_size, 7u);
  // Cut anywhere, or with its directory pointing outside the file, it is not read.
  for (size_t cut : {size_t(0), size_t(10), z.size() - 23, z.size() - 1})
    EXPECT_FALSE(util::zip_listing(z.substr(0, cut), 0, cut).readable) << cut;
  std::string bad = z;
  // The end record closes with a four-byte offset, lowest byte first, and a two-byte comment
  // length, so the sixth byte from the end is the offset's lowest.
  bad[bad.size() - 6] = char(0x7F);  // central directory offset
  EXPECT_FALSE(util::zip_listing(bad, 0, bad.size()).readable);
}

}  // namespace
