// What the host keeps of each node and each task while they run.
#pragma once

#include <cstdint>
#include <optional>

#include "board/core/caller_line.h"
#include "board/data/user_info.h"

namespace board {

class CallerPort;

struct Node {
  UserInfo user;
  std::optional<uint16_t> transfer_task;
  // The transfer program has ended and the door has not closed the transfer yet (command 24):
  // what the caller's side still sends is its own program's last words, for nobody.
  bool transfer_over = false;
  bool posting = false;  // the door posts replies now
  CallerPort* port = nullptr;
  CallerLine line;  // what the caller types for the door
  bool connected = false;
  std::optional<uint16_t> door_task;
  int64_t last_activity_ms = 0;
  // The last line of the door's text on this node (plain text, UTF-8), for the log of a door
  // that ends because a setting does not let it run: the caller was shown why, the sysop is too.
  std::string last_door_line;
};

struct Task {
  uint16_t node = 0;
  bool alive = false;
  int64_t pause_until = 0;
  bool program = false;
  uint64_t program_events = 0;  // output held and ends of the programs this task started
};

}  // namespace board
