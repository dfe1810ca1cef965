#include "echo/networks.h"

#include "echo/areas_bbs.h"
#include "echo/fido_user.h"
#include "run/door.h"

namespace echo {

void load_all_networks(run::Door& d) {
  for (int i = 0; i < d.networks.count; ++i) {
    bool areas_read = false;
    number_network_areas(d, i, &areas_read);
    if (!areas_read) continue;
    // With this network current, the caller's slots are loaded; a record he has used before is
    // stored again with the date of this call.
    if (load_user_areas(d) == 1 && d.fido_user.saved_date() != 0) save_user_areas(d);
  }
}

uint16_t number_network_areas(run::Door& d, int network, bool* areas_read) {
  run::NetworkEntry& net = d.networks.slots[size_t(network)];
  net.net_area_count = load_network_areas(d, network, areas_read);
  net.net_area_tags.clear();
  for (size_t a = 0; a < net.net_area_count && a < d.areas.entries.size(); ++a)
    net.net_area_tags.push_back(d.areas.entries[a].tag);
  return net.net_area_count;
}

bool same_area_as_numbered(const run::NetworkEntry& net, int a, uint16_t count, const AreaTable& areas) {
  if (a < 0 || a >= int(count) || size_t(a) >= areas.entries.size() || a >= int(net.net_area_count)) return false;
  if (net.net_area_tags.size() != net.net_area_count) return count == net.net_area_count;
  return net.net_area_tags[size_t(a)] == areas.entries[size_t(a)].tag;
}

}  // namespace echo
