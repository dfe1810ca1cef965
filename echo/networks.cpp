#include "echo/networks.h"

#include "door/door.h"

namespace echo {

// Until the areas reader exists every configured network has no areas.
void load_all_networks(door::Door& d) {
  for (int i = 0; i < d.networks.count; ++i) d.networks.slots[size_t(i)].net_area_count = 0;
}

}  // namespace echo
