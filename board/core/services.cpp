/*
 * Answers a task's interrupts by rewriting the register block it hands in. interrupt() sorts the
 * calls into the presence test, fossil_service() and host_service(); a message for the host's or a
 * node's mailbox goes from send() to command() and is carried out at once, others are posted. An
 * outcome other than done leaves the answer open. The task server then keeps the registers as
 * asked and, for a receive or a lock, calls interrupt() again, so a path that waits must not use
 * anything up. Addresses from a task are tested against its own segment before this code reads or
 * writes through them.
 */
#include "board/core/services.h"

#include <algorithm>

#include "board/core/core.h"
#include "board/data/data_service.h"
#include "wire/layout.h"
#include "wire/services.h"
#include "util/le.h"

namespace board {

using wire::FarPtr;
using wire::Fossil;
using wire::Registers;
using wire::Service;

namespace {

// The length comes in CX and could otherwise reach 65535.
constexpr size_t kMaxSend = 4096;       // longest message a task may send
constexpr size_t kMaxLongText = 65535;  // longest text of the long-text path
// Once a list is full, later calls are still served but no longer recorded, so the earliest ones
// stay.
constexpr size_t kMaxRecords = 20000;   // commands and port calls kept for a look
constexpr size_t kMaxCommandLine = 512;


}  // namespace

// Without the release here a task that ended inside its locked stretch would leave the others
// waiting for ever, since unlock works for the owner only.
void ServiceDispatcher::task_ended(uint16_t task) {
  if (lock_owner_ == task) lock_owner_ = 0;
  if (data_) data_->forget_task(task);
}

// Answers an empty line for a foreign segment. The length read shrinks near the segment's end: at
// offset 65500 it is 36 bytes, not 512.
std::string ServiceDispatcher::command_line(uint16_t task, const Registers& r) const {
  FarPtr p{r.es, r.bx};
  if (p.segment != core_.task_segment(task)) return {};
  return memory_.read_text(p, std::min<size_t>(kMaxCommandLine, 65536 - p.offset));
}

Outcome ServiceDispatcher::interrupt(uint16_t task, uint8_t number, Registers& r) {
  // Tested before the task's entry in tasks_ is used; a task that is gone gets 0 and never waits.
  if (!core_.task_alive(task)) {
    r.ax = 0;
    return Outcome::done;
  }
  // Runs for each interrupt of a live task, also for the repeats the task server makes while a
  // receive or a lock waits.
  core_.check_inactivity(core_.tasks_[task].node);
  // The lock keeps other tasks out of their own locked stretches; everything else goes on, so a
  // task that starts while another holds the lock can still take its attach information.
  if (lock_owner_ != 0 && lock_owner_ != task && number == wire::kHostInterrupt && Service(r.ah()) == Service::lock)
    return Outcome::wait_lock;
  switch (number) {
    case wire::kDosInterrupt:
      if (r.ah() == wire::kPresenceService) {
        r.ax = wire::kPresenceAnswer;
        r.bx = 1;
      } else {
        r.ax = 0;
      }
      return Outcome::done;
    case wire::kFossilInterrupt:
      fossil_service(task, r);
      return Outcome::done;
    case wire::kHostInterrupt:
      return host_service(task, r);
    default:
      r.ax = 0;
      return Outcome::done;
  }
}

// The sum is taken in size_t, so it cannot wrap at 16 bits: 6 bytes at offset 65530 end exactly at
// 65536 and pass, 7 are refused.
bool ServiceDispatcher::own_block(uint16_t task, const char* what, FarPtr p, size_t n) {
  // A task hands the host addresses in its own data segment only; anything else (another task's
  // memory, the host's shared records) is refused, so a faulty task cannot write over them.
  if (p.segment == core_.task_segment(task) && size_t(p.offset) + n <= 65536 && memory_.valid(p, n)) return true;
  log_.log("task " + std::to_string(task) + ": " + std::string(what) + " refused: " + std::to_string(n) + " bytes at " +
           std::to_string(p.segment) + ":" + std::to_string(p.offset) + " lie outside its memory");
  return false;
}

Outcome ServiceDispatcher::host_service(uint16_t task, Registers& r) {
  Task& t = core_.tasks_[task];
  FarPtr ds_si{r.ds, r.si};
  FarPtr es_bx{r.es, r.bx};
  const Service service = Service(r.ah());
  // Answers the call with `ax` now.
  auto answer = [&r](uint16_t ax) {
    r.ax = ax;
    return Outcome::done;
  };
  // Refuses the call (it answers 0), saying why in the log.
  auto refuse = [&](const std::string& why) {
    log_.log("task " + std::to_string(task) + ": " + why);
    return answer(0);
  };
  switch (service) {
    case Service::yield:
      return Outcome::wait_yield;
    case Service::pause:
      // BX is in seconds and capped: 3 gives 3000 ms, 500 gives 60000 ms. The task server answers
      // with the registers as asked once this time has come.
      t.pause_until = clock_.now_ms() + int64_t(std::min<uint16_t>(r.bx, 60)) * 1000;
      return Outcome::wait_pause;
    case Service::pending:
      // An answer of 0 counts as waiting in the task server and lets the task's quiet turns go on;
      // any other count resets them.
      return answer(uint16_t(core_.mailboxes_.at(r.dx).size()));
    case Service::send: {
      if (r.cx > kMaxSend) return refuse("a message of " + std::to_string(r.cx) + " bytes was refused");
      if (!own_block(task, "service 11", ds_si, r.cx)) return answer(0);
      // The bytes are copied, so the task may reuse its buffer as soon as it is answered.
      const uint8_t* p = memory_.at(ds_si, r.cx);
      send(task, r.dx, std::vector<uint8_t>(p, p + r.cx));
      // Counts also a message that command() then drops. AX is 0 for a taken message as for a
      // refused one; only the log tells them apart.
      ++messages_taken_;
      return answer(0);
    }
    case Service::receive: {
      if (r.dx != wire::kAttachMailbox && r.dx != core_.door_mailbox(t.node))
        return refuse("receive from mailbox " + std::to_string(r.dx) + " refused");
      // The buffer is looked at before a message is taken: a refused receive loses nothing.
      if (!own_block(task, "service 12", ds_si, r.cx)) return answer(0);
      // An empty mailbox changes nothing, so the call can be repeated as it stands until a message
      // comes or the task server's tick runs out.
      auto taken = core_.mailboxes_.take(r.dx);
      if (!taken) return Outcome::wait_receive;
      const std::vector<uint8_t>& msg = *taken;
      // The message has left the mailbox by now: of 300 bytes received with CX 256, the last 44
      // are gone.
      size_t n = std::min<size_t>(msg.size(), r.cx);
      memory_.write(ds_si, msg.data(), n);
      return answer(uint16_t(n));
    }
    case Service::lock:
      // interrupt() has already turned away a task while another holds the lock, so it is free or
      // the caller's own here. Locks are not counted: one unlock frees it however often the owner
      // locked.
      lock_owner_ = task;
      return Outcome::done;
    case Service::unlock:
      if (lock_owner_ == task) lock_owner_ = 0;
      return Outcome::done;
    case Service::task_number:
      // Cleared first, so that a refused address answers 0.
      r.ax = 0;
      if (!own_block(task, "service 17", es_bx, 4)) return Outcome::done;
      memory_.write32(es_bx, task);
      r.ax = task;
      return Outcome::done;
    case Service::task_table:
      r.ax = 0;
      if (!own_block(task, "service 18", es_bx, 4)) return Outcome::done;
      memory_.write32(es_bx, FarPtr{image::kTaskTableSegment, 0}.dword());
      return Outcome::done;
    case Service::load:
    case Service::run_program:
      // The command line: at least its first byte must be the task's (it is read up to its NUL
      // within the segment).
      if (!own_block(task, service == Service::load ? "service 15" : "service 22", es_bx, 1)) return answer(0);
      {
        const std::string line = command_line(task, r);
        // SI matters to the archiver only, as the door's own unpack limit in MiB.
        const bool started = service == Service::load ? core_.programs_.start_transfer(task, line)
                                                      : core_.programs_.start_archiver(task, line, r.si);
        return answer(started ? 1 : 0);
      }
    case Service::started_task:
      return answer(core_.programs_.started_by(task));
    case Service::output_waiting: {
      const std::string* out = core_.programs_.output_of(r.bx);
      // Another node's program looks like one with no output. The cap keeps the count positive as
      // a signed 16-bit number: 40000 bytes held are answered as 32767.
      r.ax = !out || core_.tasks_[r.bx].node != t.node ? 0 : uint16_t(std::min<size_t>(out->size(), 0x7FFF));
      return Outcome::done;
    }
    case Service::program_output: {
      FarPtr buffer{r.ds, r.dx};
      r.ax = 0;
      if (!own_block(task, "service 21", buffer, r.cx)) return Outcome::done;
      std::string* held = core_.programs_.output_of(r.bx);
      if (!held || core_.tasks_[r.bx].node != t.node) return Outcome::done;
      std::string& out = *held;
      // What does not fit stays for the next call: 10000 bytes held are read with CX 4096 as 4096,
      // 4096 and 1808.
      size_t n = std::min<size_t>(out.size(), r.cx);
      memory_.write(buffer, out.data(), n);
      out.erase(0, n);
      r.ax = uint16_t(n);
      return Outcome::done;
    }
    default:
      return refuse("unknown service " + std::to_string(unsigned(service)));
  }
}

void ServiceDispatcher::fossil_service(uint16_t task, Registers& r) {
  uint16_t node = core_.tasks_[task].node;
  const uint8_t function = r.ah();
  // The port number must equal the node number; driver_value is the one function answered whatever
  // DX holds.
  if (Fossil(function) != Fossil::driver_value && r.dx != node) {
    log_.log("task " + std::to_string(task) + ": serial port " + std::to_string(r.dx) + " is not its node's");
    r.ax = 0;
    return;
  }
  // Recorded before the answer overwrites AX and BX; calls for a foreign port have already been
  // turned away and are not kept.
  if (port_calls_.size() < kMaxRecords) port_calls_.push_back({function, r.dx, r.bx, r.cx, r.al(), clock_.now_ms()});
  switch (Fossil(function)) {
    case Fossil::status:
      // Bit 0x80 follows the carrier: 0x6088 while the caller is there, 0x6008 after.
      r.ax = uint16_t(0x6008 | (core_.carrier(node) ? 0x80 : 0));
      break;
    case Fossil::init:
      r.ax = 0x1954;
      r.bx = 0x100F;
      break;
    case Fossil::driver_value:
      r.ax = 4096;
      break;
    case Fossil::driver_flags:
      r.ax = settings_.hardware_flow ? 0x0002 : 0;
      break;
    default:
      r.ax = 0;
      break;
  }
}

void ServiceDispatcher::send(uint16_t task, uint16_t number, std::vector<uint8_t> message) {
  if (number == wire::kHostMailbox || core_.node_of_mailbox(number) >= 0) {
    command(task, number, message);
    return;
  }
  core_.post(number, std::move(message));
}

void ServiceDispatcher::command(uint16_t task, uint16_t number, const std::vector<uint8_t>& m) {
  if (m.size() < 2) {
    log_.log("task " + std::to_string(task) + ": a command without a code was dropped");
    return;
  }
  uint16_t own = core_.tasks_[task].node;
  uint16_t c = util::get16(m.data());
  int box_node = core_.node_of_mailbox(number);
  // A node's mailbox decides the node; in the host's mailbox the second word names it, and a
  // message too short for one means the sender's own node.
  uint16_t node = box_node >= 0 ? uint16_t(box_node) : (m.size() >= 4 ? util::get16(m.data() + 2) : own);
  // The two exceptions are tested further down instead: a long text for each node of its list, a
  // data request by its addresses.
  if (c != wire::code::data_request && c != wire::code::long_text && node != own) {
    log_.log("task " + std::to_string(task) + ": command " + std::to_string(c) + " for node " + std::to_string(node) +
             " refused (the task belongs to node " + std::to_string(own) + ")");
    return;
  }
  if (commands_.size() < kMaxRecords) commands_.push_back({number, c, node, clock_.now_ms()});

  switch (c) {
    case wire::code::text: {
      // The text starts after the code and node words and ends at a NUL or with the message: 9
      // bytes with a NUL at index 7 show the 3 bytes at 4 to 6.
      size_t end = 4;
      while (end < m.size() && m[end] != 0) ++end;
      if (m.size() > 4) core_.show(own, std::string_view(reinterpret_cast<const char*>(m.data()) + 4, end - 4));
      break;
    }
    case wire::code::ask_version: {
      if (!answer_version_) break;
      std::vector<uint8_t> reply = util::le_words({wire::code::version, own});
      // The reply holds two words, at most 9 characters and a NUL, so it never passes 14 bytes.
      std::string text = settings_.version_text.substr(0, 9);
      reply.insert(reply.end(), text.begin(), text.end());
      reply.push_back(0);
      core_.post(core_.door_mailbox(own), std::move(reply));
      break;
    }
    case wire::code::data_request: {
      if (m.size() < wire::data_request_message::size) break;
      FarPtr request = FarPtr::from_dword(util::get32(m.data() + wire::data_request_message::request));
      FarPtr completion = FarPtr::from_dword(util::get32(m.data() + wire::data_request_message::completion));
      // The completion word is tested first because each later way out writes it; if it is
      // refused, the task can be told nothing.
      if (!own_block(task, "command 28 (completion word)", completion, 2)) break;
      // A refused request still completes, so that the task does not wait for it for ever.
      if (!own_block(task, "command 28 (request block)", request, wire::request_block::size)) {
        memory_.write16(completion, 1);
        break;
      }
      if (data_) {
        data_->serve(task, core_.task_segment(task), memory_, request);
      } else {
        log_.log("task " + std::to_string(task) + ": data request refused (no data service on this host)");
        memory_.write16(request.plus(wire::request_block::result), 0xFFFF);
      }
      // Written last, so that a task watching this word finds the result already in its request
      // block.
      memory_.write16(completion, 1);
      break;
    }
    case wire::code::long_text: {
      if (m.size() < wire::long_text_message::size) break;
      FarPtr text = FarPtr::from_dword(util::get32(m.data() + wire::long_text_message::text));
      FarPtr completion = FarPtr::from_dword(util::get32(m.data() + wire::long_text_message::completion));
      if (!own_block(task, "command 33 (completion word)", completion, 2)) break;
      if (!own_block(task, "command 33 (text)", text, 1)) {
        memory_.write16(completion, 1);
        break;
      }
      // Only the first byte was tested above, so the bound keeps the read inside the segment: at
      // offset 65000 at most 536 bytes are read.
      std::string body = memory_.read_text(text, std::min<size_t>(kMaxLongText, 65536 - text.offset));
      // The list ends at its end mark or after max_nodes entries; a foreign node is logged and
      // passed over, and the entries after it still count.
      for (size_t i = 0; i < wire::long_text_message::max_nodes; ++i) {
        uint16_t target = util::get16(m.data() + wire::long_text_message::nodes + 2 * i);
        if (target == wire::long_text_message::end_of_nodes) break;
        if (target == own)
          core_.show(own, body);
        else
          log_.log("task " + std::to_string(task) + ": long text for node " + std::to_string(target) + " refused");
      }
      memory_.write16(completion, 1);
      break;
    }
    case wire::code::user_changed:
      core_.take_user_record(own);
      break;
    case wire::code::transfer_end:
      // The door has seen its transfer program end: what the caller sends from now on is typed.
      core_.nodes_[own].transfer_over = false;
      break;
    case wire::code::posting:
      // A message without the third word clears the flag, as a zero there does.
      core_.nodes_[own].posting = m.size() >= 6 && util::get16(m.data() + 4) != 0;
      break;
    // Known codes that need no work here; they are listed so that they are not logged as unknown.
    case wire::code::transfer_done:
    case wire::code::reset_3:
    case wire::code::reset_2:
    case wire::code::reset_1:
    case wire::code::transfer_start:
      break;
    default:
      log_.log("task " + std::to_string(task) + ": unknown command " + std::to_string(c) + " dropped");
      break;
  }
}

}  // namespace board
