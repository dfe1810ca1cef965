#include "board/net/console_client.h"

#include <cerrno>
#include <optional>
#include <cstring>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "board/net/console_socket.h"
#include "board/net/raw_terminal.h"

namespace board {
namespace {

bool send_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t w = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return false;
    bytes.remove_prefix(size_t(w));
  }
  return true;
}

bool write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t w = ::write(fd, bytes.data(), bytes.size());
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return false;
    bytes.remove_prefix(size_t(w));
  }
  return true;
}

// The host's answer to the hello, one line; what came after it is the screen's.
std::optional<std::string> answer_of(int fd, std::string& after, std::string& error) {
  std::string got;
  char buf[512];
  while (got.find('\n') == std::string::npos && got.size() < 512) {
    ssize_t r = ::recv(fd, buf, sizeof buf, 0);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) {
      error = "the running host closed its console without an answer (its log, host.log, says why)";
      return std::nullopt;
    }
    got.append(buf, size_t(r));
  }
  size_t nl = got.find('\n');
  if (nl == std::string::npos) {
    error = "the running host's console answered what no console answers";
    return std::nullopt;
  }
  after = got.substr(nl + 1);
  return got.substr(0, nl);
}

}  // namespace

int call_running_host(const BoardSettings& settings, const std::string& user, std::string& error) {
  int fd = connect_console(console_socket_path(settings.dir), error);
  if (fd < 0) return 1;
  ConsoleHello hello{user, isatty(0) != 0, console_shows_utf8()};
  std::string after;
  std::optional<std::string> answer;
  // A host that refuses whoever connects may do so before the hello is out: its answer says why.
  const bool sent = send_all(fd, hello_text(hello));
  const int send_error = errno;
  answer = answer_of(fd, after, error);
  if (!answer && !sent) error = std::string("cannot write to the host's console: ") + std::strerror(send_error);
  if (answer && *answer != "ok") {
    error = answer->rfind("refused ", 0) == 0 ? answer->substr(8) : "the running host's console answered \"" + *answer + "\"";
    answer.reset();
  }
  if (!answer) {
    close(fd);
    return 1;
  }

  RawTerminal terminal;
  if (terminal.active()) write_all(1, "Local console (through the running host): Ctrl-D or Ctrl-C hangs up.\r\n");
  bool screen_ok = write_all(1, after);
  bool input_open = true;
  while (true) {
    pollfd fds[2] = {{fd, POLLIN, 0}, {0, short(input_open ? POLLIN : 0), 0}};
    int n = poll(fds, input_open ? 2 : 1, -1);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) break;
    if (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) {
      char buf[4096];
      ssize_t r = ::recv(fd, buf, sizeof buf, 0);
      if (r < 0 && errno == EINTR) continue;
      if (r <= 0) break;  // the host has ended the call
      // A screen that has gone (a closed pipe) ends the call as a hang-up does.
      if (screen_ok && !write_all(1, std::string_view(buf, size_t(r)))) {
        screen_ok = false;
        input_open = false;
        ::shutdown(fd, SHUT_WR);
      }
    }
    if (input_open && (fds[1].revents & (POLLIN | POLLHUP | POLLERR))) {
      char buf[512];
      ssize_t r = ::read(0, buf, sizeof buf);
      if (r < 0 && errno == EINTR) continue;
      std::string_view bytes(buf, r > 0 ? size_t(r) : 0);
      size_t hangup = terminal.active() ? bytes.find_first_of(kConsoleHangup) : std::string_view::npos;
      if (hangup != std::string_view::npos) bytes = bytes.substr(0, hangup);
      if (!bytes.empty() && !send_all(fd, bytes)) break;
      // The end of input, or the hang-up keys: the host hangs up once the door has taken what
      // came before, and closes the socket when the door has ended.
      if (r <= 0 || hangup != std::string_view::npos) {
        input_open = false;
        ::shutdown(fd, SHUT_WR);
      }
    }
  }
  close(fd);
  if (terminal.active()) write_all(1, "\r\n");
  return 0;
}

}  // namespace board
