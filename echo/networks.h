// Loading each configured network's echomail configuration.
#pragma once

namespace door {
struct Door;
}

namespace echo {

void load_all_networks(door::Door& d);

}  // namespace echo
