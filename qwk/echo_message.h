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
  QwkDateText date;
  std::string to, from, subject;
  uint16_t conference = 0;
  bool is_private = false;
  bool personal_allowed = true;  // false: the message was received already, no personal entry
};

// Writes the message with its text from `text` (with its index entries) when the reader may see
// it; true when it went into the packet.
bool write_echo_message(run::Door& d, std::FILE* out, const EchoMessage& m, ReflowSource& text);

}  // namespace qwk
