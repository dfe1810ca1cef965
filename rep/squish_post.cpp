#include "rep/squish_post.h"

#include <cstring>
#include <string>

#include "echo/areas_bbs.h"
#include "echo/kit.h"
#include "host/console.h"
#include "rep/echo_text.h"
#include "rep/hwm.h"
#include "run/door.h"

namespace rep {
namespace {

void copy_field(char* out, size_t width, const std::string& text) {
  size_t n = std::min(text.size(), width - 1);
  std::memcpy(out, text.data(), n);
  std::memset(out + n, 0, width - n);
}

// One line for the caller about a base that did not take the reply.
void tell_refused(run::Door& d, const std::string& base) {
  if (d.kit.last_error == echo::KitError::busy)
    host::host_printf(d.host, "The message base %s is busy; the reply was not posted.\r", base.c_str());
  else
    host::host_printf(d.host, "Could not post into the message base %s; the reply was not posted.\r",
                      base.c_str());
}

}  // namespace

Dispatch squish_post(run::Door& d, const ReplyHeader& h, bool is_private, int a, const EchoReplyText& text,
                     uint32_t reply_to) {
  echo::AreaEntry& area = d.areas.entries[size_t(a)];
  const std::string base = area.path.substr(1);

  echo::KitArea* handle = echo::open_area(d.kit, base, echo::kAreaOpenOrCreate, echo::kAreaTypeSquish);
  if (!handle) {
    tell_refused(d, base);
    return Dispatch::unposted;
  }

  const echo::FidoAddress address = d.mailer.address(0);
  echo::MessageHeader header;
  header.attributes = echo::kMsgLocal | (is_private ? echo::kMsgPrivate : 0);
  const std::string sender = echo_sender_name(d, h, area);
  copy_field(header.from, sizeof header.from, sender);
  copy_field(header.to, sizeof header.to, h.to);
  copy_field(header.subject, sizeof header.subject, h.subject);
  header.orig = {uint16_t(address.zone), uint16_t(address.net), uint16_t(address.node), uint16_t(address.point)};
  header.date_written = header.date_arrived = echo::dos_stamp(d.host.clock().local_time());
  header.reply_to = reply_to;

  echo::KitMessage* message = echo::open_message(handle, echo::kMessageCreate, 0);
  if (!message) {
    tell_refused(d, base);
    echo::close_area(handle);
    return Dispatch::unposted;
  }
  const std::string control = squish_control(text);
  const uint32_t total = uint32_t(text.body.size());
  const bool written = echo::write_message(message, 0, &header, text.body.data(), total, total,
                                           uint32_t(control.size()), control.data()) == 0;
  if (!written) {
    echo::abandon_message(message);
    tell_refused(d, base);
    echo::close_area(handle);
    return Dispatch::unposted;
  }
  if (echo::close_message(message) != 0) {
    tell_refused(d, base);
    echo::close_area(handle);
    return Dispatch::unposted;
  }

  const uint32_t highest = echo::area_high_message(handle);
  echo::close_area(handle);
  area.high_msg = uint16_t(highest);
  hwm_store(d, area.path, area.high_msg);
  host::host_printf(d.host, "New Msg %lu\r", static_cast<unsigned long>(highest));
  host::host_printf(d.host, "From: %s\r", header.from);
  return Dispatch::done;
}

}  // namespace rep
