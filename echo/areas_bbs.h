// The echo areas of a network (areas.bbs) and the passes that make a network current.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "echo/area_kind.h"

namespace host {
struct DoorIo;
}
namespace squish {
class Kit;
}

namespace echo {

constexpr int kMaxAreas = 200;
constexpr size_t kOriginWidth = 126;

struct AreaEntry {
  std::string path;  // upper-cased, no trailing backslash; "$" + base path for a Squish area (area_kind.h)
  std::string tag;   // upper-cased
  int16_t real_names = 0;
  uint32_t high_msg = 0;  // the area's highest number (past 65,535 where the area goes on)
  int16_t local = 0;
  int16_t private_allowed = 1;
  // False for an area whose directory is missing or whose Squish base is damaged or cannot be
  // made: it keeps its place (its conference number) and the callers' slots of it, while its
  // messages are not read and replies to it are kept for the sysop.
  bool usable = true;

  AreaKind kind() const { return area_kind(path); }
  bool squish() const { return kind() == AreaKind::squish; }
  std::string squish_base() const { return squish_base_path(path); }  // empty for a *.MSG area
};

// Why an area cannot be used now, for the caller's screen: "the directory E:\MSGS is missing".
std::string area_unusable_reason(const AreaEntry& area);

// The areas of the current network, in the order of their lines; an entry's position is its
// number within the network.  origin_text is the text of the last areas file that had one.
struct AreaTable {
  std::vector<AreaEntry> entries;  // at most kMaxAreas
  int16_t area_count = 0;
  std::string origin_text;  // at most kOriginWidth characters
};

// Reads the named areas file (a DOS path) into `table` (a Squish area's base is opened through
// `kit` to see that it can be used): 0 when it was read to its end, -1 when it cannot be opened
// (the table is then empty).  Problems with lines go to the caller's screen.
int16_t read_areas_bbs(host::DoorIo d, squish::Kit& kit, AreaTable& table, const std::string& file);


}  // namespace echo
