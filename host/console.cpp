#include "host/console.h"

#include <cstdarg>
#include <cstdio>
#include <strings.h>
#include <vector>

#include "wire/layout.h"
#include "host/services.h"

namespace host {
namespace {

constexpr size_t kLongTextThreshold = 1000;
constexpr size_t kVersionReceive = 200;  // bytes taken by one receive of the version answer
constexpr size_t kVersionText = 9;       // the version text has at most 9 characters

// The text message (command 1) in `buffer` of `size` bytes, the text cut to what it holds; the
// message's length.
uint16_t put_text_message(HostLink& link, wire::FarPtr buffer, size_t size, std::string_view text) {
  wire::FarMemory& m = link.memory();
  size_t room = size - 5;
  if (text.size() > room) text = text.substr(0, room);
  m.write16(buffer, wire::code::text);
  m.write16(buffer.plus(2), link.node);
  m.write(buffer.plus(4), text.data(), text.size());
  m.write8(buffer.plus(4 + uint32_t(text.size())), 0);
  return uint16_t(text.size() + 5);
}

// Sends text as command 1 through the message buffer, cut to what the buffer holds.
void send_text(HostLink& link, std::string_view text) {
  const uint16_t length = put_text_message(link, link.message, link.build().message_buffer, text);
  host_send(link, link.mailbox_for(wire::code::text), link.message, length);
}

void send_long_text(HostLink& link, std::string_view text) {
  wire::FarMemory& m = link.memory();
  m.write(link.long_text, text.data(), text.size());
  m.write8(link.long_text.plus(uint32_t(text.size())), 0);
  wire::FarPtr msg = link.long_text_msg;
  m.fill(msg, 0, wire::long_text_message::size);
  m.write16(msg, wire::code::long_text);
  m.write32(msg.plus(wire::long_text_message::text), link.long_text.dword());
  m.write32(msg.plus(wire::long_text_message::completion), link.completion.dword());
  m.write16(msg.plus(wire::long_text_message::nodes), link.node);
  m.write16(msg.plus(wire::long_text_message::nodes + 2), wire::long_text_message::end_of_nodes);
  m.write16(msg.plus(wire::long_text_message::task), link.task_number);
  m.write16(link.completion, 0);
  host_send(link, wire::kHostMailbox, msg, wire::long_text_message::size);
  while (m.read16(link.completion) == 0) host_yield_for_answer(link);
}

// Receives one message from the door mailbox into the message buffer, at most `limit` bytes.
// The buffer is cleared first, and a text is read up to its NUL within the limit: the answer in
// AX is not taken as the length, as not every host reports one.
void receive_message(HostLink& link, size_t limit) {
  link.memory().fill(link.message, 0, limit);
  host_receive(link, link.door_mailbox, link.message, uint16_t(limit));
}

// The text of the received message, cut after n characters.
std::string received_text(HostLink& link, size_t limit, size_t n) {
  // The limit counts the four header bytes too, so a receive of 1204 bytes yields at most 1200
  // characters.
  std::string text = link.memory().read_text(link.message.plus(4), limit > 4 ? limit - 4 : 0);
  if (text.size() > n) text.resize(n);
  return text;
}

// Returns the length, so an empty line gives 0 and stays distinct from the -1 of a time-out.
int take_line(HostLink& link, std::string& dest, size_t n) {
  dest = received_text(link, link.build().receive_limit, n);
  return int(dest.size());
}

void clear_message(HostLink& link) {
  link.memory().write16(link.message, 0);
  link.memory().write8(link.message.plus(4), 0);
}

}  // namespace

int host_printf(HostLink& link, const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::vector<char> buf(link.build().message_buffer);
  int n = std::vsnprintf(buf.data(), buf.size(), format, args);
  va_end(args);
  if (n < 0) return 0;
  // vsnprintf reports the length the uncut text would have had, so it is bounded here to what buf
  // holds. The function still returns the uncut length, even when send_text shortens the text
  // further.
  size_t len = std::min<size_t>(size_t(n), buf.size() - 1);
  send_text(link, std::string_view(buf.data(), len));
  return n;
}

int host_puts(HostLink& link, std::string_view text) {
  int length = int(text.size());
  if (!link.build().long_text_path) {
    // One message buffer at a time, in order.
    size_t room = link.build().message_buffer - 5;
    // The test comes last so that an empty text still sends one message. With a 1024-byte buffer,
    // 2500 characters go out as 1019, 1019 and 462.
    do {
      send_text(link, text.substr(0, room));
      text.remove_prefix(std::min(room, text.size()));
    } while (!text.empty());
    return length;
  }
  // Exactly 1000 characters still go as command 1; 1001 take the long path. An empty text is also
  // sent from here, as the loop below would send nothing for it.
  if (text.size() <= kLongTextThreshold) {
    send_text(link, text);
    return length;
  }
  while (!text.empty()) {
    send_long_text(link, text.substr(0, HostLink::kLongTextArea));
    text.remove_prefix(std::min(HostLink::kLongTextArea, text.size()));
  }
  return length;
}

void host_show_progress(HostLink& link, std::string_view text) {
  link.ints().settle();  // the buffer may still be the host's to read
  const uint16_t length = put_text_message(link, link.progress_text, HostLink::kProgressText + 5, text);
  host_send_posted(link, link.mailbox_for(wire::code::text), link.progress_text, length);
}

int host_getline(HostLink& link, std::string& dest, size_t n) {
  clear_message(link);
  for (;;) {
    receive_message(link, link.build().receive_limit);
    uint16_t c = link.memory().read16(link.message);
    if (c == wire::code::gone) host_end(wire::door_exit::hung_up);
    if (c == wire::code::text) return take_line(link, dest, n);
  }
}

int host_input(HostLink& link, std::string& dest, size_t n, int timeout_seconds) {
  int64_t deadline = link.clock().now_ms() + int64_t(timeout_seconds) * 1000;
  clear_message(link);
  while (link.clock().now_ms() < deadline) {
    if (host_pending(link, link.door_mailbox, wire::Interrupts::Answer::later) != 0) {
      receive_message(link, link.build().receive_limit);
      uint16_t c = link.memory().read16(link.message);
      if (c == wire::code::gone) host_end(wire::door_exit::hung_up);
      if (c == wire::code::text) return take_line(link, dest, n);
    }
    host_yield(link);
  }
  return -1;
}

int host_version(HostLink& link, std::string& dest) {
  wire::FarMemory& m = link.memory();
  m.write16(link.message, wire::code::ask_version);
  host_send(link, link.node_mailbox, link.message, 2);
  int64_t deadline = link.clock().now_ms() + 5000;
  m.write16(link.message, 0);
  while (m.read16(link.message) != wire::code::version) {
    if (host_pending(link, link.door_mailbox, wire::Interrupts::Answer::later) != 0) {
      receive_message(link, kVersionReceive);
      uint16_t c = m.read16(link.message);
      if (c == wire::code::gone) host_end(wire::door_exit::hung_up);
    } else if (link.clock().now_ms() > deadline) {
      m.write16(link.message, wire::code::version);
      m.write8(link.message.plus(4), 0);
    } else {
      host_yield(link);
    }
  }
  dest = received_text(link, kVersionReceive, kVersionText);
  return int(dest.size());
}

AbortCheck host_abort_check(HostLink& link) {
  if (host_pending(link, link.door_mailbox) == 0) return AbortCheck::none;
  receive_message(link, link.build().receive_limit);
  wire::FarMemory& m = link.memory();
  uint16_t c = m.read16(link.message);
  if (c == wire::code::gone) return AbortCheck::caller_gone;
  if (c == wire::code::text && m.read16(link.message.plus(2)) != 0) {
    std::string line;
    take_line(link, line, 1000);
    if (strcasecmp(line.c_str(), "q") == 0) return AbortCheck::stop_area;
  }
  return AbortCheck::none;
}

}  // namespace host
