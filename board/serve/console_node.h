// The console node of a running host: `zelvic-host local` calls in through BOARD/console.sock
// (board/net/console_socket.h) and gets a node of its own, after the telnet and web nodes.  One
// console call at a time; its door runs as any caller's, with the host's line editor.  A
// terminal's typing goes to the door as it comes; a script's lines are given one at a time, each
// once the door has taken the one before it and answered.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>
#include <poll.h>

#include "board/base/log.h"
#include "board/core/task_server.h"
#include "board/data/user_store.h"
#include "board/front/node_state.h"
#include "board/net/console_port.h"

namespace board {

class ConsoleNode {
 public:
  ConsoleNode(const BoardSettings& settings, HostCore& core, TaskServer& server, UserStore& store, HostLog& log,
              NodeStateFile& states, uint16_t node);
  ~ConsoleNode();
  ConsoleNode(const ConsoleNode&) = delete;
  ConsoleNode& operator=(const ConsoleNode&) = delete;

  // Listens on the board's console socket; false with `error` set (the board is served without).
  bool open(std::string& error);
  uint16_t node() const { return node_; }

  void watch(std::vector<pollfd>& fds);
  // After the poll: `fds` from where watch() began.  Takes a call, reads and writes its socket,
  // starts its door when no other door is starting, and looks after the call.
  void serve(std::span<const pollfd> fds, int64_t now);
  // zelvic-host kick on the console's node.
  void end_by_sysop(int64_t now);
  void begin_shutdown(int64_t now);
  // No console call is left.
  bool done() const { return !call_ && lingering_.empty(); }

 private:
  struct Call;
  void accept_call(int64_t now);
  void take_hello();
  void refuse(const std::string& why);
  void look_after(int64_t now);
  void end_call(int64_t now);
  void hang_up(int64_t now);

  const BoardSettings& settings_;
  HostCore& core_;
  TaskServer& server_;
  UserStore& store_;
  HostLog& log_;
  NodeStateFile& states_;
  uint16_t node_;
  int listen_fd_ = -1;
  std::filesystem::path path_;
  std::unique_ptr<Call> call_;
  // Calls that have ended and whose last words are still going out, with their deadline.
  std::vector<std::pair<std::shared_ptr<ConsolePort>, int64_t>> lingering_;
  // The host keeps the port of the node's last call until the next (it never writes to it
  // without a door on the node, but it stays a valid object).
  std::shared_ptr<ConsolePort> retired_;
  bool shutting_down_ = false;
  int64_t shutdown_at_ = 0;
  size_t watched_ = 0;  // what watch() added
};

}  // namespace board
