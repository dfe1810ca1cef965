#include "echo/networks.h"

#include "run/door.h"

namespace echo {

// Until the areas reader exists every configured network has no areas.
void load_all_networks(run::Door& d) {
  for (int i = 0; i < d.networks.count; ++i) d.networks.slots[size_t(i)].net_area_count = 0;
}

}  // namespace echo
