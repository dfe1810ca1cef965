// A reply packet posts each reply once: an upload cut off while it posted, uploaded again, posts
// the rest; a reply written at another time posts; the caller's record of posted replies, beside
// his pointer file, is trusted only where it is whole and young enough.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "tests/support/door_harness.h"
#include "host/link.h"
#include "rep/dispatch.h"
#include "rep/posted_digest.h"
#include "rep/upload.h"
#include "run/door.h"
#include "tests/support/rep_packet.h"
#include "tests/support/zip_writer.h"

using testing_support::DoorHarness;
using testing_support::read_file;
using testing_support::write_file;
using upload_test::kE;
using upload_test::Reply;
namespace fs = std::filesystem;

namespace {

Reply email_to(const std::string& to, const std::string& subject) {
  return upload_test::email_to(to, subject, "text for " + to + kE);
}

class PostedOnce : public ::testing::Test {
 protected:
  run::Door& start(std::vector<std::string> args = {}) {
    h.options().user.file_tag = "JOHNSMITH1";
    h.options().give_up_ms = int64_t(60) * 86400 * 1000;  // the tests let weeks pass
    h.options().settings.idle_limit_ms = 0;                 // with the caller at the door all along
    mail().set_folder(0, "General");
    h.host().core().publish_folders(mail().folders());
    return h.start(std::move(args));
  }
  void upload(const std::vector<Reply>& replies) {
    fs::create_directories(h.options().settings.dir / "uploads");
    write_file(h.options().settings.dir / "uploads" / "TESTBBS.REP",
               upload_test::zip_bytes({{"TESTBBS.MSG", upload_test::rep_bytes("TESTBBS", replies)}}));
    h.host().type("z");
    rep::rep_upload(*h.door());
  }
  size_t count(const std::string& screen, const std::string& what) {
    size_t n = 0;
    for (size_t at = 0; (at = screen.find(what, at)) != std::string::npos; at += what.size()) ++n;
    return n;
  }
  size_t email_to_count(const std::string& to) { return mail().list_email(to).size(); }
  board::MailStore& mail() { return *h.host().mail(); }
  fs::path record_file() { return h.workdir() / "qhigh" / "johnsmit.rh1"; }

