#include "rep/echo_post.h"

#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "echo/areas_bbs.h"
#include "echo/fido_user.h"
#include "run/conferences.h"
#include "run/networks.h"
#include "host/console.h"
#include "rep/echo_parent.h"
#include "rep/echo_text.h"
#include "echo/hwm.h"
#include "rep/msg_post.h"
#include "rep/msgid.h"
#include "rep/pending_post.h"
#include "rep/posted_digest.h"
#include "rep/posting_session.h"
#include "rep/reply_text.h"
#include "rep/squish_post.h"
#include "run/door.h"
#include "run/user_areas.h"

namespace rep {

namespace {

bool has_kludge(const std::vector<std::string>& kludges, std::string_view keyword) {
  for (const std::string& k : kludges)
    if (k.size() > keyword.size() && std::string_view(k).substr(1, keyword.size()) == keyword) return true;
  return false;
}

// What the door stores for the reply: the caller's text made fit for the network and cut to
// the door's limit (`cut`: it was cut while it was read), the door's control lines and, unless
// the area is local, the tear and origin lines.  A network-status member's own control lines at
// the start of his text go with the door's, which then leaves out what his give.
EchoReplyText echo_reply_text(run::Door& d, const ReplyHeader& h, const echo::AreaEntry& area,
                              const std::string& caller_text, bool cut, const std::optional<EchoParent>& parent) {
  EchoReplyText out;
  out.body = echo_caller_text(caller_text, d.net_status_member);
  if (cut_echo_text(out.body, d.echo_text_limit) || cut)
    host::host_printf(d.host, "%s: the reply was cut at %u characters.\r", h.subject, unsigned(out.body.size()));
  std::vector<std::string> own;
  if (d.net_status_member) own = take_leading_kludges(out.body);

  const echo::FidoAddress address = d.mailer.address(0);
  if (!has_kludge(own, "MSGID:")) {
    if (const std::optional<uint32_t> serial = posting_msgid_serial(d))
      out.kludges.push_back(std::string("\x01MSGID: ") + msgid_value(address, *serial));
    else
      host::host_printf(d.host, "Cannot write '%s'; the reply to %s goes without a MSGID.\r", kMsgidSerialFile,
                        area.tag.c_str());
  }
  if (parent && !has_kludge(own, "REPLY:")) out.kludges.push_back("\x01REPLY: " + parent->msgid);
  if (!has_kludge(own, "CHRS:")) out.kludges.push_back(kCharsetKludge);
  out.kludges.insert(out.kludges.end(), own.begin(), own.end());
  if (!area.local) out.body += echo_tear_line() + echo_origin_line(d.areas.origin_text, address);
  return out;
}

}  // namespace

Dispatch echo_post(run::Door& d, std::FILE* file, const ReplyHeader& h, bool is_private, int network) {
  run::NetworkEntry& net = d.networks.slots[size_t(network)];
  const long blocks = rep_blocks(h);

  // The network becomes current, with the caller's slots of it.
  bool areas_read = false;
  const uint16_t count = run::load_network_areas(d, network, &areas_read);
  // The caller's record of it is read (and stored with this call's date) once per upload: the
  // next reply to the same network finds it in the run.
  run::NetworkCache& cache = d.loaded_networks;
  if (areas_read && !(cache.active && cache.user_areas_of == network)) {
    // A record of another network must not stand in for one that cannot be read.
    run::clear_user_areas(d);
    if (run::load_user_areas(d) == 1 && d.fido_user.saved_date() != 0) run::save_user_areas(d);
    if (cache.active) cache.user_areas_of = network;
  }

  const int16_t a = int16_t(uint16_t(h.conference - run::network_first_conference(d.networks, network)));
  if (a < 0 || a >= int(count) || size_t(a) >= d.areas.entries.size()) {
    host::host_printf(d.host, "%s: Bad area %d\r", net.net_description.c_str(), int(a));
    rep_skip_text(file, blocks);
    return Dispatch::unposted;
  }
  // An area that went away (its directory, or its line) or a line put before it moves the areas:
  // the reply's conference may then name another area than the one the caller wrote in, and the
  // reply is refused.  Areas added behind it change nothing for it.  The network keeps the count
  // its conferences were numbered by, so the conferences of the later networks stay as they were.
  if (!run::same_area_as_numbered(net, a, count, d.areas)) {
    host::host_printf(d.host, "%s: The areas changed during the call; the reply to area %d was not posted.\r",
                      net.net_description.c_str(), int(a));
    rep_skip_text(file, blocks);
    return Dispatch::unposted;
  }
  echo::AreaEntry& area = d.areas.entries[size_t(a)];
  host::host_printf(d.host, "%s Msg - %s\r", net.net_description.c_str(), area.tag.c_str());
  if (!area.usable) {
    host::host_printf(d.host, "The area %s cannot be opened now (%s); the reply is kept for the sysop.\r",
                      area.tag.c_str(), echo::area_unusable_reason(area).c_str());
    rep_skip_text(file, blocks);
    return Dispatch::unposted;
  }

  if (is_private && area.private_allowed == 0) {
    host::host_puts(d.host, "Sysop: Private echo msg posted as public.\r");
    is_private = false;
  }
  if (run::area_access_granted(d, area.path) != 1) {
    host::host_printf(d.host, "Denied access to %s. Contact Sysop.\r", area.tag.c_str());
    rep_skip_text(file, blocks);
    return Dispatch::done;
  }

  // The caller takes the area from now on: his next downloads collect it.
  int free_slot = -1;
  int slot = run::find_area_slot(d, area.tag, free_slot);
  if (slot < 0) {
    slot = free_slot >= 0 ? free_slot : echo::kSlotCount - 1;
    d.fido_user.take_slot(slot, area.tag);
  }
  if (d.fido_user.selected_flag(slot) == 0) {
    host::host_printf(d.host, "Auto subscribing to %s\r", area.tag.c_str());
    d.fido_user.set_selected_flag(slot, 1);
    run::save_user_areas(d);
  }

  // The text, read to its end; what lies past twice the limit is not kept (the limit cuts it
  // anyway, once the caller's control lines are made text).  A reply the caller's record of
  // posted replies holds is not posted again.
  std::string text;
  bool read_past = false;
  ReplyTextReader reader(file, blocks);
  for (std::string piece; reader.next(piece);) {
    if (text.size() + piece.size() > 2 * size_t(d.echo_text_limit)) read_past = true;
    if (!read_past) text += piece;
  }
  const ReplyDigest digest = rep_reply_digest(d, h, "echo " + net.net_path + " " + area.tag, text);
  if (rep_already_posted(d, digest)) {
    host::host_printf(d.host, "Already posted: %s\r", h.subject);
    return Dispatch::done;
  }
  // A post of it was cut off and its area could not be looked at since: posting it now might
  // post it twice.
  if (rep_is_pending(d, digest)) {
    host::host_printf(d.host, "The reply '%s' may be in %s already (an earlier upload was cut off while it was "
                              "posted); it is kept for the sysop.\r",
                      h.subject, area.tag.c_str());
    return Dispatch::unposted;
  }

  const std::optional<EchoParent> parent = find_echo_parent(d, area, rep_reference(h));
  const EchoReplyText stored = echo_reply_text(d, h, area, text, read_past, parent);
  bool scan_notice = true;
  const uint32_t link = parent ? parent->link : 0;
  const Dispatch posted =
      area.squish()
          ? squish_post(d, h, is_private, a, stored, link, &digest)
          : msg_post(d, h, is_private, a, scan_notice, stored, uint16_t(link <= 0xFFFF ? link : 0), &digest);
  // Recorded, then no longer pending: a door killed between the two leaves a note that the next
  // upload finds settled by the record.
  const bool recorded = posted == Dispatch::done && rep_note_posted(d, digest);
  if (recorded && d.post_step) d.post_step(run::PostStep::recorded);
  if (posted != Dispatch::done || recorded) rep_drop_pending(d, digest);
  return posted;
}

}  // namespace rep
