// The door's configuration records: the system identity of control.dat and the networks of qwk.cfg.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace run {

struct SystemIdentity {
  std::string bbs_name;     // at most 78 characters
  std::string city;         // at most 78
  std::string telephone;    // at most 18
  std::string sysop_name = "Sysop";   // at most 31
  std::string sysop_title = "SYSOP";  // at most 19
  std::string serial = "00000";       // at most 5
  std::string bbs_id = "zelvic";      // at most 8
};

struct NetworkEntry {
  std::string net_path;         // at most 59 characters, always ending with a backslash
  std::string net_description;  // at most 79
  uint16_t net_area_count = 0;
  // The areas' tags in conference order when net_area_count was last set (empty when not known):
  // a reply's conference names the area it had then.
  std::vector<std::string> net_area_tags;
  uint16_t net_collect = 0;
};

constexpr int kMaxNetworks = 20;

struct NetworkTable {
  std::array<NetworkEntry, kMaxNetworks> slots;
  int count = 0;  // valid networks
};

}  // namespace run
