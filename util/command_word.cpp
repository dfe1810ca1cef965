/*
 * Checks a name by cutting it at backslashes and testing the components in turn; the BBS ID check
 * runs the same walk, then refuses dots and backslashes.
 */
#include "util/command_word.h"

#include <cctype>

namespace util {
namespace {

bool plain_char(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-' || c == '.' || c == '~';
}

}  // namespace

bool command_word_safe(std::string_view name) {
  if (name.empty() || name.front() == '-' || name.front() == '@') return false;
  size_t start = 0;
  for (;;) {
    size_t end = name.find('\\', start);
    std::string_view part = name.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    if (part.empty() || part == "." || part == "..") return false;
    for (char c : part)
      if (!plain_char(c)) return false;
    if (end == std::string_view::npos) return true;
    // After a trailing backslash `start` equals the size of the name, where substr still gives an
    // empty part, so "A\" is refused.
    start = end + 1;
  }
}

bool bbs_id_safe(std::string_view id) {
  return command_word_safe(id) && id.find('.') == std::string_view::npos && id.find('\\') == std::string_view::npos;
}

}  // namespace util
