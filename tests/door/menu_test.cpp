// The main menu, its answers and time-out, and the exit path.
#include <gtest/gtest.h>

#include "board/core/core.h"
#include "tests/support/door_harness.h"
#include "wire/layout.h"

using testing_support::DoorHarness;
using testing_support::count;

namespace {

const std::string kTextMenu = "[S]et High pointers, [D]ownload QWK mail, [U]pload QWK Replies, [Q]uit\r\n: ";

class Menu : public ::testing::TestWithParam<const host::BuildTraits*> {};
INSTANTIATE_TEST_SUITE_P(Builds, Menu, ::testing::Values(&host::kBuild70, &host::kBuild669B),
                         [](const auto& info) { return info.param->host == wire::HostVersion::v7_0 ? "host70" : "host669B"; });

TEST_P(Menu, AnswersAreWholeLettersIgnoringCase) {
  // Each answer but the last shows the menu once more.
  DoorHarness h(*GetParam());
  h.host().type("d");
  for (int question = 0; question < 4; ++question) h.host().type("n");  // the download's collect questions
  h.host().type("U");
  h.host().type("q");  // the upload's protocol prompt
  // Three of these contain an S and must still not count as one; the missing "Warning:" shows that
  // the pointer question never came up.
  for (const char* answer : {"SS", " S", "Set", "", "x"}) h.host().type(answer);
  h.host().type("Q");
  auto r = h.run();
  // The menu shows once each for d, U, the five wrong answers and the final Q: 2 + 5 + 1 = 8.
  // Answers to the download and upload prompts add none.
  EXPECT_EQ(count(r.screen, kTextMenu), 8u);
  EXPECT_EQ(r.screen.find("Warning:"), std::string::npos);
  EXPECT_NE(r.screen.find("Resetting...\r\n"), std::string::npos);
}

TEST_P(Menu, SetPointersAsksAndWaitsWithoutTimeOut) {
  DoorHarness h(*GetParam());
  h.options().settings.idle_limit_ms = 0;  // the host's own inactivity limit aside
  h.host().type("s");
  // These 600,000 ms are five times what the menu allows, so a time-out shared with the menu would
  // show as an early end.
  h.host().type("n", 10 * 60 * 1000);  // ten minutes later: the question has no time-out
  h.host().type("q");
  auto r = h.run();
  EXPECT_NE(r.screen.find("Warning: This will set all message pointers to current date,"
                          "mark email, bulletins, and files as read.\r\n"
                          "To recover from a logoff during [D]ownload, press enter and select [D]!\r\n"
                          "Are you sure? (y/N)n\r\n"),
            std::string::npos)
      << r.screen;
  EXPECT_EQ(count(r.screen, kTextMenu), 2u);
  EXPECT_GE(r.elapsed_ms, 10 * 60 * 1000);
}

TEST_P(Menu, MenuTimesOutAfterTwoMinutesIntoExitPath) {
  DoorHarness h(*GetParam());
  auto r = h.run();
  // The caller reads why the call ends, then the node is reset; the status tells the host.
  EXPECT_EQ(r.status, 3);
  size_t told = r.screen.find("No choice in 2 minutes: the door ends. Goodbye.\r\n");
  EXPECT_NE(told, std::string::npos) << r.screen;
  EXPECT_GT(r.screen.find("Resetting...\r\n", told), told) << r.screen;
  // Two minutes are 120,000 ms; the 10,000 above that leave room for the exit path's own pauses.
  EXPECT_GE(r.elapsed_ms, 120000);
  EXPECT_LT(r.elapsed_ms, 130000);
}

TEST_P(Menu, CommandOrderOfMenuAndExit) {
  const host::BuildTraits& build = *GetParam();
  DoorHarness h(build);
  h.host().type("q");
  h.run();
  // The trace reads mailbox:code. This trait moves codes 1, 14, 13 and 8 from the node's mailbox
  // to the host's, while 25, 23 and 24 go to the node on both builds. With it set, the trace ends
  // node:24, host:14, host:13, host:8.
  const std::string reset = build.text_to_host_mailbox ? "host" : "node";
  std::vector<std::string> expected = {"node:25", reset + ":1", reset + ":1", "node:23", reset + ":1",
                                       reset + ":1", "node:24", reset + ":14", reset + ":13", reset + ":8"};
  EXPECT_EQ(h.command_trace(), expected);

  const auto& calls = h.host().core().port_calls();
  ASSERT_EQ(calls.size(), 5u);
  EXPECT_EQ(calls[0].function, 0x04);
  EXPECT_EQ(calls[1].function, 0x44);
  EXPECT_EQ(calls[2].function, 0x43);
  EXPECT_EQ(calls[2].bx, 2048);
  EXPECT_EQ(calls[2].cx, 2048);
  EXPECT_EQ(calls[3].function, 0x48);
  EXPECT_EQ(calls[4].function, 0x0F);
  // The 2 goes with hardware flow control; NoFlowControlWithoutHardwareFlow turns that setting off
  // and gets 0.
  EXPECT_EQ(calls[4].al, 2);
  for (const auto& c : calls) EXPECT_EQ(c.port, 0);
}

TEST_P(Menu, ExitPathPausesAfterCommand24AndBeforeThePortReset) {
  DoorHarness h(*GetParam());
  h.host().type("q");
  h.run();
  const auto& commands = h.host().core().commands();
  // Gives the time of the first command with this code. The ASSERT macros return void and cannot
  // be used in a lambda that returns a value, so a missing command is recorded with ADD_FAILURE
  // and gives 0.
  auto when = [&](uint16_t code) {
    for (const auto& c : commands)
      if (c.code == code) return c.at_ms;
    ADD_FAILURE() << "no command " << code;
    return int64_t(0);
  };
  int64_t t24 = when(24), t14 = when(14), t13 = when(13), t8 = when(8);
  ASSERT_FALSE(h.host().core().port_calls().empty());
  int64_t port = h.host().core().port_calls().front().at_ms;
  // One pause of a second between 24 and the three reset commands, which follow each other at
  // once, and one more before the port is touched.
  EXPECT_GE(t14 - t24, 1000);
  // The upper bound keeps it to a single pause: with 24 at 5000 ms, 14 must come from 6000 to
  // 6999.
  EXPECT_LT(t14 - t24, 2000);
  EXPECT_LT(t8 - t14, 1000);
  EXPECT_LE(t14, t13);
  EXPECT_LE(t13, t8);
  EXPECT_GE(port - t8, 1000);
  EXPECT_LT(port - t8, 2000);
}

TEST_P(Menu, NoFlowControlWithoutHardwareFlow) {
  DoorHarness h(*GetParam());
  h.options().settings.hardware_flow = false;
  h.host().type("q");
  h.run();
  ASSERT_FALSE(h.host().core().port_calls().empty());
  // The flow control call comes last and is still made, with 0 in place of 2.
  EXPECT_EQ(h.host().core().port_calls().back().al, 0);
}

TEST_P(Menu, PkSwitchLeavesNodeAndPortAlone) {
  DoorHarness h(*GetParam());
  h.host().type("q");
  auto r = h.run({"/pk=1"});
  EXPECT_EQ(r.screen.find("Resetting"), std::string::npos);
  EXPECT_TRUE(h.host().core().port_calls().empty());
  for (const auto& c : h.command_trace()) {
    // Cutting off the mailbox name makes the check hold for both builds: "node:24" and "host:24"
    // both give ":24".
    EXPECT_NE(c.substr(c.find(':')), ":24");
    EXPECT_NE(c.substr(c.find(':')), ":14");
  }
}

TEST_P(Menu, HangupAtMenuEndsWithoutExitPath) {
  DoorHarness h(*GetParam());
  h.host().type("d");
  // The line drops with the download's questions unanswered. No port call may follow, where
  // quitting makes five.
  h.host().hangup();
  auto r = h.run();
  EXPECT_EQ(r.status, 6);  // the host logs a hang-up
  EXPECT_EQ(r.screen.find("Resetting"), std::string::npos);
  EXPECT_TRUE(h.host().core().port_calls().empty());
}

TEST_P(Menu, HangupAtConfirmationEndsTheDoor) {
  DoorHarness h(*GetParam());
  h.host().type("s");
  // At 200 seconds the menu's two minutes would be long over, but this question has no time-out,
  // so the door is still waiting when the line drops and ends with 6, not the time-out's 3.
  h.host().hangup(200000);
  auto r = h.run();
  EXPECT_EQ(r.status, 6);  // the host logs a hang-up
  EXPECT_EQ(r.screen.find("Resetting"), std::string::npos);
}

TEST_P(Menu, AnsiMenuFollowsTheTerminal) {
  DoorHarness h(*GetParam());
  // Mode 1 brings the ANSI menu in place of the text one. Its texts are looked for in pieces, such
  // as "Upload RE" and "P Packet", not as whole lines.
  h.options().user.screen_mode = 1;
  h.host().type("q");
  auto r = h.run();
  EXPECT_EQ(r.screen.find(kTextMenu), std::string::npos);
  for (const char* text : {"\x1b[2J", "Reset High-Read Points", "Download ", "QWK Packet", "Quit", "Upload RE",
                           "P Packet", "\x1b[13CPlease make a selection \x1b[0;36m: \x1b[0m"})
    EXPECT_NE(r.screen.find(text), std::string::npos) << text;
  // 24 texts: the host sends each one's carriage returns as CR LF.
  EXPECT_EQ(count(r.screen, "\x1b[A\r\n"), 22u);
}

TEST_P(Menu, NetStatusMemberSeesTheMark) {
  DoorHarness h(*GetParam());
  // The name is in lower case and follows an empty line, which must not end the reading.
  testing_support::write_file(h.workdir() / "echo.net", "Somebody Else\r\n\r\nsysop\r\n");
  h.host().type("q");
  auto r = h.run();
  EXPECT_TRUE(h.door()->net_status_member);
  EXPECT_NE(r.screen.find("[QWK Net-Status Member]\r\n" + kTextMenu), std::string::npos);
}

}  // namespace
