// The host's mailboxes: the messages its tasks and callers post, kept in order per mailbox number,
// with a count of every message a mailbox ever took (a waiting task looks for it to move).
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <vector>

namespace board {

class HostLog;

class Mailboxes {
 public:
  using Message = std::vector<uint8_t>;
  using Box = std::deque<Message>;

  explicit Mailboxes(HostLog& log) : log_(log) {}

  // Appends a message; a full mailbox drops it (and the log says so).
  void post(uint16_t number, Message message);
  // The messages waiting in a mailbox (an empty one when it has none).
  const Box& at(uint16_t number) const;
  // The same, to take messages out of or change them in place.
  Box& edit(uint16_t number) { return boxes_[number]; }
  // The first message waiting, taken out; nullopt when there is none.
  std::optional<Message> take(uint16_t number);
  // Empties a mailbox.
  void clear(uint16_t number) { boxes_.erase(number); }
  // Takes out the messages `drop` answers true for; answers how many.
  size_t drop_if(uint16_t number, const std::function<bool(const Message&)>& drop);
  // Messages the mailbox ever took.
  uint64_t posted(uint16_t number) const;

 private:
  HostLog& log_;
  std::map<uint16_t, Box> boxes_;
  std::map<uint16_t, uint64_t> posted_;
};

}  // namespace board
