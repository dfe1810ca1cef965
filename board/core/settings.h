// A board's settings (board.toml in the board directory).
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>

#include "host/layout.h"

namespace board {

struct BoardSettings {
  host::HostVersion host_version = host::HostVersion::v7_0;
  std::string version_text = "7.0";   // what the host answers to the version query
  std::string door_command = "qwkdoor";  // program and arguments of the door
  std::string listen = "127.0.0.1:2323";
  int nodes = 4;
  bool keep_case = false;          // new DOS files keep the case of their names
  bool hardware_flow = true;       // the serial driver reports RTS/CTS flow control
  // A caller in the door who sends nothing for this long (and runs no transfer or archiver) is
  // disconnected; 0 = no limit.  board.toml gives it in whole minutes (idle_minutes).
  int64_t idle_limit_ms = 10 * 60 * 1000;
  std::map<char, std::filesystem::path> drives;  // DOS drive letters; default C = the board directory
  std::filesystem::path dir;       // the board directory
  std::filesystem::path door_dir() const { return dir / "door"; }
};

std::string version_name(host::HostVersion v);
std::optional<host::HostVersion> parse_version(const std::string& text);
std::string default_door_command(host::HostVersion v);

// Reads DIR/board.toml; nullopt with `error` set when it is missing or malformed.
std::optional<BoardSettings> load_settings(const std::filesystem::path& dir, std::string& error);
bool save_settings(const BoardSettings& s, std::string& error);

}  // namespace board
