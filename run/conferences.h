// The packet's conference numbers, one numbering for control.dat, toreader.ext, the collection,
// the replies and the subscriptions:
//
//   0         the caller's e-mail
//   1 to 64   the host's folders: folder f is conference f + 1
//   65 on     the echo areas, network after network in the order of the network table, each
//             network's areas in the order of its areas.bbs as they were numbered this call
//             (NetworkEntry::net_area_count of the networks before it)
#pragma once

#include <cstdint>
#include <optional>

#include "run/identity.h"

namespace run {

constexpr uint16_t kEmailConference = 0;
constexpr uint16_t kLastFolderConference = 64;
constexpr uint16_t kFirstEchoConference = 65;

constexpr uint16_t folder_conference(int folder) { return uint16_t(folder + 1); }
// The folder of a folder's conference (1 to 64).
constexpr uint16_t conference_folder(uint16_t conference) { return uint16_t(conference - 1); }
constexpr bool is_folder_conference(uint16_t conference) {
  return conference >= 1 && conference <= kLastFolderConference;
}
constexpr bool is_echo_conference(uint16_t conference) { return conference >= kFirstEchoConference; }

// The conference of the first area of network `network`.
uint32_t network_first_conference(const NetworkTable& networks, int network);

// The conference of area `area` (its position in the network's areas) of network `network`.
inline uint32_t echo_conference(const NetworkTable& networks, int network, int area) {
  return network_first_conference(networks, network) + uint32_t(area);
}

// Where an echo conference lies: the network and the area's position in it.
struct EchoPlace {
  int network = -1;
  int area = -1;
};
// None when no network's areas hold the conference.
std::optional<EchoPlace> echo_place(const NetworkTable& networks, uint16_t conference);

}  // namespace run
