#include "qwk/long_field_lines.h"

#include "qwk/qwk_header.h"

namespace qwk {

std::string long_field_lines(std::string_view to, std::string_view from, std::string_view subject) {
  std::string out;
  const std::pair<const char*, std::string_view> fields[] = {{"To: ", to}, {"From: ", from}, {"Subject: ", subject}};
  for (const auto& [label, value] : fields) {
    if (value.size() <= kQwkFieldWidth) continue;
    out += label;
    // A line end inside a field would end its line early.
    for (char c : value) out += (uint8_t(c) == kQwkLineEnd || c == '\r' || c == '\n') ? ' ' : c;
    out += char(kQwkLineEnd);
  }
  if (!out.empty()) out += char(kQwkLineEnd);
  return out;
}

}  // namespace qwk
