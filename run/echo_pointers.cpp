#include "run/echo_pointers.h"

#include <algorithm>

#include "echo/areas_bbs.h"
#include "echo/fido_user.h"
#include "echo/hwm.h"
#include "run/high_pointers.h"
#include "run/networks.h"
#include "run/user_areas.h"
#include "squish/kit.h"
#include "echo/read_pointer.h"
#include "host/console.h"
#include "run/door.h"

namespace run {
namespace {

// The pointer that marks all of a Squish base read now; none when the base cannot be opened.
bool squish_end(run::Door& d, const std::string& base, uint16_t& pointer) {
  squish::KitArea* area = squish::open_area(d.kit, base, squish::kAreaOpenExisting, squish::kAreaTypeSquish);
  if (!area) return false;
  const uint32_t high = squish::area_high_message(area);
  pointer = echo::narrow_read_pointer(high == 0 ? 0 : squish::number_to_uid(area, high));
  squish::close_area(area);
  return true;
}

}  // namespace

void set_network_pointers(run::Door& d, int j, const HighPointerRecord& record) {
  run::NetworkEntry& net = d.networks.slots[size_t(j)];
  bool areas_read = false;
  load_network_areas(d, j, &areas_read);  // the count stays as the download found it
  if (!areas_read) return;
  if (load_user_areas(d) != 1) return;
  if (d.fido_user.saved_date() != 0) save_user_areas(d);
  host::host_printf(d.host, "Setting %s High Msg Read\r", net.net_description.c_str());

  const int areas = std::min<int>(net.net_area_count, int(d.areas.entries.size()));
  for (int i = 0; i < areas; ++i) {
    echo::AreaEntry& area = d.areas.entries[size_t(i)];
    int free_slot = -1;
    const int slot = find_area_slot(d, area.tag, free_slot);
    if (slot < 0 || d.fido_user.selected_flag(slot) == 0) continue;
    if (!area.usable) continue;  // nothing of it was read: the pointer stays
    const bool squish = area.squish();
    if (record.echo_reached) {
      const uint32_t* reached = record.echo_reached->find(j, area.tag);
      if (!reached) continue;  // not in the packet
      d.fido_user.set_read_pointer(slot, echo::narrow_read_pointer(*reached));
      continue;
    }
    if (!squish) {
      area.high_msg = echo::msg_area_high_mark(d, area.path);
      d.fido_user.set_read_pointer(slot, echo::narrow_read_pointer(area.high_msg));
      continue;
    }
    uint16_t pointer = 0;
    if (squish_end(d, area.squish_base(), pointer)) {
      d.fido_user.set_read_pointer(slot, pointer);
    } else {
      // The pointer stays: set to anything else it would bring the whole base again, or hide it.
      host::host_printf(d.host, "\rError Getting %s\r", area.squish_base().c_str());
    }
  }
  save_user_areas(d);
}

}  // namespace run
