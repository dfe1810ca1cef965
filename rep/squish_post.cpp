/*
 * Posts one reply into a Squish base: it opens the base, fills the header, notes the reply as
 * pending, writes and closes the message, and then brings the area's high number and mark up to
 * date. Once the base is open, each way out passes the handle to posting_base_done, telling it
 * whether the base itself failed.
 */
#include "rep/squish_post.h"

#include <cstring>
#include <string>

#include "echo/areas_bbs.h"
#include "squish/kit.h"
#include "host/console.h"
#include "rep/echo_text.h"
#include "rep/pending_post.h"
#include "rep/posting_session.h"
#include "run/door.h"

namespace rep {
namespace {

// Cuts the text to leave room for a NUL and clears the rest of the field: with a width of 8, ten
// characters become seven and one NUL. The width must be at least 1, because width - 1 is unsigned
// and would wrap.
void copy_field(char* out, size_t width, const std::string& text) {
  size_t n = std::min(text.size(), width - 1);
  std::memcpy(out, text.data(), n);
  std::memset(out + n, 0, width - n);
}

// One line for the caller about a base that did not take the reply.
void tell_refused(run::Door& d, const std::string& base) {
  if (d.kit.last_error == squish::KitError::busy)
    host::host_printf(d.host, "The message base %s is busy; the reply was not posted.\r", base.c_str());
  else
    host::host_printf(d.host, "Could not post into the message base %s; the reply was not posted.\r",
                      base.c_str());
}

}  // namespace

Dispatch squish_post(run::Door& d, const ReplyHeader& h, bool is_private, int a, const EchoReplyText& text,
                     uint32_t reply_to, const ReplyDigest* reply) {
  echo::AreaEntry& area = d.areas.entries[size_t(a)];
  const std::string base = area.squish_base();

  squish::KitArea* handle = posting_base(d, area.path);
  if (!handle) {
    tell_refused(d, base);
    return Dispatch::unposted;
  }

  const echo::FidoAddress address = d.mailer.address(0);
  squish::MessageHeader header;
  header.attributes = squish::kMsgLocal | (is_private ? squish::kMsgPrivate : 0);
  const std::string sender = echo_sender_name(d, h, area);
  copy_field(header.from, sizeof header.from, sender);
  copy_field(header.to, sizeof header.to, h.to);
  copy_field(header.subject, sizeof header.subject, h.subject);
  header.orig = {uint16_t(address.zone), uint16_t(address.net), uint16_t(address.node), uint16_t(address.point)};
  header.date_written = header.date_arrived = squish::dos_stamp(d.host.clock().local_time());
  header.reply_to = reply_to;

  if (d.post_step) d.post_step(run::PostStep::started);
  // Noted before it is written: a door killed from here on leaves a note that the next upload
  // settles against the base.
  if (reply) {
    PendingPost note;
    note.reply = *reply;
    note.kind = PendingKind::squish;
    const uint32_t high = squish::area_high_message(handle);
    // Taken before the write, so that the new message lies above it. An empty base gives 0 without
    // asking for the uid of a message that does not exist.
    note.floor = high == 0 ? 0 : squish::number_to_uid(handle, high);
    // Covers the same header and body that are handed to write_message below; the control lines
    // are not part of it.
    note.message = squish_message_digest(header, text.body);
    note.area_path = area.path;
    if (!rep_note_pending(d, note)) {
      // The base did not fail here, only the note, so a session may keep its handle open for the
      // next reply.
      posting_base_done(d, handle, false);
      return Dispatch::unposted;
    }
  }
  if (d.post_step) d.post_step(run::PostStep::noted);
  squish::KitMessage* message = squish::open_message(handle, squish::kMessageCreate, 0);
  if (!message) {
    tell_refused(d, base);
    posting_base_done(d, handle, true);
    return Dispatch::unposted;
  }
  const std::string control = squish_control(text);
  const uint32_t total = uint32_t(text.body.size());
  const bool written = squish::write_message(message, 0, &header, text.body.data(), total, total,
                                           uint32_t(control.size()), control.data()) == 0;
  if (!written) {
    squish::abandon_message(message);
    tell_refused(d, base);
    posting_base_done(d, handle, true);
    return Dispatch::unposted;
  }
  // The reply counts as posted only once the close succeeds too; a good write alone is not enough.
  if (squish::close_message(message) != 0) {
    tell_refused(d, base);
    posting_base_done(d, handle, true);
    return Dispatch::unposted;
  }

  if (d.post_step) d.post_step(run::PostStep::linked);
  // Read before the handle is given back, since outside a session posting_base_done closes it. The
  // mark below needs only the path and the number.
  const uint32_t highest = squish::area_high_message(handle);
  posting_base_done(d, handle, false);
  area.high_msg = highest;
  posting_squish_mark(d, area.path, area.high_msg);
  host::host_printf(d.host, "New Msg %lu\r", static_cast<unsigned long>(highest));
  host::host_printf(d.host, "From: %s\r", header.from);
  return Dispatch::done;
}

}  // namespace rep
