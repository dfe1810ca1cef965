/*
 * Tests for a host through the DOS interrupt, and attaches by asking the host's task services for
 * a number and a table, then waiting at the attach mailbox. The message that arrives fills the
 * link's node, mailboxes and tables. Those fields are set only once the wait has ended with an
 * attach code.
 */
#include "host/attach.h"

#include "wire/layout.h"
#include "wire/services.h"
#include "host/services.h"

namespace host {
namespace {

constexpr int64_t kAttachDeadlineMs = 20 * 1000;

void ask_task_service(HostLink& link, wire::Service service, wire::FarPtr area, uint16_t* ax) {
  wire::Registers r;
  r.set_ah(uint8_t(service));
  r.es = area.segment;
  r.bx = area.offset;
  link.ints().int86(wire::kHostInterrupt, r);
  if (ax) *ax = r.ax;
}

}  // namespace

bool host_present(HostLink& link) {
  wire::Registers r;
  r.set_ah(wire::kPresenceService);
  link.ints().int86(wire::kDosInterrupt, r);
  return r.ax == wire::kPresenceAnswer && r.bx != 0;
}

uint16_t host_attach(HostLink& link) {
  wire::FarMemory& m = link.memory();
  if (link.build().task_number_first) {
    // Both calls get task_var here, so the table call must come last: its pointer is read from
    // there below. In the other order the number call gets scratch4, which leaves that pointer
    // alone.
    ask_task_service(link, wire::Service::task_number, link.task_var, &link.task_number);
    ask_task_service(link, wire::Service::task_table, link.task_var, nullptr);
  } else {
    ask_task_service(link, wire::Service::task_table, link.task_var, nullptr);
    ask_task_service(link, wire::Service::task_number, link.scratch4, &link.task_number);
  }
  link.task_table = wire::FarPtr::from_dword(m.read32(link.task_var));

  wire::FarPtr info = link.attach_area;
  // Cleared first, so that a code left in the area cannot end the wait before a message has come.
  m.write16(info.plus(wire::attach_info::code), 0);
  int64_t deadline = link.clock().now_ms() + kAttachDeadlineMs;
  // A message with another code is dropped and the wait goes on. The deadline is set once and
  // looked at only when the mailbox is empty.
  while (m.read16(info.plus(wire::attach_info::code)) != wire::attach_info::code_attach) {
    if (host_pending(link, wire::kAttachMailbox, wire::Interrupts::Answer::later) != 0) {
      host_receive(link, wire::kAttachMailbox, info, wire::attach_info::size);
      if (m.read16(info.plus(wire::attach_info::code)) == wire::attach_info::code_gone) host_end(wire::door_exit::hung_up);
    } else if (link.clock().now_ms() > deadline) {
      host_end(0);
    } else {
      host_yield(link);
    }
  }

  link.node = m.read16(info.plus(wire::attach_info::node));
  link.door_mailbox = m.read16(info.plus(wire::attach_info::door_mailbox));
  link.node_mailbox = m.read16(info.plus(wire::attach_info::node_mailbox));
  link.user_table = wire::FarPtr::from_dword(m.read32(info.plus(wire::attach_info::user_table)));
  link.node_table = wire::FarPtr::from_dword(m.read32(info.plus(wire::attach_info::node_table)));
  link.node_count = m.read16(info.plus(wire::attach_info::node_count));
  link.host_config = wire::FarPtr::from_dword(m.read32(info.plus(wire::attach_info::host_config)));
  // Needs node and user_table from above; records count from node 0, so node 3 lies three record
  // sizes in.
  link.user_record = link.user_table.plus(uint32_t(link.node) * wire::user_record::size);
  link.own_node = link.node_status(link.node);
  return link.node;
}

}  // namespace host
