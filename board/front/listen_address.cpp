/*
 * Turns the text HOST:PORT into a listening socket and tells whether such a socket is bound to
 * loopback. Opening starts with the parser, so malformed text fails before a name is looked up;
 * the addresses found are then tried in turn until one can be bound and listened on. Failures come
 * back as -1 or nullopt with a text for the user.
 */
#include "board/front/listen_address.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace board {

std::optional<ListenAddress> parse_listen(const std::string& text, std::string& error) {
  // The last colon parts host from port, so "[::1]:2323" gives "[::1]" and "2323".
  size_t colon = text.rfind(':');
  if (colon == std::string::npos || colon == 0 || colon + 1 == text.size()) {
    error = "listen address \"" + text + "\" is not HOST:PORT";
    return std::nullopt;
  }
  ListenAddress a;
  a.host = text.substr(0, colon);
  if (a.host.front() == '[') {
    // Three characters are the least that leave something between the brackets; "[]" is refused.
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
  // At most five digits reach stoi, so it cannot overflow; anything else becomes port 0, which the
  // range check below refuses.
  bool digits = port.size() <= 5;
  for (char c : port) digits = digits && std::isdigit(static_cast<unsigned char>(c));
  a.port = digits ? std::stoi(port) : 0;
  if (a.port < 1 || a.port > 65535) {
    error = "listen address \"" + text + "\": the port is a number from 1 to 65535";
    return std::nullopt;
  }
  return a;
}

int open_listener(const std::string& address, std::string& error) {
  auto parsed = parse_listen(address, error);
  if (!parsed) return -1;
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;  // a host name is looked up (localhost:2401)
  addrinfo* found = nullptr;
  const std::string port = std::to_string(parsed->port);
  if (int rc = getaddrinfo(parsed->host.c_str(), port.c_str(), &hints, &found); rc != 0) {
    error = "listen address \"" + address + "\": " + gai_strerror(rc);
    return -1;
  }
  // A name may stand for several addresses (localhost: ::1 and 127.0.0.1): the first that takes,
  // IPv4 first, which every client tries.
  std::vector<addrinfo*> order;
  for (addrinfo* a = found; a; a = a->ai_next) order.push_back(a);
  // The stable partition keeps the resolver's own order within the IPv4 addresses and within the
  // rest.
  std::stable_partition(order.begin(), order.end(), [](addrinfo* a) { return a->ai_family == AF_INET; });
  int fd = -1;
  for (addrinfo* a : order) {
    if (fd >= 0) break;
    fd = socket(a->ai_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    int one = 1;
    // Set before bind, so that a restarted host can take the port while old connections linger in
    // TIME_WAIT.
    if (fd >= 0) setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    if (fd < 0 || bind(fd, a->ai_addr, a->ai_addrlen) != 0 || listen(fd, SOMAXCONN) != 0) {
      // The text is made before close, which could change errno. It remains set if a later address
      // succeeds, so callers must go by the descriptor.
      error = "cannot listen on " + address + ": " + std::strerror(errno);
      if (fd >= 0) close(fd);
      fd = -1;
    }
  }
  freeaddrinfo(found);
  return fd;
}

bool listens_on_loopback(int fd) {
  sockaddr_storage a{};
  socklen_t len = sizeof a;
  if (getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0) return false;
  if (a.ss_family == AF_INET) return (ntohl(reinterpret_cast<const sockaddr_in*>(&a)->sin_addr.s_addr) >> 24) == 127;
  if (a.ss_family == AF_INET6) {
    const in6_addr& in = reinterpret_cast<const sockaddr_in6*>(&a)->sin6_addr;
    if (IN6_IS_ADDR_LOOPBACK(&in)) return true;
    return IN6_IS_ADDR_V4MAPPED(&in) && in.s6_addr[12] == 127;
  }
  return false;
}

}  // namespace board
