// Callers of another kind that the board's loop serves beside its telnet nodes (the web server):
// their descriptors join the loop's poll, and they are served on every turn of it, in the same
// thread as the host's logic.
#pragma once

#include <cstdint>
#include <memory>
#include <poll.h>
#include <span>
#include <string>
#include <vector>

namespace board {

class FrontEnd {
 public:
  virtual ~FrontEnd() = default;
  // Adds the descriptors to watch; may shorten the loop's timeout.
  virtual void watch(std::vector<pollfd>& fds, int& timeout_ms) = 0;
  // One turn of the loop; `fds` are the descriptors watch() added, as poll answered them.
  virtual void serve(std::span<const pollfd> fds, int64_t now) = 0;
  // The board goes down: callers are told, doors end.
  virtual void begin_shutdown() = 0;
  // Nothing of it runs any more (its doors have ended).
  virtual bool done() const = 0;
};

}  // namespace board
