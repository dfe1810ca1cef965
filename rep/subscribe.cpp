#include "rep/subscribe.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "echo/areas_bbs.h"
#include "echo/fido_user.h"
#include "echo/kit.h"
#include "echo/msg_dir.h"
#include "echo/read_pointer.h"
#include "host/console.h"
#include "rep/dispatch.h"
#include "rep/hwm.h"
#include "run/door.h"

namespace rep {
namespace {

constexpr uint32_t kLowestNumber = 2;  // 1.msg is the tosser's mark

// A *.MSG area: the number below the last d.add_last messages there are, or the kept pointer
// when that is further on.
uint16_t msg_start_pointer(run::Door& d, const echo::AreaEntry& area, uint16_t kept) {
  uint32_t high = std::max<uint32_t>({hwm_read(d, area.path, HwmMark::door).value_or(0),
                                      hwm_read(d, area.path, HwmMark::tosser).value_or(0),
                                      msg_scan_highest(d, area.path)});
  high = std::min<uint32_t>(high, 0xFFFF);
  uint32_t pointer = high;
  uint32_t found = 0;
  // Read once: finding each number's file the DOS way would walk the directory for every gap.
  const echo::MsgDirectory listing = echo::MsgDirectory::read(d.fs.resolve(area.path));
  for (uint32_t n = high; n >= kLowestNumber && found < d.add_last; --n) {
    if (listing.file(n).empty()) continue;
    ++found;
    pointer = n - 1;
  }
  return uint16_t(std::max<uint32_t>(pointer, kept));
}

// A Squish area: the uid of the message d.add_last before the last (0, everything, when the base
// holds no more than that), or the kept pointer when that is further on.
uint16_t squish_start_pointer(run::Door& d, const echo::AreaEntry& area, uint16_t kept) {
  echo::KitArea* base = echo::open_area(d.kit, area.path.substr(1), echo::kAreaOpenExisting, echo::kAreaTypeSquish);
  if (!base) return kept;  // made at the first post: nothing to skip
  const uint32_t high = echo::area_high_message(base);
  const uint32_t highest_uid = high == 0 ? 0 : echo::number_to_uid(base, high);
  uint32_t start_uid = 0;
  if (high > d.add_last) start_uid = echo::number_to_uid(base, high - d.add_last);
  echo::close_area(base);
  if (kept != 0 && echo::widen_read_pointer(kept, highest_uid) >= start_uid) return kept;
  return echo::narrow_read_pointer(start_uid);
}

}  // namespace

void subscribe_conference(run::Door& d, uint16_t conference, bool add) {
  const int network = network_of_conference(d, conference);
  if (network < 0) {
    host::host_printf(d.host, "Conference %u is no echo area; it was left as it was.\r", unsigned(conference));
    return;
  }
  run::NetworkEntry& net = d.networks.slots[size_t(network)];
  const uint16_t numbered_with = net.net_area_count;
  bool areas_read = false;
  const uint16_t count = echo::load_network_areas(d, network, &areas_read);
  // A record of another network must not stand in for this one's: without one, he gets one.
  d.fido_user.clear();
  if (areas_read) echo::load_user_areas(d);
  uint32_t before = 0;
  for (int i = 0; i < network; ++i) before += d.networks.slots[size_t(i)].net_area_count;
  const int a = int(conference) - 65 - int(before);
  if (!areas_read || count != numbered_with || a < 0 || a >= int(d.areas.entries.size())) {
    host::host_printf(d.host, "%s: The areas changed during the call; area %d was left as it was.\r",
                      net.net_description.c_str(), a);
    return;
  }
  const echo::AreaEntry& area = d.areas.entries[size_t(a)];
  int free_slot = -1;
  int slot = echo::find_area_slot(d, area.tag, free_slot);
  if (!add) {
    if (slot >= 0 && d.fido_user.selected_flag(slot) != 0) {
      d.fido_user.set_selected_flag(slot, 0);
      echo::save_user_areas(d);
    }
    host::host_printf(d.host, "Unsubscribed from %s\r", area.tag.c_str());
    return;
  }
  if (echo::area_access_granted(d, area.path) != 1) {
    host::host_printf(d.host, "Denied access to %s. Contact Sysop.\r", area.tag.c_str());
    return;
  }
  if (slot < 0) {
    slot = free_slot >= 0 ? free_slot : echo::kSlotCount - 1;
    d.fido_user.take_slot(slot, area.tag);
  }
  if (d.fido_user.selected_flag(slot) == 0) {
    const uint16_t kept = d.fido_user.read_pointer(slot);
    const bool squish = !area.path.empty() && area.path[0] == '$';
    d.fido_user.set_read_pointer(slot, squish ? squish_start_pointer(d, area, kept) : msg_start_pointer(d, area, kept));
    d.fido_user.set_selected_flag(slot, 1);
  }
  echo::save_user_areas(d);
  host::host_printf(d.host, "Subscribed to %s\r", area.tag.c_str());
}

}  // namespace rep