  DoorHarness h{host::kBuild70};
};

TEST_F(PostedOnce, AnUploadCutOffWhilePostingPostsEachReplyOnceWhenSentAgain) {
  start();
  std::vector<Reply> replies;
  for (int i = 1; i <= 5; ++i) replies.push_back(email_to("R" + std::to_string(i), "subject " + std::to_string(i)));
  Reply folder;
  folder.conference = 1;
  folder.subject = "In the folder";
  folder.text = "folder text" + kE;
  replies.insert(replies.begin() + 1, folder);

  // The line drops while the fourth e-mail is being posted: the door ends there.
  h.host().caller().when_shown("Email to R4", [] { throw host::DoorExit{0}; });
  EXPECT_THROW(upload(replies), host::DoorExit);
  EXPECT_EQ(email_to_count("R3"), 1u);
  EXPECT_EQ(email_to_count("R4"), 0u);
  EXPECT_EQ(fs::file_size(record_file()), 4u * 48);

  const size_t before = h.host().screen().size();
  upload(replies);
  const std::string screen = h.host().screen().substr(before);
  for (int i = 1; i <= 5; ++i) EXPECT_EQ(email_to_count("R" + std::to_string(i)), 1u) << i;
  ASSERT_EQ(mail().list_threads(0).size(), 1u);
  EXPECT_EQ(mail().list_threads(0)[0].responses, 0);
  EXPECT_NE(screen.find("Already posted: subject 1\r\nAlready posted: In the folder\r\nAlready posted: subject 2\r\n"
                        "Already posted: subject 3\r\nEmail to R4\r\nEmail to R5\r\n"),
            std::string::npos)
      << screen;

  // Everything once more: nothing posts.
  upload(replies);
  for (int i = 1; i <= 5; ++i) EXPECT_EQ(email_to_count("R" + std::to_string(i)), 1u) << i;
  EXPECT_EQ(fs::file_size(record_file()), 6u * 48);
}

// A record that cannot be written keeps each reply's note, in a file of its own: the same reply
// again in the packet is kept for the sysop, not posted twice, and the next upload, with the
// record writable again, finds both replies posted and records them.
TEST_F(PostedOnce, ARecordThatCannotBeWrittenKeepsEachNote) {
  start();
  fs::create_directories(record_file());  // no file can be written there
  const Reply a = email_to("R1", "one"), b = email_to("R2", "two");
  size_t before = h.host().screen().size();
  upload({a, b, a});
  std::string screen = h.host().screen().substr(before);
  EXPECT_EQ(email_to_count("R1"), 1u);
  EXPECT_EQ(email_to_count("R2"), 1u);
  EXPECT_EQ(count(screen, "this reply may be posted again by a later upload."), 2u) << screen;
  EXPECT_EQ(count(screen, "The reply 'one' may have been stored already"), 1u) << screen;
  auto notes = [&] {
    size_t n = 0;
    for (const auto& e : fs::directory_iterator(h.workdir() / "qhigh"))
      if (e.path().filename().string().find(".ph1-") != std::string::npos) ++n;
    return n;
  };
  EXPECT_EQ(notes(), 2u);

  fs::remove(record_file());
  before = h.host().screen().size();
  upload({a, b});
  screen = h.host().screen().substr(before);
  EXPECT_EQ(email_to_count("R1"), 1u);
  EXPECT_EQ(email_to_count("R2"), 1u);
  EXPECT_NE(screen.find("Already posted: one\r\nAlready posted: two\r\n"), std::string::npos) << screen;
  EXPECT_EQ(notes(), 0u);
  EXPECT_EQ(fs::file_size(record_file()), 2u * 48);
}

// The door ends at each moment of an e-mail's post (before the note, after it, once the host has
// the e-mail, after the record), and the packet comes again: the e-mail is there once.
TEST_F(PostedOnce, AnEMailCutOffAtAnyMomentOfItsPostIsThereOnceWhenSentAgain) {
  run::Door& d = start();
  struct Moment {
    run::PostStep step;
    const char* to;
  };
  for (const Moment& k : {Moment{run::PostStep::noted, "Noted"}, Moment{run::PostStep::linked, "Stored"},
                          Moment{run::PostStep::recorded, "Recorded"}}) {
    SCOPED_TRACE(k.to);
    const std::vector<Reply> replies{email_to(k.to, "cut off")};
    d.post_step = [step = k.step](run::PostStep s) {
      if (s == step) throw host::DoorExit{6};
    };
    EXPECT_THROW(upload(replies), host::DoorExit);
    d.post_step = nullptr;
    upload(replies);
    EXPECT_EQ(email_to_count(k.to), 1u);
    for (const auto& e : fs::directory_iterator(h.workdir() / "qhigh"))
      EXPECT_EQ(e.path().filename().string().rfind("johnsmit.ph1-", 0), std::string::npos) << e.path();
  }
}

// The same for folder replies, a new thread and a response: cut off once noted, once the host has
// the thread, once recorded; the packet comes again and each is in the folder once.
TEST_F(PostedOnce, AFolderReplyCutOffAtAnyMomentOfItsPostIsThereOnceWhenSentAgain) {
  run::Door& d = start();
  auto posts_with = [&](const std::string& subject) {
    size_t n = 0;
    for (const auto& t : mail().list_threads(0))
      if (t.subject.rfind(subject, 0) == 0) n += t.posts.size();
    return n;
  };
  struct Moment {
    run::PostStep step;
    const char* subject;
  };
  for (const Moment& k : {Moment{run::PostStep::noted, "Noted"}, Moment{run::PostStep::linked, "Stored"},
                          Moment{run::PostStep::recorded, "Recorded"}}) {
    SCOPED_TRACE(k.subject);
    Reply thread;
    thread.conference = 1;
    thread.subject = k.subject;
    thread.text = std::string("A new thread, cut off.") + kE;
    Reply response = thread;
    response.text = std::string("Its response, cut off.") + kE;
    for (const Reply& r : {thread, response}) {
      d.post_step = [step = k.step](run::PostStep s) {
        if (s == step) throw host::DoorExit{6};
      };
      EXPECT_THROW(upload({r}), host::DoorExit);
      d.post_step = nullptr;
      upload({r});
    }
    EXPECT_EQ(posts_with(k.subject), 2u);
    for (const auto& e : fs::directory_iterator(h.workdir() / "qhigh"))
      EXPECT_EQ(e.path().filename().string().rfind("johnsmit.ph1-", 0), std::string::npos) << e.path();
  }
}

TEST_F(PostedOnce, AReplyThatReadsLikeAnOldOneButWasWrittenAnotherTimePosts) {
  start();
  Reply r = email_to("Ann", "Same words");
  upload({r});
  const std::string packet = upload_test::rep_bytes("TESTBBS", {r});
  // The reader's header gives another date, time or reference: a new reply.
  for (auto [offset, field] : {std::pair<size_t, std::string>{8, "12-23-25"}, {16, "11:05"}, {108, "17      "}}) {
    std::string other = packet;
    other.replace(128 + offset, field.size(), field);
    fs::create_directories(h.options().settings.dir / "uploads");
    write_file(h.options().settings.dir / "uploads" / "TESTBBS.REP", upload_test::zip_bytes({{"TESTBBS.MSG", other}}));
    h.host().type("z");
    rep::rep_upload(*h.door());
  }
  EXPECT_EQ(email_to_count("Ann"), 4u);
  // So does the same reply to another recipient, with another subject or text.
  Reply to_bo = r, other_subject = r, other_text = r;
  to_bo.to = "Bo";
  other_subject.subject = "Other words";
  other_text.text = "other text" + kE;
  other_text.to = "Bo";
  upload({r, to_bo, other_subject, other_text});
  EXPECT_EQ(email_to_count("Ann"), 5u);
  EXPECT_EQ(email_to_count("Bo"), 2u);
}

TEST_F(PostedOnce, ADamagedOrOldRecordCannotStopAPost) {
  start();
  const Reply a = email_to("Ann", "first"), b = email_to("Bo", "second"), c = email_to("Cy", "third");
  upload({a, b, c});
  ASSERT_EQ(fs::file_size(record_file()), 3u * 48);

  // The second record damaged, and a piece of a record behind the last.
  std::string bytes = read_file(record_file());
  bytes[48 + 20] ^= 1;
  write_file(record_file(), bytes + "ZRD1 half");
  upload({a, b, c});
  EXPECT_EQ(email_to_count("Ann"), 1u);
  EXPECT_EQ(email_to_count("Bo"), 2u);  // its record was not trusted
  EXPECT_EQ(email_to_count("Cy"), 1u);
  // The write that followed kept only what it could trust, and the new record.
  EXPECT_EQ(fs::file_size(record_file()), 3u * 48);
  upload({b});
  EXPECT_EQ(email_to_count("Bo"), 2u);

  // A file of anything else stops nothing (and remembers nothing).
  write_file(record_file(), std::string(48 * 4, '\x5A'));
  upload({a, c});
  EXPECT_EQ(email_to_count("Ann"), 2u);
  EXPECT_EQ(email_to_count("Cy"), 2u);
  EXPECT_EQ(fs::file_size(record_file()), 2u * 48);

  // After 30 days a reply is forgotten.
  h.host().clock().advance_ms(int64_t(30) * 86400 * 1000 - 60000);
  upload({c});
  EXPECT_EQ(email_to_count("Cy"), 2u);
  h.host().clock().advance_ms(60000);
  upload({c});
  EXPECT_EQ(email_to_count("Cy"), 3u);
}

TEST_F(PostedOnce, TheSysopSetsHowLongAReplyIsRemembered) {
  struct Case {
    const char* what;
    std::vector<std::string> args;
    int64_t later_days;
    size_t posts;
  };
  for (const Case& c : {Case{"/posted=2, a day later", {"/posted=2"}, 1, 1},
                        Case{"/posted=2, two days later", {"/posted=2"}, 2, 2},
                        Case{"/posted=0 keeps no record", {"/posted=0"}, 0, 2},
                        Case{"a switch that is no number leaves 30 days", {"/posted=x"}, 29, 1}}) {
    SCOPED_TRACE(c.what);
    DoorHarness fresh(host::kBuild70);
    fresh.options().user.file_tag = "SAM";
    fresh.options().give_up_ms = int64_t(60) * 86400 * 1000;
    fresh.options().settings.idle_limit_ms = 0;
    run::Door& d = fresh.start(c.args);
    const std::string packet = upload_test::rep_bytes("TESTBBS", {email_to("Ann", "hello")});
    for (int round = 0; round < 2; ++round) {
      fs::create_directories(fresh.options().settings.dir / "uploads");
      write_file(fresh.options().settings.dir / "uploads" / "TESTBBS.REP",
                 upload_test::zip_bytes({{"TESTBBS.MSG", packet}}));
      fresh.host().type("z");
      rep::rep_upload(d);
      fresh.host().clock().advance_ms(c.later_days * 86400 * 1000);
    }
    EXPECT_EQ(fresh.host().mail()->list_email("Ann").size(), c.posts);
    EXPECT_EQ(fs::exists(fresh.workdir() / "qhigh" / "sam.r"), c.args[0] != "/posted=0");
  }
}

// During an upload the door keeps what it read of the record, and appends without reading it
// again; a record another has changed since (its size is not what the door left) is read anew.
TEST_F(PostedOnce, TheRecordIsReadAgainOnlyWhenAnotherChangedIt) {
  run::Door& d = start();
  rep::ReplyHeader h1{}, h2{};
  std::snprintf(h1.subject, sizeof h1.subject, "one");
  std::snprintf(h2.subject, sizeof h2.subject, "two");
  const rep::ReplyDigest a = rep::rep_reply_digest(d, h1, "email", "text"), b = rep::rep_reply_digest(d, h2, "email", "text");
  ASSERT_TRUE(rep::rep_note_posted(d, a));
  ASSERT_TRUE(rep::rep_note_posted(d, b));
  EXPECT_EQ(fs::file_size(record_file()), 2u * 48);
  EXPECT_TRUE(rep::rep_already_posted(d, a));
  EXPECT_TRUE(rep::rep_already_posted(d, b));
  // Cut behind the door's back to its first record: the second counts no more.
  std::string bytes = read_file(record_file());
  write_file(record_file(), bytes.substr(0, 48));
  EXPECT_TRUE(rep::rep_already_posted(d, a));
  EXPECT_FALSE(rep::rep_already_posted(d, b));
  ASSERT_TRUE(rep::rep_note_posted(d, b));
  EXPECT_EQ(read_file(record_file()).substr(0, 48), bytes.substr(0, 48));
  EXPECT_EQ(fs::file_size(record_file()), 2u * 48);
}

}  // namespace
