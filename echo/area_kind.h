// An echo area's kind, from its path as areas.bbs gives it: "$" and a base path for a Squish base,
// anything else a directory of *.MSG files.
#pragma once

#include <string>
#include <string_view>

namespace echo {

enum class AreaKind { msg_dir, squish };

inline AreaKind area_kind(std::string_view path) {
  return !path.empty() && path.front() == '$' ? AreaKind::squish : AreaKind::msg_dir;
}
inline bool is_squish_area(std::string_view path) { return area_kind(path) == AreaKind::squish; }

// The Squish base's path (a DOS path without the "$"); empty for a *.MSG area.
inline std::string squish_base_path(std::string_view path) {
  return is_squish_area(path) ? std::string(path.substr(1)) : std::string();
}

}  // namespace echo
