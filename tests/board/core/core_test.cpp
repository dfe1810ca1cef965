// The host's logic on its own: the lock between tasks, and the memory a task may hand the host.
#include <gtest/gtest.h>

#include <functional>

#include "board/core/core.h"
#include "board/core/escape_keys.h"
#include "util/le.h"

namespace {

using O = board::HostCore::Outcome;

struct TwoTasks {
  TwoTasks() : image(board::image::kSize), core(settings, image, clock, log) {
    a = *core.start_door_task(0);
    b = *core.start_door_task(1);
  }
  wire::FarPtr own(uint16_t offset) const { return {core.task_segment(a), offset}; }
  O call(uint16_t task, wire::Registers& r) { return core.interrupt(task, wire::kHostInterrupt, r); }
  bool logged(const std::string& what) const {
    for (const auto& l : log.lines())
      if (l.find(what) != std::string::npos) return true;
    return false;
  }

  board::BoardSettings settings;
  util::VirtualClock clock;
  board::HostLog log;
  std::vector<uint8_t> image;
  board::HostCore core;
  uint16_t a = 0, b = 0;
};

TEST(HostCoreLock, OnlyAnotherLockWaitsWhileATaskHoldsIt) {
  TwoTasks t;
  auto call = [&](uint16_t task, uint8_t service) {
    wire::Registers r;
    r.set_ah(service);
    r.dx = wire::kAttachMailbox;
    return t.call(task, r);
  };
  EXPECT_EQ(call(t.a, 13), O::done);
  EXPECT_EQ(call(t.b, 13), O::wait_lock);
  EXPECT_EQ(call(t.b, 10), O::done);  // b can still look at (and take) its attach information
  EXPECT_EQ(call(t.b, 12), O::done);
  EXPECT_EQ(call(t.a, 14), O::done);
  EXPECT_EQ(call(t.b, 13), O::done);
  // A task that ends holding the lock gives it up.
  t.core.end_task(t.b);
  EXPECT_EQ(call(t.a, 13), O::done);
}

// Every service that reads or writes the image takes blocks in the task's own data segment only:
// a block in another task's segment or in the host's records is refused with a line in the log,
// and nothing there is read or written.
struct ForeignBlockCase {
  const char* name;
  const char* logged;
  // Points a call of task a at `foreign` (and at scratch space of its own where a block is
  // allowed) and makes the call.
  std::function<void(TwoTasks&, wire::FarPtr foreign)> call;
};

void PrintTo(const ForeignBlockCase& c, std::ostream* os) { *os << c.name; }

wire::Registers service(uint8_t ah) {
  wire::Registers r;
  r.set_ah(ah);
  return r;
}

// Sends a command block of task a (built in its own segment) to the host mailbox.
void send_command(TwoTasks& t, const std::vector<uint8_t>& block) {
  wire::FarPtr msg = t.own(0x200);
  t.core.memory().write(msg, block.data(), block.size());
  wire::Registers r = service(11);
  r.ds = msg.segment;
  r.si = msg.offset;
  r.cx = uint16_t(block.size());
  r.dx = wire::kHostMailbox;
  t.call(t.a, r);
}

std::vector<uint8_t> command_block(size_t size, uint16_t code, std::initializer_list<std::pair<size_t, uint32_t>> dwords) {
  std::vector<uint8_t> block(size, 0);
  util::put16(block.data(), code);
  for (auto [at, v] : dwords) util::put32(block.data() + at, v);
  return block;
}

const ForeignBlockCase kForeignBlocks[] = {
    {"send", "service 11 refused",
     [](TwoTasks& t, wire::FarPtr p) {
       // A text command lies at the foreign address: it must not reach any caller.
       t.core.memory().write16(p, wire::code::text);
       wire::Registers r = service(11);
       r.ds = p.segment;
       r.si = p.offset;
       r.cx = 8;
       r.dx = wire::kHostMailbox;
       t.call(t.a, r);
       EXPECT_TRUE(t.core.commands().empty());
       t.core.memory().write16(p, 0xAAAA);
     }},
    {"receive", "service 12 refused",
     [](TwoTasks& t, wire::FarPtr p) {
       uint16_t box = t.core.door_mailbox(0);
       t.core.post(box, {1, 0, 1, 0, 'h', 'i', 0});
       wire::Registers r = service(12);
       r.ds = p.segment;
       r.si = p.offset;
       r.cx = 7;
       r.dx = box;
       t.call(t.a, r);
       // The message is still there for a receive into the task's own memory.
       wire::Registers look = service(10);
       look.dx = box;
       t.call(t.a, look);
       EXPECT_EQ(look.ax, 1);
     }},
    {"own task number", "service 17 refused",
     [](TwoTasks& t, wire::FarPtr p) {
       wire::Registers r = service(17);
       r.es = p.segment;
       r.bx = p.offset;
       t.call(t.a, r);
     }},
    {"task table", "service 18 refused",
     [](TwoTasks& t, wire::FarPtr p) {
       wire::Registers r = service(18);
       r.es = p.segment;
       r.bx = p.offset;
       t.call(t.a, r);
     }},
    {"load a program", "service 15 refused",
     [](TwoTasks& t, wire::FarPtr p) {
       wire::Registers r = service(15);
       r.es = p.segment;
       r.bx = p.offset;
       r.cx = 3;
       r.dx = 1;
       t.call(t.a, r);
       EXPECT_NE(r.ax, 1);
     }},
    {"start a program", "service 22 refused",
     [](TwoTasks& t, wire::FarPtr p) {
       wire::Registers r = service(22);
       r.es = p.segment;
       r.bx = p.offset;
       r.cx = 1;
       r.dx = 1;
       t.call(t.a, r);
       EXPECT_EQ(r.ax, 0);
     }},
    {"program output", "service 21 refused",
     [](TwoTasks& t, wire::FarPtr p) {
       wire::Registers r = service(21);
       r.bx = t.a;
       r.ds = p.segment;
       r.dx = p.offset;
       r.cx = 8;
       t.call(t.a, r);
       EXPECT_EQ(r.ax, 0);
     }},
    {"data request block", "command 28 (request block) refused",
     [](TwoTasks& t, wire::FarPtr p) {
       wire::FarPtr done = t.own(0x300);
       send_command(t, command_block(12, wire::code::data_request, {{2, p.dword()}, {8, done.dword()}}));
       EXPECT_EQ(t.core.memory().read16(done), 1);
     }},
    {"data request completion", "command 28 (completion word) refused",
     [](TwoTasks& t, wire::FarPtr p) {
       wire::FarPtr request = t.own(0x300);
       send_command(t, command_block(12, wire::code::data_request, {{2, request.dword()}, {8, p.dword()}}));
     }},
    {"long text", "command 33 (text) refused",
     [](TwoTasks& t, wire::FarPtr p) {
       wire::FarPtr done = t.own(0x300);
       auto block = command_block(142, wire::code::long_text, {{2, p.dword()}, {6, done.dword()}});
       util::put16(block.data() + 10, 0);
       util::put16(block.data() + 12, 255);
       send_command(t, block);
       EXPECT_EQ(t.core.memory().read16(done), 1);  // refused, but the task does not wait for ever
     }},
    {"long text completion", "command 33 (completion word) refused",
     [](TwoTasks& t, wire::FarPtr p) {
       wire::FarPtr text = t.own(0x300);
       auto block = command_block(142, wire::code::long_text, {{2, text.dword()}, {6, p.dword()}});
       util::put16(block.data() + 10, 0);
       util::put16(block.data() + 12, 255);
       send_command(t, block);
     }},
};

class ForeignBlock : public ::testing::TestWithParam<ForeignBlockCase> {};

TEST_P(ForeignBlock, IsRefusedAndLogged) {
  const ForeignBlockCase& c = GetParam();
  for (bool host_records : {false, true}) {
    TwoTasks t;
    // Another task's segment, or the caller's user record of node 1 in the host's user table.
    wire::FarPtr foreign = host_records ? wire::FarPtr{board::image::kUserSegment, 620}
                                        : wire::FarPtr{t.core.task_segment(t.b), 0x100};
    std::vector<uint8_t> before(16, 0xAA);
    t.core.memory().write(foreign, before.data(), before.size());
    c.call(t, foreign);
    std::vector<uint8_t> after(16);
    t.core.memory().read(foreign, after.data(), after.size());
    EXPECT_EQ(after, before) << (host_records ? "host records" : "other task");
    EXPECT_TRUE(t.logged(c.logged)) << (host_records ? "host records" : "other task");
  }
}

INSTANTIATE_TEST_SUITE_P(Services, ForeignBlock, ::testing::ValuesIn(kForeignBlocks), [](const auto& info) {
  std::string n = info.param.name;
  for (char& ch : n) if (ch == ' ') ch = '_';
  return n;
});

TEST(HostCoreMemory, BlocksOfTheTasksOwnSegmentAreServed) {
  TwoTasks t;
  wire::FarPtr area = t.own(0x100);
  wire::Registers r = service(17);
  r.es = area.segment;
  r.bx = area.offset;
  t.call(t.a, r);
  EXPECT_EQ(r.ax, t.a);
  r = service(18);
  r.es = area.segment;
  r.bx = area.offset;
  t.call(t.a, r);
  EXPECT_EQ(t.core.memory().read32(area), (wire::FarPtr{board::image::kTaskTableSegment, 0}.dword()));
  // A block that runs past the end of the segment is not the task's either.
  r = service(12);
  r.ds = area.segment;
  r.si = 0xFFF0;
  r.cx = 0x20;
  r.dx = wire::kAttachMailbox;
  t.call(t.a, r);
  EXPECT_TRUE(t.logged("service 12 refused"));
  for (const auto& l : t.log.lines()) EXPECT_EQ(l.find("service 1" "7 refused"), std::string::npos) << l;
}

}  // namespace

