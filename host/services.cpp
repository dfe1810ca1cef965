#include "host/services.h"

#include "host/layout.h"

namespace host {
namespace {

Registers call(HostLink& link, uint8_t service, Registers r = {},
                Interrupts::Answer answer = Interrupts::Answer::at_once) {
  r.set_ah(service);
  link.ints().int86(kHostInterrupt, r, answer);
  return r;
}

}  // namespace

void host_yield(HostLink& link) { call(link, 1, {}, Interrupts::Answer::later); }

void host_yield_for_answer(HostLink& link) { call(link, 1); }

void host_pause(HostLink& link, uint16_t count) {
  Registers r;
  r.bx = count;
  call(link, 5, r, Interrupts::Answer::later);
}

uint16_t host_pending(HostLink& link, uint16_t mailbox, Interrupts::Answer when) {
  Registers r;
  r.dx = mailbox;
  return call(link, 10, r, when).ax;
}

void host_send(HostLink& link, uint16_t mailbox, FarPtr block, uint16_t length) {
  Registers r;
  r.dx = mailbox;
  r.ds = block.segment;
  r.si = block.offset;
  r.cx = length;
  call(link, 11, r);
}

uint16_t host_receive(HostLink& link, uint16_t mailbox, FarPtr buffer, uint16_t size) {
  Registers r;
  r.dx = mailbox;
  r.ds = buffer.segment;
  r.si = buffer.offset;
  r.cx = size;
  for (;;) {
    Registers answer = call(link, 12, r);
    if (answer.ax != kReceiveNothing) return answer.ax;
  }
}

void host_lock(HostLink& link) { call(link, 13); }
void host_unlock(HostLink& link) { call(link, 14); }

void host_command(HostLink& link, uint16_t c) {
  FarMemory& m = link.memory();
  m.write16(link.message, c);
  m.write16(link.message.plus(2), link.node);
  host_send(link, link.mailbox_for(c), link.message, 4);
}

void host_posting(HostLink& link, bool posting) {
  FarMemory& m = link.memory();
  m.write16(link.message, code::posting);
  m.write16(link.message.plus(2), link.node);
  m.write16(link.message.plus(4), posting ? 1 : 0);
  host_send(link, link.mailbox_for(code::posting), link.message, 6);
}

int16_t host_request(HostLink& link, uint16_t operation, int16_t database, FarPtr data, FarPtr length,
                     FarPtr key, uint16_t extra) {
  FarMemory& m = link.memory();
  FarPtr q = link.request;
  m.write16(q.plus(request_block::operation), operation);
  m.write16(q.plus(request_block::database), uint16_t(database));
  m.write32(q.plus(request_block::data), data.dword());
  m.write32(q.plus(request_block::length), length.dword());
  m.write32(q.plus(request_block::key), key.dword());
  m.write16(q.plus(request_block::extra), extra);
  m.write16(q.plus(request_block::result), 0);

  FarPtr c = link.command28;
  m.write16(c, code::data_request);
  m.write32(c.plus(data_request_message::request), q.dword());
  m.write16(c.plus(data_request_message::task), link.task_number);
  m.write32(c.plus(data_request_message::completion), link.completion.dword());
  m.write16(link.completion, 0);
  host_send(link, kHostMailbox, c, data_request_message::size);
  while (m.read16(link.completion) == 0) host_yield_for_answer(link);
  return int16_t(m.read16(q.plus(request_block::result)));
}

}  // namespace host
