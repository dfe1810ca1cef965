/*
 * Opens the board's listening socket and turns the connections waiting on it into Call records,
 * each with a descriptor and the caller's address as text. The serving loop polls fd() only while
 * taking() allows it, then calls take(), which may set the pause that taking() reads.
 */
#include "board/serve/listener.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include "board/base/log.h"
#include "board/front/listen_address.h"

namespace board {
namespace {

constexpr int kAcceptsPerRound = 256;  // calls taken from the listen queue between looks at the nodes

// The caller's address with its port, and without it (the address is what logins are counted by).
std::string peer_name(const sockaddr_storage& a, std::string& address) {
  // Stays "?" for a family that is neither IPv4 nor IPv6, so the peer reads "?:0".
  char text[INET6_ADDRSTRLEN] = "?";
  int port = 0;
  if (a.ss_family == AF_INET) {
    auto* in = reinterpret_cast<const sockaddr_in*>(&a);
    inet_ntop(AF_INET, &in->sin_addr, text, sizeof text);
    port = ntohs(in->sin_port);
  } else if (a.ss_family == AF_INET6) {
    auto* in = reinterpret_cast<const sockaddr_in6*>(&a);
    inet_ntop(AF_INET6, &in->sin6_addr, text, sizeof text);
    port = ntohs(in->sin6_port);
    address = text;
    // Brackets keep the port apart from the address's own colons: ::1 with port 4000 gives
    // "[::1]:4000".
    return "[" + std::string(text) + "]:" + std::to_string(port);
  }
  address = text;
  return std::string(text) + ":" + std::to_string(port);
}

}  // namespace

std::unique_ptr<Listener> Listener::open(const std::string& address, std::string& error) {
  int fd = open_listener(address, error);
  if (fd < 0) return nullptr;
  // The constructor is private, so std::make_unique could not reach it.
  return std::unique_ptr<Listener>(new Listener(fd));
}

Listener::~Listener() { close(fd_); }

std::vector<Listener::Call> Listener::take(int64_t now, HostLog& log) {
  std::vector<Call> calls;
  for (int taken = 0; taken < kAcceptsPerRound; ++taken) {
    sockaddr_storage addr{};
    socklen_t len = sizeof addr;
    int fd = accept4(fd_, reinterpret_cast<sockaddr*>(&addr), &len, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) {
      // Only this one call is lost, so the next is tried; the attempt still counts towards the
      // round.
      if (errno == EINTR || errno == ECONNABORTED) continue;
      if (errno != EAGAIN && errno != EWOULDBLOCK) {
        log.log(std::string("cannot take a call: ") + std::strerror(errno));
        // Calls still queued would otherwise wake poll at once, again and again.
        paused_until_ = now + 1000;  // out of descriptors: the queue waits a moment
      }
      break;
    }
    int one = 1;
    // Small writes, such as an echoed key, go out without waiting to be merged.
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    Call call{fd, {}, {}};
    call.peer = peer_name(addr, call.address);
    calls.push_back(std::move(call));
  }
  return calls;
}

}  // namespace board