namespace {

// A door tells the host when it posts a reply (command 40), for its own node only; the word goes
// with the door's task.
TEST(HostCorePosting, TheDoorSaysWhenItPostsAReply) {
  TwoTasks t;
  auto tell = [&](uint16_t task, uint16_t node, uint16_t posting) {
    wire::FarPtr block{t.core.task_segment(task), 0x100};
    uint8_t* p = t.image.data() + size_t(block.segment) * 65536 + 0x100;
    util::put16(p, wire::code::posting);
    util::put16(p + 2, node);
    util::put16(p + 4, posting);
    wire::Registers r;
    r.set_ah(11);
    r.dx = t.core.node_mailbox(node);
    r.ds = block.segment;
    r.si = block.offset;
    r.cx = 6;
    return t.call(task, r);
  };
  EXPECT_FALSE(t.core.posting(0));
  tell(t.a, 0, 1);
  EXPECT_TRUE(t.core.posting(0));
  tell(t.b, 0, 0);  // another node's door cannot speak for this one
  EXPECT_TRUE(t.core.posting(0));
  tell(t.a, 0, 0);
  EXPECT_FALSE(t.core.posting(0));
  tell(t.a, 0, 1);
  t.core.end_task(t.a);
  EXPECT_FALSE(t.core.posting(0));
}

// The bytes of keys a terminal sends as escape sequences are left out of the line; what follows
// them, and a control character that cuts one short, is typing again.
TEST(EscapeKeys, CursorFunctionAndAltKeysAreNoTyping) {
  struct Case {
    const char* bytes;
    const char* typed;
  } cases[] = {
      {"a\x1b[Ab", "ab"},         // cursor up
      {"\x1b[1;5Cx", "x"},        // ctrl-right, with parameters
      {"\x1b[15~y", "y"},         // F5
      {"\x1bOPz", "z"},           // F1 (SS3)
      {"\x1bxq", "q"},            // Alt-x
      {"\x1b\rn", "\rn"},         // a lone ESC before Enter: the Enter counts
      {"\x1b[1\x08k", "\x08k"},   // a sequence cut short by backspace
      {"\x1b\x1b[Bw", "w"},       // ESC twice, then cursor down
  };
  for (const Case& c : cases) {
    board::EscapeKeys keys;
    std::string typed;
    for (const char* p = c.bytes; *p; ++p)
      if (!keys.swallow(static_cast<unsigned char>(*p))) typed += *p;
    EXPECT_EQ(typed, c.typed) << testing::PrintToString(std::string(c.bytes));
  }
}

}  // namespace
