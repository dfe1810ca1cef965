#include "rep/echo_post.h"

#include <cstdio>
#include <string>

#include "echo/areas_bbs.h"
#include "echo/fido_user.h"
#include "host/console.h"
#include "rep/hwm.h"
#include "rep/msg_post.h"
#include "rep/pending_post.h"
#include "rep/posted_digest.h"
#include "rep/squish_post.h"
#include "run/door.h"

namespace rep {

namespace {
constexpr size_t kReplyBlock = 128;  // a reply's text blocks
}  // namespace

Dispatch echo_post(run::Door& d, std::FILE* file, const ReplyHeader& h, bool is_private, int network) {
  run::NetworkEntry& net = d.networks.slots[size_t(network)];
  const long blocks = rep_blocks(h);

  // The network becomes current, with the caller's slots of it.
  const uint16_t numbered_with = net.net_area_count;
  bool areas_read = false;
  const uint16_t count = echo::load_network_areas(d, network, &areas_read);
  if (areas_read) {
    // A record of another network must not stand in for one that cannot be read.
    d.fido_user.clear();
    if (echo::load_user_areas(d) == 1 && d.fido_user.saved_date() != 0) echo::save_user_areas(d);
  }

  uint32_t before = 0;
  for (int i = 0; i < network; ++i) before += d.networks.slots[size_t(i)].net_area_count;
  const int16_t a = int16_t(uint16_t(h.conference - before - 65));
  if (a < 0 || a >= int(count) || size_t(a) >= d.areas.entries.size()) {
    host::host_printf(d.host, "%s: Bad area %d\r", net.net_description.c_str(), int(a));
    rep_skip_text(file, blocks);
    return Dispatch::unposted;
  }
  // An area that went away (its directory, or its line) moves every later one down: the reply's
  // conference may then name another area than the one the caller wrote in.  The network keeps
  // the count its conferences were numbered by, so every later reply of the packet is refused too.
  if (count != numbered_with) {
    host::host_printf(d.host, "%s: The areas changed during the call; the reply to area %d was not posted.\r",
                      net.net_description.c_str(), int(a));
    rep_skip_text(file, blocks);
    return Dispatch::unposted;
  }
  net.net_area_count = count;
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
  if (echo::area_access_granted(d, area.path) != 1) {
    host::host_printf(d.host, "Denied access to %s. Contact Sysop.\r", area.tag.c_str());
    rep_skip_text(file, blocks);
    return Dispatch::done;
  }

  // The caller takes the area from now on: his next downloads collect it.
  int free_slot = -1;
  int slot = echo::find_area_slot(d, area.tag, free_slot);
  if (slot < 0) {
    slot = free_slot >= 0 ? free_slot : echo::kSlotCount - 1;
    d.fido_user.take_slot(slot, area.tag);
  }
  if (d.fido_user.selected_flag(slot) == 0) {
    host::host_printf(d.host, "Auto subscribing to %s\r", area.tag.c_str());
    d.fido_user.set_selected_flag(slot, 1);
    echo::save_user_areas(d);
  }

  // A reply the caller's record of posted replies holds is not posted again: its text is read
  // for the digest, and the writers read it anew from the same place.
  const long text_at = std::ftell(file);
  std::string text;
  char work[kReplyBlock];
  for (long j = 1; j < blocks && std::fread(work, 1, sizeof work, file) == sizeof work; ++j) text.append(work, sizeof work);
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
  if (text_at < 0 || std::fseek(file, text_at, SEEK_SET) != 0) {
    host::host_printf(d.host, "The reply to %s could not be read again; it was not posted.\r", area.tag.c_str());
    return Dispatch::unposted;
  }

  bool scan_notice = true;
  const Dispatch posted = !area.path.empty() && area.path[0] == '$'
                              ? squish_post(d, file, h, is_private, a, &digest)
                              : msg_post(d, file, h, is_private, a, scan_notice, &digest);
  // Recorded, then no longer pending: a door killed between the two leaves a note that the next
  // upload finds settled by the record.
  const bool recorded = posted == Dispatch::done && rep_note_posted(d, digest);
  if (recorded && d.post_step) d.post_step(run::PostStep::recorded);
  if (posted != Dispatch::done || recorded) rep_drop_pending(d, digest);
  return posted;
}

}  // namespace rep
