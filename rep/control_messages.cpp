#include "rep/control_messages.h"

#include <strings.h>

#include "rep/dispatch.h"

namespace rep {
namespace {

std::string_view trimmed(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

bool same_text(std::string_view a, std::string_view b) {
  return a.size() == b.size() && strncasecmp(a.data(), b.data(), a.size()) == 0;
}

}  // namespace

std::optional<ControlRequest> control_request(const ReplyHeader& h, const std::string& name) {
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
