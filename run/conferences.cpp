/*
 * Turns a network and an area's position into a conference number, and back, by adding up area
 * counts in table order.
 */
#include "run/conferences.h"

namespace run {

uint32_t network_first_conference(const NetworkTable& networks, int network) {
  uint32_t first = kFirstEchoConference;
  for (int i = 0; i < network && i < networks.count && i < kMaxNetworks; ++i)
    first += networks.slots[size_t(i)].net_area_count;
  return first;
}

std::optional<EchoPlace> echo_place(const NetworkTable& networks, uint16_t conference) {
  uint32_t start = kFirstEchoConference;
  for (int i = 0; i < networks.count && i < kMaxNetworks; ++i) {
    const uint32_t count = networks.slots[size_t(i)].net_area_count;
    // With counts 10 and 5, conference 77 gives network 1, area 2.
    if (conference >= start && conference < start + count) return EchoPlace{i, int(conference - start)};
    start += count;
  }
  return std::nullopt;
}

}  // namespace run
