/*
 * Holds both ends of the local console's Unix socket: the host listens at a path in the board's
 * directory and can ask which user connected, while the client connects and sends a hello. The
 * hello is a few lines of text closed by an empty line, written and parsed here so that the two
 * sides agree. Functions that open a socket answer a descriptor the caller must close, or -1 with
 * the error set.
 */
#include "board/net/console_socket.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace board {
namespace {

constexpr std::string_view kFirstLine = "zelvic-console 1";

bool address_of(const std::filesystem::path& path, sockaddr_un& a, std::string& error) {
  a = {};
  a.sun_family = AF_UNIX;
  const std::string p = path.string();
  // The path must fit together with its terminating zero, so a length equal to the array's size is
  // already too long.
  if (p.size() >= sizeof a.sun_path) {
    error = "the path " + p + " is too long for a Unix socket (" + std::to_string(sizeof a.sun_path - 1) +
            " characters at most)";
    return false;
  }
  std::memcpy(a.sun_path, p.c_str(), p.size() + 1);
  return true;
}

}  // namespace

std::filesystem::path console_socket_path(const std::filesystem::path& board_dir) {
  return board_dir / "console.sock";
}

std::string hello_text(const ConsoleHello& hello) {
  return std::string(kFirstLine) + "\nuser " + hello.user + "\nterminal " + (hello.terminal ? "1" : "0") + "\ntext " +
         (hello.utf8 ? "utf8" : "cp437") + "\n\n";
}

std::optional<ConsoleHello> parse_hello(std::string_view bytes, size_t& used, bool& bad) {
  bad = false;
  size_t end = bytes.find("\n\n");
  if (end == std::string_view::npos) {
    // Without the empty line the hello is merely incomplete: nullopt with bad unset means read
    // more and parse again, until the size limit is passed.
    bad = bytes.size() > kMaxHello;
    return std::nullopt;
  }
  // Counts the hello with its empty line; bytes from here on are not part of it and are left to
  // the caller.
  used = end + 2;
  if (used > kMaxHello) {
    bad = true;
    return std::nullopt;
  }
  // One of the two line breaks is kept, so every line in the rest ends in one and the search below
  // always finds it.
  std::string_view rest = bytes.substr(0, end + 1);
  ConsoleHello h;
  bool first = true, named = false;
  while (!rest.empty()) {
    size_t nl = rest.find('\n');
    std::string_view line = rest.substr(0, nl);
    rest.remove_prefix(nl + 1);
    if (first) {
      first = false;
      // Leaving here means no user has been read, so the check after the loop refuses the hello.
      if (line != kFirstLine) break;
      continue;
    }
    size_t space = line.find(' ');
    std::string_view key = line.substr(0, space);
    std::string_view value = space == std::string_view::npos ? std::string_view() : line.substr(space + 1);
    if (key == "user") {
      h.user = std::string(value);
      // The last user line decides: an empty one after a good one makes the hello bad.
      named = !h.user.empty();
    } else if (key == "terminal") {
      h.terminal = value == "1";
    } else if (key == "text") {
      h.utf8 = value == "utf8";
    }  // a key of a later console is left to it
  }
  if (first || !named) {
    bad = true;
    return std::nullopt;
  }
  return h;
}

int listen_console(const std::filesystem::path& path, std::string& error) {
  sockaddr_un a;
  if (!address_of(path, a, error)) return -1;
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    error = std::string("cannot make a socket: ") + std::strerror(errno);
    return -1;
  }
  // What is at the path is the console of an earlier host of this board (this one holds the
  // board's lock); it is taken away only when it is a socket, never a file someone put there.
  struct stat st{};
  // lstat looks at the entry itself, so a symbolic link is refused even when it points to a
  // socket.
  if (lstat(path.c_str(), &st) == 0) {
    if (!S_ISSOCK(st.st_mode) || unlink(path.c_str()) != 0) {
      error = path.string() + " is there and is no console socket of this board; move it away";
      close(fd);
      return -1;
    }
  }
  // Owner-only from the start (the host's umask is 077 while bind makes it), and said again.
  if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || chmod(path.c_str(), 0600) != 0 || listen(fd, 4) != 0) {
    error = "cannot listen on " + path.string() + ": " + std::strerror(errno);
    close(fd);
    return -1;
  }
  return fd;
}

int connect_console(const std::filesystem::path& path, std::string& error) {
  sockaddr_un a;
  if (!address_of(path, a, error)) return -1;
  // Unlike the listening socket this one blocks, so the client can send and receive without
  // polling first.
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    error = std::string("cannot make a socket: ") + std::strerror(errno);
    return -1;
  }
  if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    // Saved at once, since building the message may change errno.
    const int e = errno;
    // ENOENT means no socket file is there; ECONNREFUSED means one is, but nobody listens on it.
    error = e == ENOENT || e == ECONNREFUSED
                ? "the host that runs the board has no console to call in through (" + path.string() +
                      "): it is another local, or a serve that is starting or ending; one local at a time"
                : "cannot reach the console of the running host (" + path.string() + "): " + std::strerror(e);
    close(fd);
    return -1;
  }
  return fd;
}

std::optional<uid_t> console_peer(int fd) {
  // The kernel supplies these credentials for a connected Unix socket, so the answer doesn't rest
  // on the user named in the hello.
  ucred cred{};
  socklen_t size = sizeof cred;
  if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &size) != 0 || size != sizeof cred) return std::nullopt;
  return cred.uid;
}

}  // namespace board
