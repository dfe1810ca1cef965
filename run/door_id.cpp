/*
 * Reads door.id into one text and takes the control name from the first CONTROLNAME line in it.
 */
#include "run/door_id.h"

#include "util/dos_path.h"
#include "util/text_file.h"
#include "util/words.h"

namespace run {

using util::same_text;
using util::trimmed;

std::string door_id_control_name(std::string_view text) {
  while (!text.empty()) {
    const size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    // On a last line without a newline, npos + 1 would wrap to 0 and give the same text again
    // without end.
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
