/*
 * Hands out the door's data segment from the bottom up, lays out the link's fixed records there
 * when the link is built, and picks the mailbox for a command.
 */
#include "host/link.h"

#include "wire/layout.h"

namespace host {

void host_end(int status) { throw DoorExit{status}; }

HostLink::HostLink(const BuildTraits& build, wire::Interrupts& ints, wire::FarMemory& memory, uint16_t data_segment,
                   const util::Clock& clock)
    : build_(build), ints_(ints), memory_(memory), clock_(clock), data_segment_(data_segment) {
  // alloc uses memory_, data_segment_ and next_free_, which are all set before this body runs.
  attach_area = alloc(wire::attach_info::size);
  message = alloc(build.message_buffer);
  task_var = alloc(4);
  scratch4 = alloc(4);
  request = alloc(wire::request_block::size);
  command28 = alloc(wire::data_request_message::size);
  completion = alloc(2);
  long_text_msg = alloc(wire::long_text_message::size);
  long_text = alloc(kLongTextArea + 1);
  progress_text = alloc(kProgressText + 5);
}

// Nothing is ever given back. The first record starts at 16; if it takes 21 bytes, next_free_ is
// 37 and the next starts at 38.
wire::FarPtr HostLink::alloc(size_t bytes) {
  // Records are word-aligned; the data segment holds 64 KiB in all.
  uint32_t at = (next_free_ + 1) & ~1u;
  // A record may end exactly at 0x10000, the segment's last byte.
  if (at + bytes > 0x10000) host_end(2);  // out of memory: the door cannot run
  next_free_ = at + uint32_t(bytes);
  wire::FarPtr p{data_segment_, uint16_t(at)};
  memory_.fill(p, 0, bytes);
  return p;
}

uint16_t HostLink::mailbox_for(uint16_t c) const {
  switch (c) {
    case wire::code::text:
    case wire::code::transfer_done:
    case wire::code::reset_3:
    case wire::code::reset_2:
    case wire::code::reset_1:
      return build_.text_to_host_mailbox ? wire::kHostMailbox : node_mailbox;
    case wire::code::data_request:
    case wire::code::long_text:
      return wire::kHostMailbox;
    default:
      return node_mailbox;
  }
}

}  // namespace host
