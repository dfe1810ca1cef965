// QWKE text lines of a reply: the table of what counts as a field line, the fields at the widths
// of the host's e-mail and folders, and control messages there (ordinary replies).
#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <memory>

#include "tests/support/door_harness.h"
#include "rep/control_messages.h"
#include "rep/dispatch.h"
#include "rep/long_fields.h"
#include "run/door_id.h"
#include "tests/support/post_packet.h"
#include "tests/support/rep_packet.h"

using testing_support::DoorHarness;
using upload_test::kE;
using upload_test::Reply;

namespace {

// Each row gives a text and what parse_long_fields must take from its start. A label counts once,
// in any case, and only with a value; the first line that is no field ends the search, so a label
// further down stays text.
TEST(LongFields, WhichLinesAreFields) {
  struct Case {
    const char* name;
    std::string text;
    // A null pointer here means the parser must leave that field unset, which differs from finding
    // it with an empty value.
    const char* to;  // nullptr: none
    const char* from;
    const char* subject;
    // Counts the bytes in front of the reply's own text: the field lines with their line ends, and
    // the empty line after them where there is one.
    size_t length;
  };
  const std::string body = "Body" + kE;
  // In the first row, 6 + 8 + 11 bytes of field lines and 1 for the empty line make 26. In the
  // last, "To: T" with its end is 6, and a line of three blanks still counts as the empty line,
  // adding 4 to make 10.
  const Case cases[] = {
      {"all three and the empty line", "To: T" + kE + "From: F" + kE + "Subject: S" + kE + kE + body, "T", "F", "S",
       26},
      {"any order, any case, blanks around", "SUBJECT:   S s  " + kE + "to:T" + kE + kE + body, "T", nullptr,
       "S s", 23},
      {"no empty line: the text starts at once", "Subject: S" + kE + body, nullptr, nullptr, "S", 11},
      {"a field line deep in the text is text", body + "Subject: S" + kE, nullptr, nullptr, nullptr, 0},
      {"an empty line first: no fields", kE + "To: T" + kE, nullptr, nullptr, nullptr, 0},
      {"a label twice: the second is text", "To: A" + kE + "To: B" + kE, "A", nullptr, nullptr, 6},
      {"a label without a value is text", "Subject:" + kE + kE + body, nullptr, nullptr, nullptr, 0},
      {"a label inside a word is text", "Tomorrow: T" + kE, nullptr, nullptr, nullptr, 0},
      {"the last line without its end", "Subject: S   ", nullptr, nullptr, "S", 13},
      {"blank padding after the empty line", "To: T" + kE + "   " + kE, "T", nullptr, nullptr, 10},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const rep::LongFields f = rep::parse_long_fields(c.text);
    EXPECT_EQ(f.to.value_or("<none>"), c.to ? c.to : "<none>");
    EXPECT_EQ(f.from.value_or("<none>"), c.from ? c.from : "<none>");
    EXPECT_EQ(f.subject.value_or("<none>"), c.subject ? c.subject : "<none>");
    EXPECT_EQ(f.length, c.length);
  }
}

// The label matches in any case, with or without blanks around the equals sign; the value keeps
// its case but loses trailing blanks. Without the label the result is empty.
TEST(LongFields, ControlNameOfDoorId) {
  EXPECT_EQ(run::door_id_control_name("DOOR = x\nCONTROLNAME = ZELVIC\nCONTROLTYPE = ADD\n"), "ZELVIC");
  EXPECT_EQ(run::door_id_control_name("controlname=Ctl  \n"), "Ctl");
  EXPECT_EQ(run::door_id_control_name("DOOR = x\nCONTROLTYPE = ADD\n"), "");
}

class LongFieldsHost : public ::testing::Test {
 protected:
  rep::Dispatch post(const std::vector<Reply>& replies) {
    return upload_test::post_packet(h, replies);
  }
  board::MailStore& mail() { return *h.host().mail(); }
  // A post carries only the position of its text, so the text has to be fetched from the mail
  // store.
  std::string post_text(const board::Post& p) { return mail().read_text(p.text_position).value_or("<none>"); }

  DoorHarness h{host::kBuild70};
};

TEST_F(LongFieldsHost, EmailAndFoldersKeepWhatTheirFieldsHold) {
  mail().set_folder(0, "General");
  h.host().core().publish_folders(mail().folders());
  testing_support::write_file(h.workdir() / "door.id", "CONTROLNAME = ZELVIC\r\nCONTROLTYPE = ADD\r\n");
  h.start();
  // One character longer than a folder keeps and seven longer than e-mail keeps, so both have to
  // cut it.
  const std::string subject = "Re: " + std::string(56, 's');  // 60 characters
  auto with_lines = [&](char status, uint16_t conference, const std::string& text) {
    Reply r;
    r.status = status;
    r.conference = conference;
    r.to = "Ann Arbor";
    // The header's subject gets only the first 25 characters, so a longer stored subject can only
    // have come from the Subject line in the text.
    r.subject = subject.substr(0, 25);
    r.text = "Subject: " + subject + kE + "To: Ann Arbor" + kE + kE + text;
    return r;
  };
  Reply control;
  control.conference = 1;
  control.to = "ZELVIC";
  control.subject = "ADD";
  control.text = "x" + kE;
  // The same control name goes to e-mail through status '*' and conference 0, while the first
  // control message goes to conference 1, the folder set up above as number 0.
  Reply control_mail = control;
  control_mail.status = '*';
  control_mail.conference = 0;
  control_mail.subject = "DROP";
  ASSERT_EQ(post({with_lines('*', 0, "letter" + kE), with_lines(' ', 1, "first" + kE),
                  with_lines(' ', 1, "second" + kE), control, control_mail}),
            rep::Dispatch::done);

  // E-mail keeps 53 characters of a subject; the lines are not part of the text.
  const auto email = mail().list_email("");
  ASSERT_EQ(email.size(), 2u);
  EXPECT_EQ(email[0].recipient, "Ann Arbor");
  EXPECT_EQ(email[0].subject, subject.substr(0, 53));
  EXPECT_EQ(email[0].text, "letter\r");
  EXPECT_EQ(email[1].recipient, "ZELVIC");  // a control message in e-mail is a letter
  EXPECT_EQ(email[1].subject, "DROP");

  // A folder keeps 59; the second reply with the same long subject answers the thread.
  const auto threads = mail().list_threads(0);
  // Three folder replies make two threads. Comparing the full 60 characters with the stored 59
  // would find no match, and "second" would open a third.
  ASSERT_EQ(threads.size(), 2u);
  EXPECT_EQ(threads[0].subject, subject.substr(0, 59));
  ASSERT_EQ(threads[0].posts.size(), 2u);
  EXPECT_EQ(post_text(threads[0].posts[0]), "first\r");
  EXPECT_EQ(post_text(threads[0].posts[1]), "second\r");
  EXPECT_EQ(threads[1].subject, "ADD");  // and in a folder a message
}

}  // namespace
