// The door's command line: its switches ("/zip", "/busy=PATH", ...) and its configuration
// directory, read one way by the door itself and by the board's tools that look into
// door_command (a switch before or after the directory never passes for it).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "util/packet_limits.h"

namespace util {

// The switch of a count run: the door shows what the caller's next packet would hold
// (wire/door_count.h) and ends, moving nothing.
constexpr const char* kCountSwitch = "/count";

struct DoorCommandLine {
  bool zip = false;          // /zip
  bool unzip = false;        // /unz
  bool pkunzip1 = false;     // /pk=1
  bool own_folders = false;  // /nodedir
  bool count_only = false;   // /count
  std::optional<uint64_t> unpack_mib;    // /unpack=N
  std::optional<bool> qwke;              // /qwke=on, /qwke=off
  std::optional<uint16_t> add_last;      // /addlast=N
  std::optional<uint32_t> posted_days;   // /posted=N
  std::optional<std::string> busy;       // /busy=PATH
  std::optional<uint32_t> echo_limit_kib;  // /echolimit=N (above 0; the door holds it to its most)
  BoardLimits limits;                    // /maxnumber=N and the other switches of packet_limits.h
  // The first word that is none of the switches and does not begin with "/", as written; empty
  // when there is none.
  std::string config_dir;
  // The words passed over: a switch whose value does not read, and a word beginning with "/"
  // that is none of the switches (a mistyped switch is never taken for the directory, which would
  // leave the door without its networks).  In the order of the command line.
  std::vector<std::string> passed_over;
};

// Reads the words after the program's name.  Letter case is ignored; a switch given twice counts
// as its first one.
DoorCommandLine read_door_command_line(const std::vector<std::string>& args);

}  // namespace util
