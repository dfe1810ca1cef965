// The door's configuration files: the networks of qwk.cfg, the system identity of control.dat
// and the network-status members of echo.net.
#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace door {

struct Door;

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
  uint16_t net_collect = 0;
};

constexpr int kMaxNetworks = 20;

struct NetworkTable {
  std::array<NetworkEntry, kMaxNetworks> slots;
  int count = 0;  // valid networks
};

// Reads "%sqwk.cfg" from the configuration directory; ends the door on too many networks.
void read_networks(Door& d);
// Reads "control.dat" of the working directory; false when it cannot be opened.
bool read_identity(Door& d);
// Whether `name` is listed in "echo.net" of the working directory.
bool echo_net_member(Door& d, const std::string& name);

// A text field as the door keeps it: cut at a NUL byte and to `width` characters.
std::string fit(const std::string& text, size_t width);

}  // namespace door
