// The web node's caller: the door's questions, as the screen shows them, and the answers its
// errand and choices give.
#include <gtest/gtest.h>

#include "board/web/door_script.h"

namespace board::web {
namespace {

// One script object lives through the whole session, so the order of the steps matters: the same
// menu prompt gets "D" at the start and "Q" once the download is done.
TEST(DoorScript, AnswersTheQuestionAskedLastFromTheErrandAndTheChoices) {
  DoorScript s;
  // With these two off, the bulletin and Echo Net questions get "N"; the choices left untouched
  // give "Y".
  s.collect.bulletins = false;
  s.collect.networks = false;
  struct Step {
    const char* shown;
    // Progress text asks nothing, so the script must stay silent there.
    const char* answer;  // nullptr: none
  } steps[] = {
      {"Zelvic QWK Format Offline Mail Reader\r\n[S]et High pointers, [D]ownload QWK mail, [U]pload QWK Replies, [Q]uit\r\n: ", "D"},
      {"1] Stored QWK Msg Base time: 12-24-26 10:00\r\n2] Zelvic Msg Base time: 12-25-26 09:00\r\nSelect: ", "1"},
      {"Your packet limits: 3 messages per conference.\r\n\x1b[1;37mChange your packet limits (y/N)?\x1b[0m ", "N"},
      {"\x1b[1;37mCollect new email (y/N)?\x1b[0m ", "Y"},
      {"Collect new public messages (y/N)? ", "Y"},
      {"Collect new bulletins (y/N)? ", "N"},
      {"Collect new File listings (y/N)? ", "Y"},
      {"Collect new Zelvic Echo Net messages (y/N)? ", "N"},
      {"Collecting New Messages\r\nPreparing Control file\r\n", nullptr},
      {"\rFile ZELVIC.QWK (2531) is ready for downloading.\rDownload with [X]modem, [Y]modem, [Z]modem or [Q]uit: ", "Z"},
      {"If your download failed, do you want to try again (y/N)?", "N"},
      {"Set High Msg Pointers (Y/n)?", "Y"},
      {"[S]et High pointers, [D]ownload QWK mail, [U]pload QWK Replies, [Q]uit\r\n: ", "Q"},
  };
  for (const Step& step : steps) {
    auto a = s.answer(step.shown);
    if (step.answer) {
      // Stops the test before an empty answer is dereferenced below.
      ASSERT_TRUE(a) << step.shown;
      EXPECT_EQ(*a, step.answer) << step.shown;
    } else {
      EXPECT_FALSE(a) << step.shown;
    }
  }
}

TEST(DoorScript, AnUploadTakesUAndZmodemAndRefusesADownload) {
  DoorScript s;
  s.errand = Errand::upload;
  // A colour code sits between "selection" and the colon, so the prompt must be recognised in
  // spite of it.
  EXPECT_EQ(s.answer("\x1b[13CPlease make a selection \x1b[0;36m: "), "U");  // the ANSI menu
  EXPECT_EQ(s.answer("Upload with [X]modem, [Y]modem, [Z]modem or [Q]uit: "), "Z");
  EXPECT_EQ(s.answer("Download with [X]modem, [Y]modem, [Z]modem or [Q]uit: "), "Q");
  // The prompt that got "U" now gets "Q", as the errand has been taken up.
  EXPECT_EQ(s.answer("Please make a selection : "), "Q");
}

TEST(DoorScript, StoredChoicesReadBackAndAnythingElseReadsAsAll) {
  Collect c;
  c.files = false;
  // Files are the fourth letter, hence the single N there.
  EXPECT_EQ(c.text(), "YYYNY");
  EXPECT_FALSE(Collect::from_text("YYYNY").files);
  // Wrong length, lower case or one odd letter makes the whole text read as all chosen.
  for (const char* bad : {"", "YYY", "yyyyy", "YYYYYY", "YY?YY"}) EXPECT_EQ(Collect::from_text(bad).text(), "YYYYY") << bad;
}

TEST(DoorScript, PlainTextLeavesOutColoursAndMakesLineEndsNewlines) {
  // CR LF gives one newline, as does a lone CR; the bell and the clear-screen code leave nothing.
  EXPECT_EQ(plain_text("\x1b[0;40m\x1b[2JA\r\nB\rC\x07\x1b[1;33;44mD"), "A\nB\nCD");
}

}  // namespace
}  // namespace board::web
