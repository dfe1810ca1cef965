/*
 * Formats an entry for the list of new files with plain line feeds, then appends it to the file
 * with each one written as CR LF.
 */
#include "qwk/newfiles.h"

#include <cstdio>

#include "run/door.h"
#include "qwk/qwk_header.h"

namespace qwk {

std::string newfiles_entry(std::string_view name, int library, int32_t size, std::string_view description) {
  // Without a NUL, find gives npos and substr keeps the whole name.
  std::string upper = qwk_upper(name.substr(0, name.find('\0')));
  char head[128];
  std::snprintf(head, sizeof head, "%-16s  Lib=%d, Size=%ld\n", upper.c_str(), library, long(size));
  std::string entry = head;
  description = description.substr(0, description.find('\0'));
  for (size_t i = 0; i < description.size(); ++i) {
    char c = description[i];
    // A CR alone also becomes a line feed, so "a\rb" and "a\r\nb" give the same text.
    if (c == '\r') {
      entry += '\n';
      if (i + 1 < description.size() && description[i + 1] == '\n') ++i;  // a CR LF is one line end
    } else {
      entry += c;
    }
  }
  entry += "\n\n";
  return entry;
}

bool newfiles_append(run::Door& d, std::string_view name, int library, int32_t size, std::string_view description) {
  std::FILE* f = std::fopen(d.fs.resolve("qwk\\NEWFILES.DAT").c_str(), "ab");
  if (!f) return false;
  std::string text;
  for (char c : newfiles_entry(name, library, size, description)) {
    if (c == '\n') text += "\r\n";
    else text += c;
  }
  bool written = std::fwrite(text.data(), 1, text.size(), f) == text.size();
  // Buffered bytes may only reach the disk in fclose, so its result counts too; it is called first
  // so that the file is closed even after a short write.
  if (std::fclose(f) != 0 || !written) d.packet.note_failed_write("qwk\\newfiles.dat");
  return true;
}

}  // namespace qwk
