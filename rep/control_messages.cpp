/*
 * Recognises replies meant for the door itself by recipient and subject, ignoring blanks around
 * either. It only tests; the dispatcher acts on the result.
 */
#include "rep/control_messages.h"

#include "rep/dispatch.h"
#include "util/words.h"

namespace rep {

using util::same_text;
using util::trimmed;

std::optional<ControlRequest> control_request(const ReplyHeader& h, const std::string& name) {
  // Without the empty-name test, a blank recipient would match.
  if (name.empty() || !same_text(trimmed(h.to), name)) return std::nullopt;
  const std::string_view subject = trimmed(h.subject);
  if (same_text(subject, "ADD")) return ControlRequest::add;
  if (same_text(subject, "DROP")) return ControlRequest::drop;
  return std::nullopt;
}

bool config_request(const ReplyHeader& h, const std::string& name) {
  return !name.empty() && same_text(trimmed(h.to), name) && same_text(trimmed(h.subject), "CONFIG");
}

}  // namespace rep
