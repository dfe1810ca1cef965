/*
 * Splits the text at its last colon and checks the host before the port, without looking the name
 * up. "[::1]:2323" gives host "::1" and port 2323.
 */
#include "board/net/listen_address.h"

#include <cctype>

namespace board {

std::optional<ListenAddress> parse_listen(const std::string& text, std::string& error) {
  size_t colon = text.rfind(':');
  // Refuses a text with no colon, an empty host (":2323") and an empty port ("host:").
  if (colon == std::string::npos || colon == 0 || colon + 1 == text.size()) {
    error = "listen address \"" + text + "\" is not HOST:PORT";
    return std::nullopt;
  }
  ListenAddress a;
  a.host = text.substr(0, colon);
  if (a.host.front() == '[') {
    // Under three characters there is nothing between the brackets, as in "[]".
    if (a.host.size() < 3 || a.host.back() != ']') {
      error = "listen address \"" + text + "\" is not HOST:PORT";
      return std::nullopt;
    }
    a.host = a.host.substr(1, a.host.size() - 2);
  } else if (a.host.find(':') != std::string::npos) {
    error = "listen address \"" + text + "\": an IPv6 address goes in brackets, such as [::1]:2323";
    return std::nullopt;
  }
  std::string port = text.substr(colon + 1);
  // Five digits at most keep std::stoi within range: 99999 still converts and fails the check
  // below, as does the 0 that stands for a text with other characters.
  bool digits = port.size() <= 5;
  for (char c : port) digits = digits && std::isdigit(static_cast<unsigned char>(c));
  a.port = digits ? std::stoi(port) : 0;
  if (a.port < 1 || a.port > 65535) {
    error = "listen address \"" + text + "\": the port is a number from 1 to 65535";
    return std::nullopt;
  }
  return a;
}

}  // namespace board
