#include "rep/subscribe.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "echo/areas_bbs.h"
#include "echo/fido_user.h"
#include "run/conferences.h"
#include "run/user_areas.h"
#include "squish/kit.h"
#include "echo/msg_dir.h"
#include "run/networks.h"
#include "echo/read_pointer.h"
#include "host/console.h"
#include "rep/dispatch.h"
#include "echo/hwm.h"
#include "run/door.h"

namespace rep {
namespace {

constexpr uint32_t kLowestNumber = 2;  // 1.msg is the tosser's mark

// A *.MSG area: the number below the last `last` messages there are, or the kept pointer when
// that is further on.  `found` takes how many of them there are.
uint16_t msg_start_pointer(host::DoorIo d, const echo::AreaEntry& area, uint16_t kept, uint32_t last,
                           uint32_t* found_out = nullptr) {
  const uint32_t high = echo::msg_area_numbers(d, area.path).end();
  uint32_t pointer = high;
  uint32_t found = 0;
  // Read once: finding each number's file the DOS way would walk the directory for every gap.
  const echo::MsgDirectory listing = echo::MsgDirectory::read(d.fs.resolve(area.path));
  for (uint32_t n = high; n >= kLowestNumber && found < last; --n) {
    if (listing.file(n).empty()) continue;
    ++found;
    pointer = n - 1;
  }
  if (found_out) *found_out = found;
  uint32_t widened = echo::widen_read_pointer(kept, high);
  if (widened > high) widened = 0;  // from before the area's numbers went back
  return echo::narrow_read_pointer(std::max<uint32_t>(pointer, widened));
}

// A Squish area: the uid of the message `last` before the last (0, everything, when the base
// holds no more than that), or the kept pointer when that is further on.  `found` takes how many
// messages come.
uint16_t squish_start_pointer(squish::Kit& kit, const echo::AreaEntry& area, uint16_t kept, uint32_t last,
                              uint32_t* found = nullptr) {
  if (found) *found = 0;
  squish::KitArea* base = squish::open_area(kit, area.squish_base(), squish::kAreaOpenExisting, squish::kAreaTypeSquish);
  if (!base) return kept;  // made at the first post: nothing to skip
  const uint32_t high = squish::area_high_message(base);
  const uint32_t highest_uid = high == 0 ? 0 : squish::number_to_uid(base, high);
  uint32_t start_uid = 0;
  if (high > last) start_uid = squish::number_to_uid(base, high - last);
  if (found) *found = std::min(high, last);
  squish::close_area(base);
  if (kept != 0 && echo::widen_read_pointer(kept, highest_uid) >= start_uid) return kept;
  return echo::narrow_read_pointer(start_uid);
}

}  // namespace

namespace {

// Makes the network of `conference` current with the caller's record of it, and answers the
// area's position in it; -1, told in one line, when the conference is no echo area or the areas
// changed during the call.
int conference_area(run::Door& d, uint16_t conference) {
  const auto place = run::echo_place(d.networks, conference);
  if (!place) {
    host::host_printf(d.host, "Conference %u is no echo area; it was left as it was.\r", unsigned(conference));
    return -1;
  }
  const int network = place->network;
  run::NetworkEntry& net = d.networks.slots[size_t(network)];
  bool areas_read = false;
  const uint16_t count = run::load_network_areas(d, network, &areas_read);
  // A record of another network must not stand in for this one's: without one, he gets one.
  run::clear_user_areas(d);
  if (areas_read) run::load_user_areas(d);
  const int a = place->area;
  if (!areas_read || !run::same_area_as_numbered(net, a, count, d.areas)) {
    host::host_printf(d.host, "%s: The areas changed during the call; area %d was left as it was.\r",
                      net.net_description.c_str(), a);
    return -1;
  }
  return a;
}

}  // namespace

void subscribe_conference(run::Door& d, uint16_t conference, bool add) {
  const int a = conference_area(d, conference);
  if (a < 0) return;
  const echo::AreaEntry& area = d.areas.entries[size_t(a)];
  int free_slot = -1;
  int slot = run::find_area_slot(d, area.tag, free_slot);
  if (!add) {
    if (slot >= 0 && d.fido_user.selected_flag(slot) != 0) {
      d.fido_user.set_selected_flag(slot, 0);
      run::save_user_areas(d);
    }
    host::host_printf(d.host, "Unsubscribed from %s\r", area.tag.c_str());
    return;
  }
  if (run::area_access_granted(d, area.path) != 1) {
    host::host_printf(d.host, "Denied access to %s. Contact Sysop.\r", area.tag.c_str());
    return;
  }
  if (slot < 0) {
    slot = free_slot >= 0 ? free_slot : echo::kSlotCount - 1;
    d.fido_user.take_slot(slot, area.tag);
  }
  if (d.fido_user.selected_flag(slot) == 0) {
    const uint16_t kept = d.fido_user.read_pointer(slot);
    const bool squish = area.squish();
    d.fido_user.set_read_pointer(slot, squish ? squish_start_pointer(d.kit, area, kept, d.add_last)
                                              : msg_start_pointer(d, area, kept, d.add_last));
    d.fido_user.set_selected_flag(slot, 1);
  }
  run::save_user_areas(d);
  host::host_printf(d.host, "Subscribed to %s\r", area.tag.c_str());
}

}  // namespace rep

namespace rep {

std::string reset_conference(run::Door& d, uint16_t conference, uint32_t count) {
  const int a = conference_area(d, conference);
  if (a < 0) return "conference " + std::to_string(conference) + " is no echo area of this board; nothing changed";
  const echo::AreaEntry& area = d.areas.entries[size_t(a)];
  int free_slot = -1;
  const int slot = run::find_area_slot(d, area.tag, free_slot);
  if (slot < 0 || d.fido_user.selected_flag(slot) == 0)
    return "you do not take " + area.tag + " (send ADD to it first); nothing changed";
  const bool squish = area.squish();
  uint32_t found = 0;
  const uint16_t pointer =
      squish ? squish_start_pointer(d.kit, area, 0, count, &found) : msg_start_pointer(d, area, 0, count, &found);
  d.fido_user.set_read_pointer(slot, pointer);
  run::save_user_areas(d);
  if (found == 0) return area.tag + " holds no messages yet; its new ones come as they arrive";
  if (found < count)
    return area.tag + " holds " + std::to_string(found) + (found == 1 ? " message" : " messages") +
           ": all of them come in your next packet";
  if (count == 1) return "the last message of " + area.tag + " comes in your next packet";
  return "the last " + std::to_string(count) + " messages of " + area.tag + " come in your next packet";
}

}  // namespace rep
