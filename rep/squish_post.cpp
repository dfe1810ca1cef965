#include "rep/squish_post.h"

#include <cstring>
#include <string>

#include "echo/areas_bbs.h"
#include "echo/kit.h"
#include "host/console.h"
#include "rep/echo_text.h"
#include "rep/hwm.h"
#include "rep/reply_text.h"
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

Dispatch squish_post(run::Door& d, std::FILE* file, const ReplyHeader& h, bool is_private, int a) {
  echo::AreaEntry& area = d.areas.entries[size_t(a)];
  const std::string base = area.path.substr(1);
  const long blocks = rep_blocks(h);

  echo::KitArea* handle = echo::open_area(d.kit, base, echo::kAreaOpenOrCreate, echo::kAreaTypeSquish);
  if (!handle) {
    tell_refused(d, base);
    rep_skip_text(file, blocks);
    return Dispatch::unposted;
  }

  // The kit wants the total length first: the text, the door's lines and a NUL.
  const echo::FidoAddress address = d.mailer.address(0);
  const std::string tear = area.local ? "" : echo_tear_line();
  const std::string origin = area.local ? "" : echo_origin_line(d.areas.origin_text, address);
  const long start = std::ftell(file);
  uint32_t total = 0;
  std::string part;
  for (ReplyTextReader text(file, blocks); text.next(part);) total += uint32_t(part.size());
  total += uint32_t(tear.size() + origin.size()) + 1;
  if (start < 0 || std::fseek(file, start, SEEK_SET) != 0) {
    host::host_printf(d.host, "Could not read the reply for %s; it was not posted.\r", base.c_str());
    echo::close_area(handle);
    return Dispatch::unposted;
  }

  echo::MessageHeader header;
  header.attributes = echo::kMsgLocal | (is_private ? echo::kMsgPrivate : 0);
  const std::string sender = echo_sender_name(d, h, area);
  copy_field(header.from, sizeof header.from, sender);
  copy_field(header.to, sizeof header.to, h.to);
  copy_field(header.subject, sizeof header.subject, h.subject);
  header.orig = {uint16_t(address.zone), uint16_t(address.net), uint16_t(address.node), uint16_t(address.point)};
  header.date_written = header.date_arrived = echo::dos_stamp(d.host.clock().local_time());

  echo::KitMessage* message = echo::open_message(handle, echo::kMessageCreate, 0);
  if (!message) {
    tell_refused(d, base);
    rep_skip_text(file, blocks);
    echo::close_area(handle);
    return Dispatch::unposted;
  }
  bool written = echo::write_message(message, 0, &header, nullptr, 0, total, 0, nullptr) == 0;
  for (ReplyTextReader text(file, blocks); text.next(part);)
    if (written && !part.empty())
      written = echo::write_message(message, 1, nullptr, part.data(), uint32_t(part.size()), total, 0, nullptr) == 0;
  for (const std::string* piece : {&tear, &origin})
    if (written && !piece->empty())
      written = echo::write_message(message, 1, nullptr, piece->data(), uint32_t(piece->size()), total, 0,
                                    nullptr) == 0;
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
