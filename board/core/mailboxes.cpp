/*
 * Keeps bounded first-in, first-out queues in one map and running totals in another, so taking,
 * dropping or clearing messages does not lower a total.
 */
#include "board/core/mailboxes.h"

#include <string>

#include "board/base/log.h"

namespace board {
namespace {

constexpr size_t kMaxQueued = 64;  // messages one mailbox holds

}  // namespace

void Mailboxes::post(uint16_t number, Message message) {
  auto& box = boxes_[number];
  // With 64 waiting, the 65th is logged and dropped before the count below, so the total does not
  // move for it.
  if (box.size() >= kMaxQueued) {
    log_.log("mailbox " + std::to_string(number) + " is full: a message was dropped");
    return;
  }
  box.push_back(std::move(message));
  ++posted_[number];
}

const Mailboxes::Box& Mailboxes::at(uint16_t number) const {
  // One shared empty box stands in for a missing one, so a lookup adds no map entry.
  static const Box empty;
  auto it = boxes_.find(number);
  return it == boxes_.end() ? empty : it->second;
}

std::optional<Mailboxes::Message> Mailboxes::take(uint16_t number) {
  auto it = boxes_.find(number);
  if (it == boxes_.end() || it->second.empty()) return std::nullopt;
  Message message = std::move(it->second.front());
  it->second.pop_front();
  return message;
}

size_t Mailboxes::drop_if(uint16_t number, const std::function<bool(const Message&)>& drop) {
  auto it = boxes_.find(number);
  if (it == boxes_.end()) return 0;
  return std::erase_if(it->second, drop);
}

uint64_t Mailboxes::posted(uint16_t number) const {
  auto it = posted_.find(number);
  return it == posted_.end() ? 0 : it->second;
}

}  // namespace board
