/*
 * Counts the calls at the login in one pass over the nodes, decides from those counts, and goes
 * over the nodes again only when a call must give way.
 */
#include "board/net/login_seats.h"

#include <map>

namespace board {

Seat choose_seat(const std::vector<std::optional<NodeHolder>>& nodes, const std::string& address, int login_nodes,
                 int per_address) {
  std::map<std::string, int> at_login;  // per address
  int strangers = 0;
  std::optional<uint16_t> free_node;
  for (uint16_t n = 0; n < nodes.size(); ++n) {
    if (!nodes[n]) {
      if (!free_node) free_node = n;
    } else if (nodes[n]->at_login) {
      ++at_login[nodes[n]->address];
      ++strangers;
    }
  }
  int own = at_login.count(address) ? at_login[address] : 0;
  if (own >= per_address) return {Seat::Kind::address_at_limit};
  if (free_node && strangers < login_nodes) return {Seat::Kind::free_node, *free_node};
  if (strangers == 0) return {Seat::Kind::every_node_busy};

  int most = 0;
  for (auto& [a, count] : at_login) most = std::max(most, count);
  std::optional<uint16_t> oldest;
  for (uint16_t n = 0; n < nodes.size(); ++n) {
    if (!nodes[n] || !nodes[n]->at_login) continue;
    const std::string& a = nodes[n]->address;
    // With A and C at 3 calls and B at 1, a call from A replaces A's oldest; one from B replaces
    // the oldest of A's and C's.
    bool candidate = own == most ? a == address : at_login[a] == most;
    if (candidate && (!oldest || nodes[n]->order < nodes[*oldest]->order)) oldest = n;
  }
  // `oldest` is set here: strangers is above zero, so some address holds `most` calls.
  return {Seat::Kind::takes_place, *oldest};
}

}  // namespace board
