/*
 * Turns board.toml into a BoardSettings and back. load_settings() starts from the defaults, takes
 * what the file gives and stops at the first setting it refuses, with the reason in `error`. The
 * host version is settled first, because version_text and door_command fall back on values that
 * depend on it.
 */
#include "board/core/settings.h"

#include <fstream>
#include <toml++/toml.h>

namespace board {

std::string version_name(host::HostVersion v) { return v == host::HostVersion::v7_0 ? "7.0" : "6.69B"; }

// Only the letter B may differ in case; for any other text load_settings() refuses the whole file.
std::optional<host::HostVersion> parse_version(const std::string& text) {
  if (text == "7.0") return host::HostVersion::v7_0;
  if (text == "6.69B" || text == "6.69b") return host::HostVersion::v6_69B;
  return std::nullopt;
}

std::string default_door_command(host::HostVersion v) {
  return v == host::HostVersion::v7_0 ? "qwkdoor" : "qwkdoor-669b";
}

std::optional<BoardSettings> load_settings(const std::filesystem::path& dir, std::string& error) {
  BoardSettings s;
  // Programs start in the door's directory: every path the host hands them must be absolute.
  s.dir = std::filesystem::absolute(dir).lexically_normal();
  toml::table t;
  try {
    // A file that cannot be opened throws the same parse_error, so a missing board.toml is
    // reported here too.
    t = toml::parse_file((s.dir / "board.toml").string());
  } catch (const toml::parse_error& e) {
    error = std::string("board.toml: ") + std::string(e.description());
    return std::nullopt;
  }
  auto version = parse_version(t["host_version"].value_or(std::string("7.0")));
  if (!version) {
    error = "board.toml: host_version must be \"7.0\" or \"6.69B\"";
    return std::nullopt;
  }
  s.host_version = *version;
  s.version_text = t["version_text"].value_or(version_name(s.host_version));
  s.door_command = t["door_command"].value_or(default_door_command(s.host_version));
  s.listen = t["listen"].value_or(s.listen);
  s.nodes = int(t["nodes"].value_or(int64_t(s.nodes)));
  if (s.nodes < 1 || s.nodes > 64) {
    error = "board.toml: nodes must lie between 1 and 64";
    return std::nullopt;
  }
  // Minutes in the file, milliseconds in the struct: 15 becomes 900000, and 0 stays 0.
  int64_t idle_minutes = t["idle_minutes"].value_or(int64_t(10));
  if (idle_minutes < 0 || idle_minutes > 24 * 60) {
    error = "board.toml: idle_minutes must lie between 0 (no limit) and 1440";
    return std::nullopt;
  }
  s.idle_limit_ms = idle_minutes * 60 * 1000;
  s.keep_case = t["keep_case"].value_or(false);
  s.hardware_flow = t["hardware_flow"].value_or(true);
  // Set before the table is read, so an entry for C there replaces it.
  s.drives['C'] = s.dir;
  if (auto* drives = t["drives"].as_table()) {
    for (auto& [key, value] : *drives) {
      std::string letter(key.str());
      // Other keys and values that are not strings are passed over without an error. The letter is
      // stored in upper case, and a relative path counts from the board directory: d = "files"
      // makes drive D its files folder.
      if (letter.size() == 1 && std::isalpha(static_cast<unsigned char>(letter[0])) && value.is_string())
        s.drives[char(std::toupper(static_cast<unsigned char>(letter[0])))] =
            (s.dir / *value.value<std::string>()).lexically_normal();
    }
  }
  return s;
}

bool save_settings(const BoardSettings& s, std::string& error) {
  toml::table t{
      {"host_version", version_name(s.host_version)},
      {"version_text", s.version_text},
      {"door_command", s.door_command},
      {"listen", s.listen},
      {"nodes", s.nodes},
      {"keep_case", s.keep_case},
      {"hardware_flow", s.hardware_flow},
      {"idle_minutes", s.idle_limit_ms / 60000},
  };
  // Opening empties the old file, so comments written into it by hand are lost.
  std::ofstream out(s.dir / "board.toml");
  if (!out) {
    error = "cannot write " + (s.dir / "board.toml").string();
    return false;
  }
  out << "# Zelvic BBS board settings\n" << t << "\n";
  return bool(out);
}

}  // namespace board
