// Console calls and data-service requests against the in-process host.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "board/core/core.h"
#include "tests/support/door_harness.h"
#include "host/attach.h"
#include "host/console.h"
#include "wire/layout.h"
#include "host/programs.h"
#include "host/services.h"

using testing_support::DoorHarness;

namespace {

// The tests call the door's host_* functions against an in-process host, and each runs once for
// each of the two builds. The fixture makes its harness from the build parameter, and attach() has
// to come before the calls because it yields the link they work through. Input is typed or posted
// into the door's mailbox beforehand, and the results are read from return values, the screen, the
// host's clock and the commands its core has recorded. Where the builds differ, the expected value
// is chosen from the parameter. The last test makes its own harness and link, so that it can put a
// changed interrupt interface between door and host.
class Console : public ::testing::TestWithParam<const host::BuildTraits*> {
 protected:
  Console() : harness(*GetParam()) {}
  host::HostLink& attach() {
    link = &harness.attach_link();
    return *link;
  }
  std::vector<uint16_t> codes() const {
    std::vector<uint16_t> out;
    for (auto& c : harness_core().commands()) out.push_back(c.code);
    return out;
  }
  // The cast lets codes() stay const although the harness is reached through non-const calls; the
  // core itself is handed back as const.
  const board::HostCore& harness_core() const { return const_cast<DoorHarness&>(harness).host().core(); }

  DoorHarness harness;
  host::HostLink* link = nullptr;
};

// The lambda names the two runs host70 and host669B, as gtest accepts only letters, digits and
// underscores there.
INSTANTIATE_TEST_SUITE_P(Builds, Console, ::testing::Values(&host::kBuild70, &host::kBuild669B),
                         [](const auto& info) { return info.param->host == wire::HostVersion::v7_0 ? "host70" : "host669B"; });

TEST_P(Console, InputIsCutToItsLength) {
  auto& l = attach();
  harness.host().type(std::string(40, 'a') + "bc");
  std::string line = "untouched";
  EXPECT_EQ(host::host_input(l, line, 6, 120), 6);
  EXPECT_EQ(line, "aaaaaa");
}

TEST_P(Console, InputTimesOutFromTheCallAndDropsOtherCodes) {
  auto& l = attach();
  // The message starts with its code, 11, in the low byte first; the text follows at offset 4. The
  // input call must drop it without taking 'x' as the answer and without starting its time limit
  // again.
  harness.host().core().post(l.door_mailbox, {11, 0, 0, 0, 'x', 0});
  std::string line = "untouched";
  int64_t start = harness.host().clock().now_ms();
  EXPECT_EQ(host::host_input(l, line, 10, 120), -1);
  EXPECT_EQ(line, "untouched");
  int64_t waited = harness.host().clock().now_ms() - start;
  EXPECT_GE(waited, 120000);
  // The limit of 120 seconds gives 120000 ms; the 200 ms above it leave room for the steps in
  // which the clock moves.
  EXPECT_LT(waited, 120200);
}

TEST_P(Console, LineEditingOfTheHost) {
  auto& l = attach();
  // The backspace removes b, then the first two DEL bytes remove c and a. The third finds an empty
  // line and must echo nothing, so the screen shows three erasures for four erasing keys.
  harness.host().type_bytes("ab\bc\x7f\x7f\x7fxy\r\n");
  std::string line;
  host::host_getline(l, line, 20);
  EXPECT_EQ(line, "xy");
  EXPECT_EQ(harness.host().screen(), "ab\b \bc\b \b\b \bxy\r\n");
}

TEST_P(Console, CarriageReturnBecomesNewLine) {
  auto& l = attach();
  host::host_printf(l, "one\rtwo %d %s\r", 42, "x");
  EXPECT_EQ(harness.host().screen(), "one\r\ntwo 42 x\r\n");
}

TEST_P(Console, LongTextPathOnlyInThe70Build) {
  auto& l = attach();
  host::host_puts(l, std::string(1000, 'a'));
  // The lengths lie on both sides of the boundary: 1000 characters still go out as command 1, and
  // 1001 take command 33 if the build has the long path.
  host::host_puts(l, std::string(1001, 'b'));
  if (GetParam()->long_text_path) {
    EXPECT_EQ(codes(), (std::vector<uint16_t>{1, 33}));
  } else {
    EXPECT_EQ(codes(), (std::vector<uint16_t>{1, 1}));
  }
  EXPECT_EQ(harness.host().screen(), std::string(1000, 'a') + std::string(1001, 'b'));
}

TEST_P(Console, VersionWithoutAnswerIsEmptyAfterFiveSeconds) {
  auto& l = attach();
  harness.host().core().set_answer_version(false);
  std::string version = "x";
  int64_t start = harness.host().clock().now_ms();
  EXPECT_EQ(host::host_version(l, version), 0);
  EXPECT_EQ(version, "");
  EXPECT_GE(harness.host().clock().now_ms() - start, 5000);
}

TEST_P(Console, DataRequestOfNoFittingLengthFails) {
  auto& l = attach();
  wire::FarPtr buffer = l.alloc(64);
  EXPECT_EQ(host::host_request(l, 12, 3, buffer, buffer, buffer, 0), -1);
  EXPECT_EQ(harness_core().commands().back().mailbox, wire::kHostMailbox);
}

TEST_P(Console, ProgramStartIsRefused) {
  auto& l = attach();
  wire::Registers r;
  r.set_ah(22);
  l.ints().int86(wire::kHostInterrupt, r);
  // AX went in with 22 in its high byte, so a 0 here was put there by the call.
  EXPECT_EQ(r.ax, 0);
  r = {};
  r.set_ah(15);
  l.ints().int86(wire::kHostInterrupt, r);
  EXPECT_NE(r.ax, 1);
}

TEST_P(Console, TransferFramingAndTheMailboxOfCommand7) {
  auto& l = attach();
  testing_support::write_file(harness.workdir() / "testbbs.qwk", "packet");
  host::ProgramBuffers buffers(l);
  EXPECT_EQ(host::host_transfer(l, buffers, "zmsend TESTBBS.qwk"), 0);
  std::vector<std::string> framing;
  for (const auto& c : harness.command_trace()) {
    // An entry has the form mailbox:code, so "node:23" gives "23". Other commands of the transfer
    // are left out, and the comparison below checks just the order and mailboxes of these three.
    std::string code = c.substr(c.find(':') + 1);
    if (code == "23" || code == "24" || code == "7") framing.push_back(c);
  }
  // Command 7 goes to the host's mailbox under 7.0 and to the node's under 6.69B, while 23 and 24
  // go to the node's in both.
  std::string seven = GetParam()->host == wire::HostVersion::v7_0 ? "host:7" : "node:7";
  EXPECT_EQ(framing, (std::vector<std::string>{"node:23", "node:24", seven}));
}

TEST_P(Console, AbortCheckTakesOnlyQ) {
  auto& l = attach();
  harness.host().type("quit");
  harness.host().type("Q");
  // Yields give the host a chance to deliver the next message. The bound of 100 makes a message
  // that never comes fail the test instead of hanging it.
  auto wait_line = [&] {
    for (int i = 0; i < 100 && host::host_pending(l, l.door_mailbox) == 0; ++i) host::host_yield(l);
  };
  wait_line();
  // This check also takes "quit" out of the mailbox, which is why the next one sees the Q.
  EXPECT_EQ(host::host_abort_check(l), host::AbortCheck::none);
  wait_line();
  EXPECT_EQ(host::host_abort_check(l), host::AbortCheck::stop_area);
  harness.host().hangup(0);
  wait_line();
  EXPECT_EQ(host::host_abort_check(l), host::AbortCheck::caller_gone);
}

TEST_P(Console, HostRefusesCommandsForAnotherNode) {
  auto& l = attach();
  wire::FarMemory& m = l.memory();
  m.write16(l.message, wire::code::text);
  // The word at offset 2 names the sending node. The length of 10 sent below is 4 header bytes
  // plus "spoof" and its NUL.
  m.write16(l.message.plus(2), 3);  // not the door's node
  m.write_text(l.message.plus(4), 10, "spoof");
  host::host_send(l, wire::kHostMailbox, l.message, 10);
  EXPECT_EQ(harness.host().screen(), "");
  // The refused command is not even recorded, so it cannot show up in codes() either.
  EXPECT_TRUE(harness_core().commands().empty());
}

// A host that answers a delivered receive with 1 instead of the length of the message: the
// door reads each text up to its NUL within its receive limit.
class AnswersOne final : public wire::Interrupts {
 public:
  explicit AnswersOne(wire::Interrupts& inner) : inner_(inner) {}
  void int86(uint8_t number, wire::Registers& r) override {
    // Decided before the inner call, because the host's answer in AX overwrites the function
    // number in AH.
    bool receive = number == wire::kHostInterrupt && r.ah() == 12;
    inner_.int86(number, r);
    // The answer for an empty mailbox passes unchanged; turned into 1, it would look like a
    // delivered message.
    if (receive && r.ax != wire::kReceiveNothing) r.ax = 1;
  }

