/*
 * Takes a download through one network's echo areas: a yes/no question, the clearing of slots
 * whose areas are gone, and the walk that writes the selected areas into the packet. These steps
 * share the slots in `d.fido_user`, which ask_network loads, so it comes before the other two. The
 * walk reads a slot's pointer but does not move it; how far an area got goes into `reach` instead.
 */
#include "qwk/area_select.h"

#include <cctype>
#include <string>
#include <strings.h>

#include "echo/areas_bbs.h"
#include "echo/fido_user.h"
#include "host/console.h"
#include "host/records.h"
#include "run/conferences.h"
#include "run/door.h"
#include "run/user_areas.h"

namespace qwk {
namespace {

constexpr int kPromptTimeout = 120;
constexpr size_t kNetworkDirWidth = 59;

}  // namespace

bool ask_network(run::Door& d, int network) {
  const run::NetworkEntry& net = d.networks.slots[size_t(network)];
  // Stays set, as do the loaded slots, even when the function answers false.
  d.network_dir = net.net_path.substr(0, kNetworkDirWidth);
  if (run::load_user_areas(d) != 1 || d.fido_user.saved_date() == 0) return false;
  if (host::NodeStatusView(d.host, d.host.node).screen_mode() > 0)
    host::host_printf(d.host, "\033[1;37mCollect new %s messages (y/N)?\033[0m ", net.net_description.c_str());
  else
    host::host_printf(d.host, "Collect new %s messages (y/N)? ", net.net_description.c_str());
  std::string answer;
  host::host_input(d.host, answer, 10, kPromptTimeout);
  // Only the first character counts: "yes" passes, an empty answer is a no.
  return !answer.empty() && std::toupper(static_cast<unsigned char>(answer[0])) == 'Y';
}

void drop_removed_areas(run::Door& d) {
  bool dropped = false;
  for (int slot = 0; slot < echo::kSlotCount; ++slot) {
    const std::string tag = d.fido_user.slot_tag(slot);
    if (tag.empty()) continue;
    bool listed = false;
    for (const echo::AreaEntry& area : d.areas.entries)
      if (strcasecmp(area.tag.c_str(), tag.c_str()) == 0) {
        listed = true;
        break;
      }
    if (listed) continue;
    host::host_printf(d.host, "Sysop Removed %d: %s\r", slot, tag.c_str());
    // Pointer and flag go with the tag, so that an area given this slot later does not start from
    // the old one's values.
    d.fido_user.set_slot_tag(slot, "");
    d.fido_user.set_read_pointer(slot, 0);
    d.fido_user.set_selected_flag(slot, 0);
    dropped = true;
  }
  if (dropped) run::save_user_areas(d);
}

AreaScan collect_area(run::Door& d, std::FILE* out, const EchoReader& reader, int network, int area, int slot) {
  const echo::AreaEntry& entry = d.areas.entries[size_t(area)];
  const uint16_t conference = uint16_t(run::echo_conference(d.networks, network, area));
  const uint16_t pointer = d.fido_user.read_pointer(slot);
  // The two collectors take conference and pointer in opposite order; both are uint16_t, so a swap
  // would compile unnoticed.
  if (entry.squish()) return collect_squish_area(d, out, reader, entry.squish_base(), conference, pointer);
  return collect_msg_area(d, out, reader, area, pointer, conference);
}

uint16_t walk_network_areas(run::Door& d, std::FILE* out, int network, echo::EchoReach& reach) {
  const EchoReader reader = echo_reader(d);
  uint16_t total = 0;
  for (int i = 0; i < int(d.areas.entries.size()); ++i) {
    const echo::AreaEntry& area = d.areas.entries[size_t(i)];
    if (!run::area_access_granted(d, area.path)) continue;
    int free_slot = -1;
    int slot = run::find_area_slot(d, area.tag, free_slot);
    if (slot < 0) {
      // With no free slot the last one is taken over, whatever area held it.
      slot = free_slot >= 0 ? free_slot : echo::kSlotCount - 1;
      d.fido_user.take_slot(slot, area.tag);
    }
    // Read after take_slot, so a new area is judged by the flag its slot has then.
    if (d.fido_user.selected_flag(slot) == 0) continue;
    if (!area.usable) {
      // Its messages wait, and so does the caller's pointer.
      host::host_printf(d.host, "Area: %s cannot be read now: %s.\r", area.tag.c_str(),
                        echo::area_unusable_reason(area).c_str());
      continue;
    }
    host::host_printf(d.host, "Area: %s ", area.tag.c_str());
    // Entries from this index on belong to this area: if 3 were noted and 5 are there afterwards,
    // entries 3 and 4 get its tag.
    const size_t noted = d.packet.cut.left_out().size();
    AreaScan scan = collect_area(d, out, reader, network, i, slot);
    // A base that cannot be opened has said so; the other areas still come.
    if (!scan.opened) continue;
    d.packet.echo_areas_read.push_back({uint16_t(run::echo_conference(d.networks, network, i)), area.tag});
    if (d.packet.cut.left_out().size() > noted) {
      d.packet.cut.name_left_out(noted, area.tag);
      host::host_printf(d.host, " [%d, more left out]\r", scan.written);
    } else {
      host::host_printf(d.host, " [%d]\r", scan.written);
    }
    for (const PassedOver& p : scan.passed_over) host::host_puts(d.host, passed_over_line(p, area.tag));
    // Reached only for an area that was opened, so the others leave no entry here.
    reach.set(network, area.tag, scan.reached);
    total = uint16_t(total + scan.written);
  }
  return total;
}

}  // namespace qwk
