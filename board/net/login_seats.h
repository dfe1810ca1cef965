// Which node a new call gets.  Calls that have not logged in yet may hold only `login_nodes`
// nodes, and only `per_address` of them may come from one address.  When they hold their share,
// or every node is taken, one of them gives way to the new call: the oldest of the address that
// holds the most of them, or the new caller's own oldest when his address is among those.  So
// calls that only connect and wait never keep a caller from the login, and an address pushes out
// only calls of an address that holds more than it does: a caller beside a few busy addresses
// keeps his place however often they call again.  Only when every node is a logged-in caller's
// is the board busy.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace board {

// What holds a node.
struct NodeHolder {
  bool at_login = false;  // the call has not logged in yet
  std::string address;
  uint64_t order = 0;     // calls are numbered as they come: the smaller, the older
};

struct Seat {
  enum class Kind {
    free_node,         // `node` is free
    takes_place,       // the call on `node` gives way
    every_node_busy,   // every node is a logged-in caller's
    address_at_limit,  // the address has `per_address` calls at the login already
  } kind;
  uint16_t node = 0;
};

Seat choose_seat(const std::vector<std::optional<NodeHolder>>& nodes, const std::string& address, int login_nodes,
                 int per_address);

}  // namespace board
