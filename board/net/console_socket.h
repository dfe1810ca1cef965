// The console of a running host: `zelvic-host local` on a board that `serve` runs calls in
// through BOARD/console.sock, a Unix socket only the board's owner may use (its mode is 0600
// and the host looks at who connects: the owner or root).  Like a console it asks no password.
//
// The caller's side begins with a hello, lines of "KEY VALUE" ended by an empty line:
//   zelvic-console 1
//   user NAME
//   terminal 1|0       (a terminal types as it comes; a script's lines are given one at a time)
//   text utf8|cp437    (the console's screen text, for a user who has none set)
// and the host answers one line, "ok" or "refused WHY"; then the socket carries the caller's
// bytes and the screen's, as they are.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>

namespace board {

std::filesystem::path console_socket_path(const std::filesystem::path& board_dir);

struct ConsoleHello {
  std::string user;
  bool terminal = false;
  bool utf8 = false;
};

std::string hello_text(const ConsoleHello& hello);
// The hello at the start of `bytes`: nullopt while it is not whole yet (`bad` set when it never
// will be: too long, or not a console's).  `used` is its length.
std::optional<ConsoleHello> parse_hello(std::string_view bytes, size_t& used, bool& bad);
constexpr size_t kMaxHello = 512;

// The host's listening socket at `path` (a stale one from a host that died is replaced; the
// caller holds the board's lock), non-blocking, mode 0600; -1 with `error` set.
int listen_console(const std::filesystem::path& path, std::string& error);
// The caller's side, connected (blocking); -1 with `error` set.
int connect_console(const std::filesystem::path& path, std::string& error);

// The user id of the process at the other end of `fd`; nullopt when the system does not say.
std::optional<uid_t> console_peer(int fd);
// Whether the console may be used from `peer`: the host's own user (the board's owner) or root.
inline bool console_peer_allowed(uid_t peer, uid_t host) { return peer == host || peer == 0; }

}  // namespace board
