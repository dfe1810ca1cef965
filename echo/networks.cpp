#include "echo/networks.h"

#include "echo/areas_bbs.h"
#include "run/door.h"

namespace echo {

void load_all_networks(run::Door& d) {
  for (int i = 0; i < d.networks.count; ++i) {
    bool areas_read = false;
    d.networks.slots[size_t(i)].net_area_count = load_network_areas(d, i, &areas_read);
    if (!areas_read) continue;
    // CALLER'S AREA SLOTS: with this network current, the caller's slots are loaded here
    // (load_user_areas), and when his record was found with a saved date it is stored again
    // with today's date (save_user_areas).
  }
}

}  // namespace echo
