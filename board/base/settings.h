// A board's settings (board.toml in the board directory).
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>

#include "wire/layout.h"
#include "util/packet_limits.h"

namespace board {

// The board's web server ([web] in board.toml): offline mail over HTTP(S) beside the telnet nodes.
struct WebSettings {
  std::string listen;               // address:port; empty: no web server
  std::filesystem::path cert, key;  // PEM files (relative to the board directory); none: plain HTTP
  bool plain_http_anywhere = false; // plain HTTP on an address that is not loopback (behind a proxy)
  int nodes = 2;                    // the web nodes, numbered after the telnet nodes
  int session_minutes = 60;         // a browser's log-in lasts this long without a request
  int connections_per_address = 8;  // HTTP connections one address may hold at once (a proxy: all)
  bool enabled() const { return !listen.empty(); }
};

struct BoardSettings {
  wire::HostVersion host_version = wire::HostVersion::v7_0;
  std::string version_text = "7.0";   // what the host answers to the version query
  std::string door_command = "qwkdoor";  // program and arguments of the door
  std::string listen = "127.0.0.1:2323";
  int nodes = 4;
  std::string sysop;               // the board's sysop, the caller of `local` unless another is named
  int login_time = 30;             // seconds a caller has for each login prompt (Name, Password)
  int logins_per_address = 3;      // connections one address may have at the login at once
  // Nodes that calls which have not logged in yet may hold at once; a further call takes the
  // place of one of them (board/net/login_seats.h).  Absent from board.toml: one fewer than
  // `nodes`, at least 1.
  int login_nodes = 3;
  int login_delay_ms = 1000;       // the wait after a failed login; it doubles with each further one
  bool keep_case = false;          // new DOS files keep the case of their names
  bool hardware_flow = true;       // the serial driver reports RTS/CTS flow control
  // Unpacking: "host" unpacks the unzip and pkunzip lines itself, counting what it writes;
  // "unzip" runs Info-ZIP unzip (each file it writes is capped, the total is checked afterwards).
  std::string unpacker = "host";
  uint32_t unpack_limit_mib = 64;       // most an unpack may write (the door may ask for less)
  uint32_t receive_limit_mib = 64;      // most a receiver may store of one upload
  uint32_t archiver_time_limit = 300;   // seconds an archiver may run before it is stopped
  // What zip and pkzip lines run: the host's own zip writer ("host", deflate on every core) or
  // Info-ZIP zip ("info-zip").
  enum class ZipProgram { host, info_zip } zip_program = ZipProgram::host;
  // A caller in the door who sends nothing for this long (and runs no transfer or archiver) is
  // disconnected; 0 = no limit.  board.toml gives it in whole minutes (idle_minutes).
  int64_t idle_limit_ms = 10 * 60 * 1000;
  // Packet limits ([limits]): the defaults a caller gets, the ceilings of what he may set, and
  // what a cut keeps; the host hands them to the door as switches.  None by default.
  util::BoardLimits limits;
  // host.log is moved to host.log.1 when a line would take it past this; 0 = no cap (the
  // sysop rotates it himself).  board.toml gives it in KiB (log_limit_kib).
  uint64_t log_limit_bytes = 8192 * 1024;
  std::map<char, std::filesystem::path> drives;  // DOS drive letters; default C = the board directory
  std::filesystem::path dir;       // the board directory
  // Each node's door runs in a folder of its own, door/nodeN, with its own qwk and mail work
  // folders (board/core/node_folder.h); off: every node's door runs in door/ itself.
  bool node_folders = false;
  WebSettings web;
  std::filesystem::path door_dir() const { return dir / "door"; }
  // Where node `node`'s door runs and its programs start.
  std::filesystem::path node_dir(uint16_t node) const {
    return node_folders ? door_dir() / ("node" + std::to_string(node)) : door_dir();
  }
};

std::string version_name(wire::HostVersion v);
std::optional<wire::HostVersion> parse_version(const std::string& text);
std::string default_door_command(wire::HostVersion v);

// Reads DIR/board.toml; nullopt with `error` set when it is missing or malformed.
std::optional<BoardSettings> load_settings(const std::filesystem::path& dir, std::string& error);
bool save_settings(const BoardSettings& s, std::string& error);

}  // namespace board
