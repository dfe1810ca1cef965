// Where `serve` listens: "HOST:PORT", HOST a name or an address ("[::1]" for IPv6), PORT 1 to 65535.
#pragma once

#include <optional>
#include <string>

namespace board {

struct ListenAddress {
  std::string host;  // brackets taken off
  int port = 0;
};

// nullopt with `error` set when the text is not HOST:PORT with such a port.
std::optional<ListenAddress> parse_listen(const std::string& text, std::string& error);

// A listening socket (non-blocking) on `address`; -1 with `error` set when there is none.
int open_listener(const std::string& address, std::string& error);
// Whether the socket listens on a loopback address only (127.0.0.0/8 or ::1).
bool listens_on_loopback(int fd);

}  // namespace board
