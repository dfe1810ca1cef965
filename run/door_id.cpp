#include "run/door_id.h"

#include <strings.h>

#include "util/dos_path.h"
#include "util/text_file.h"

namespace run {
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

std::string door_id_control_name(std::string_view text) {
  while (!text.empty()) {
    const size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    const size_t eq = line.find('=');
    if (eq == std::string_view::npos || !same_text(trimmed(line.substr(0, eq)), "CONTROLNAME")) continue;
    return std::string(trimmed(line.substr(eq + 1)));
  }
  return {};
}

std::string control_name(const util::DosFs& fs) {
  auto reader = util::TextReader::open(fs.resolve("door.id"));
  if (!reader) return {};
  std::string text, line;
  while (reader->read_line(line, 256)) text += line + "\n";
  return door_id_control_name(text);
}

}  // namespace run
