/*
 * Turns each host service into a register call on the host interrupt, and builds commands and data
 * requests on top of these calls. A command is written into the link's one message buffer and sent
 * to the mailbox the link chooses. A data request fills the link's request block, sends a message
 * that points to it, and yields until the host sets the completion word. Both use records shared
 * by the whole link, so a new command or request overwrites the one before.
 */
#include "host/services.h"

#include "wire/layout.h"
#include "wire/services.h"

namespace host {
namespace {

// Changes its own copy of the registers and returns that, so a caller can use the same set for
// another call.
wire::Registers call(HostLink& link, wire::Service service, wire::Registers r = {},
                wire::Interrupts::Answer answer = wire::Interrupts::Answer::at_once) {
  r.set_ah(uint8_t(service));
  link.ints().int86(wire::kHostInterrupt, r, answer);
  return r;
}

}  // namespace

void host_yield(HostLink& link) { call(link, wire::Service::yield, {}, wire::Interrupts::Answer::later); }

void host_yield_for_answer(HostLink& link) { call(link, wire::Service::yield); }

void host_pause(HostLink& link, uint16_t count) {
  wire::Registers r;
  r.bx = count;
  call(link, wire::Service::pause, r, wire::Interrupts::Answer::later);
}

uint16_t host_pending(HostLink& link, uint16_t mailbox, wire::Interrupts::Answer when) {
  wire::Registers r;
  r.dx = mailbox;
  return call(link, wire::Service::pending, r, when).ax;
}

void host_send(HostLink& link, uint16_t mailbox, wire::FarPtr block, uint16_t length) {
  wire::Registers r;
  r.dx = mailbox;
  r.ds = block.segment;
  r.si = block.offset;
  r.cx = length;
  call(link, wire::Service::send, r);
}

// Sets AH itself and bypasses call(), because int86 would wait for the answer.
void host_send_posted(HostLink& link, uint16_t mailbox, wire::FarPtr block, uint16_t length) {
  wire::Registers r;
  r.set_ah(uint8_t(wire::Service::send));
  r.dx = mailbox;
  r.ds = block.segment;
  r.si = block.offset;
  r.cx = length;
  link.ints().post(wire::kHostInterrupt, r);
}

uint16_t host_receive(HostLink& link, uint16_t mailbox, wire::FarPtr buffer, uint16_t size) {
  wire::Registers r;
  r.dx = mailbox;
  r.ds = buffer.segment;
  r.si = buffer.offset;
  r.cx = size;
  // Each retry starts from the same r, since call() leaves it unchanged.
  for (;;) {
    wire::Registers answer = call(link, wire::Service::receive, r);
    if (answer.ax != wire::kReceiveNothing) return answer.ax;
  }
}

void host_lock(HostLink& link) { call(link, wire::Service::lock); }
void host_unlock(HostLink& link) { call(link, wire::Service::unlock); }

// Overwrites the first 4 bytes of link.message, so a received message still needed must be copied
// out beforehand.
void host_command(HostLink& link, uint16_t c) {
  wire::FarMemory& m = link.memory();
  m.write16(link.message, c);
  m.write16(link.message.plus(2), link.node);
  host_send(link, link.mailbox_for(c), link.message, 4);
}

void host_posting(HostLink& link, bool posting) {
  wire::FarMemory& m = link.memory();
  m.write16(link.message, wire::code::posting);
  m.write16(link.message.plus(2), link.node);
  m.write16(link.message.plus(4), posting ? 1 : 0);
  host_send(link, link.mailbox_for(wire::code::posting), link.message, 6);
}

// Data, length and key travel as far addresses packed into 32 bits, so the records behind them
// must stay in place until the completion word is set.
int16_t host_request(HostLink& link, uint16_t operation, int16_t database, wire::FarPtr data, wire::FarPtr length,
                     wire::FarPtr key, uint16_t extra) {
  wire::FarMemory& m = link.memory();
  wire::FarPtr q = link.request;
  m.write16(q.plus(wire::request_block::operation), operation);
  m.write16(q.plus(wire::request_block::database), uint16_t(database));
  m.write32(q.plus(wire::request_block::data), data.dword());
  m.write32(q.plus(wire::request_block::length), length.dword());
  m.write32(q.plus(wire::request_block::key), key.dword());
  m.write16(q.plus(wire::request_block::extra), extra);
  m.write16(q.plus(wire::request_block::result), 0);

  wire::FarPtr c = link.command28;
  m.write16(c, wire::code::data_request);
  m.write32(c.plus(wire::data_request_message::request), q.dword());
  m.write16(c.plus(wire::data_request_message::task), link.task_number);
  m.write32(c.plus(wire::data_request_message::completion), link.completion.dword());
  // Cleared before the send: the word still holds the last request's mark, which would end the
  // wait at once, and clearing it afterwards could wipe out the new mark and leave the loop
  // waiting for ever.
  m.write16(link.completion, 0);
  host_send(link, wire::kHostMailbox, c, wire::data_request_message::size);
  while (m.read16(link.completion) == 0) host_yield_for_answer(link);
  // The result is read only after completion; until then the block holds the zero written above.
  return int16_t(m.read16(q.plus(wire::request_block::result)));
}

}  // namespace host
