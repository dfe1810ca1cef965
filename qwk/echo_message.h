// One echo message on its way into the packet, from either kind of area.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "qwk/echo_collect.h"
#include "qwk/fido_date.h"
#include "qwk/reflow.h"

namespace qwk {

struct EchoMessage {
  const EchoReader* reader = nullptr;
  uint32_t number = 0;  // the message's number in its area
  uint32_t reference = 0;  // the number in its area of the message it answers; 0 for none
  QwkDateText date;
  std::string to, from, subject;
  uint16_t conference = 0;
  bool is_private = false;
  bool personal_allowed = true;  // false: the message was received already, no personal entry
};

// How far an area's read pointer may move: up to the first message that was there but could not
// be read, else as far as the scan went.
class ReachHold {
 public:
  explicit ReachHold(uint32_t pointer) : pointer_(pointer) {}
  // The message numbered `at` (or with the uid `at`) was there and was not read: the pointer
  // stops just below it.
  void missed(uint32_t at) {
    if (!held_) held_ = true, at_ = at - 1;
  }
  uint32_t reached(uint32_t scanned_to) const { return held_ ? (at_ > pointer_ ? at_ : pointer_) : scanned_to; }

 private:
  uint32_t pointer_;
  bool held_ = false;
  uint32_t at_ = 0;
};

// Writes the message with its text from `text` (with its index entries) when the reader may see
// it; true when it went into the packet.
bool write_echo_message(run::Door& d, std::FILE* out, const EchoMessage& m, ReflowSource& text);

}  // namespace qwk
