// The download's question about the caller's packet limits, asked before the collect questions
// when the board has limits or the caller has his own.
#pragma once

namespace run {
struct Door;
}

namespace qwk {

void ask_packet_limits(run::Door& d);

}  // namespace qwk
