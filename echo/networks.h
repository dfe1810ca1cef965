// Loading each configured network's echomail configuration.
#pragma once

namespace run {
struct Door;
}

namespace echo {

void load_all_networks(run::Door& d);

}  // namespace echo
