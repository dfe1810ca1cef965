// The board's web server: offline mail over HTTP(S) beside the telnet nodes ([web] in
// board.toml).  libmicrohttpd parses the requests and speaks TLS (through GnuTLS); it runs in the
// host's own loop (its epoll descriptor joins the loop's poll), so that its requests reach the
// host's logic in the same thread as the telnet nodes.
//
//   GET /                the log-in form, or the caller's page
//   POST /login, /logout a browser's log-in and log-out (a session cookie)
//   GET /packet          the caller's packet (ID.QWK), built by the door on a web node
//   POST /packet/received  the caller confirms a packet the host could not see arrive whole
//   PUT or POST /reply   a reply packet (ID.REP) through the door's upload; the answer is its lines
//   GET, POST /areas     the caller's echo areas, subscribed and unsubscribed
#pragma once

#include <memory>
#include <string>

#include "board/base/settings.h"
#include "board/front/front_end.h"

namespace board {

class HostCore;
class TaskServer;
class UserStore;
class HostLog;
class LoginGuard;
class NodeStateFile;

struct WebContext {
  const BoardSettings& settings;  // the telnet nodes' settings; the web nodes follow them
  HostCore& core;
  TaskServer& server;
  UserStore& users;
  HostLog& log;
  LoginGuard& guard;  // the same delays as the telnet login's
  NodeStateFile& states;
};

// Listens on [web] listen; nullptr with `error` set when it cannot (or a plain HTTP server would
// listen beyond loopback without the sysop's say-so).
std::unique_ptr<FrontEnd> start_web(WebContext context, std::string& error);

}  // namespace board