 private:
  wire::Interrupts& inner_;
};

TEST_P(Console, ReceivedTextsEndAtTheirNulWhateverTheReceiveAnswers) {
  for (bool answers_one : {false, true}) {
    DoorHarness h(*GetParam());
    auto& in = h.host();
    AnswersOne one(in);
    wire::Interrupts& ints = answers_one ? static_cast<wire::Interrupts&>(one) : in;
    // The link is built by hand so that its interrupts can go through the wrapper, while memory
    // and clock remain those of the real in-process host.
    host::HostLink l(*GetParam(), ints, in.memory(), in.data_segment(), in.clock());
    host::host_attach(l);
    SCOPED_TRACE(answers_one ? "host answers 1" : "host answers the length");

    std::string version;
    // The result is 3 under 7.0 and 5 under 6.69B, also when the receive answers 1, so it cannot
    // be taken from the receive's answer.
    EXPECT_EQ(host::host_version(l, version), 3 + (GetParam()->host == wire::HostVersion::v6_69B ? 2 : 0));
    EXPECT_EQ(version, GetParam()->host_version_text);

    // A long line first, then a short one: nothing of the first is left in the second.
    std::string longest(GetParam()->receive_limit + 40, 'x');
    // Four header bytes, the text and a NUL. The text is 40 bytes longer than the receive limit,
    // so its NUL lies beyond what the door receives.
    std::vector<uint8_t> m(4 + longest.size() + 1, 0);
    m[0] = m[2] = 1;
    std::copy(longest.begin(), longest.end(), m.begin() + 4);
    in.core().post(l.door_mailbox, std::move(m));
    std::string line;
    // The header takes 4 bytes of the receive limit, and the rest is text. That limit cuts the
    // line here, not the 2000 passed in.
    EXPECT_EQ(host::host_getline(l, line, 2000), int(GetParam()->receive_limit - 4));
    in.type("hello");
    EXPECT_EQ(host::host_input(l, line, 20, 120), 5);
    EXPECT_EQ(line, "hello");
    in.type("Q");
    for (int i = 0; i < 100 && host::host_pending(l, l.door_mailbox) == 0; ++i) host::host_yield(l);
    EXPECT_EQ(host::host_abort_check(l), host::AbortCheck::stop_area);
  }
}

}  // namespace
